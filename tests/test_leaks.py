"""Every function, failures included, called tens of thousands of times
leaves the interpreter's block count where it was."""

import sys

import pytest

import morva


class Index:
    def __index__(self):
        return 2


CALLS = [
    lambda: morva.safe_float(2.675, 2),
    lambda: morva.safe_float(value=1.5, decimals=Index()),
    lambda: morva.safe_float("x", 2),
    lambda: morva.safe_float(1.0, 2.5),
    lambda: morva.safe_float(1.0, -1),
    lambda: morva.safe_float(1.0, 2**40),
    lambda: morva.safe_float(1.0, 2, 3),
    lambda: morva.safe_float(1.0, value=2),
    lambda: morva.safe_float(1.0, bogus=2),
    lambda: morva.safe_float(),
]


def run(calls, times):
    for _ in range(times):
        for call in calls:
            try:
                call()
            except Exception:  # noqa: BLE001 - failures are part of the loop
                pass


@pytest.mark.skipif(sys.flags.dev_mode, reason="dev mode allocates per call")
def test_no_blocks_leak():
    run(CALLS, 1_000)  # warm caches: interned strings, free lists
    before = sys.getallocatedblocks()
    run(CALLS, 20_000)
    grown = sys.getallocatedblocks() - before
    assert grown < 100, f"{grown} blocks more after {20_000 * len(CALLS)} calls"
