"""The pickle format is a promise: pickles that an earlier morva wrote load in
this one. tests/pickles/ keeps a pickle of the same values for every protocol,
made by the code that introduced the format; never regenerate them to make a
change pass. To add a new format version, add its pickles beside these:

    python tests/test_pickle_format.py    # writes tests/pickles/v<N>-*.pickle
"""

import copyreg
import pickle
import sys
from pathlib import Path

import pytest

from morva import Candle, CandleInterval, EventType, Order, OrderStatus, Pair, Position, RunMode

KEPT = Path(__file__).resolve().parent / "pickles"
VERSION = 1
RECORDS = (Pair, Candle, Order, Position)
NAN_WITH_PAYLOAD = 0x7FF8_0000_0000_0BAD


def kept_values(f):
    """Members, and records whose stored values no datetime can show."""
    import struct
    nan = struct.unpack("<d", struct.pack("<Q", NAN_WITH_PAYLOAD))[0]
    return [
        OrderStatus.Filled, EventType.OrderChange, RunMode.Backtest, CandleInterval.Day1,
        f.pair(1, "BTC-PERP", "比特币", "USDT", 0.001, 0.1, 5.0),
        f.candle(0, "ETH-永续", 4, (-8334601228800, 0), (2016, 12, 31, 86399, 1_500_000_000),
                 nan, -0.0, float("inf"), 37010.53, 0.1 + 0.2, 1e-300, -(2**63)),
        f.order("订单-1", 1, 1, 1, "", 5, 2.0, 3000.5, 1.0, 3000.25, 0.75,
                (1700000000, 123456789)),
        f.position(1, "ETH-PERP", 0, 3.0, 2999.5, -(2**31)),
    ]


def data_of(value):
    """A record's pickled data, or a member's names."""
    return copyreg.dispatch_table[type(value)](value)[1]


@pytest.mark.parametrize("protocol", range(6))
def test_kept_pickles_load_with_every_value_exact(record_factory, protocol):
    loaded = pickle.loads((KEPT / f"v{VERSION}-protocol-{protocol}.pickle").read_bytes())
    expected = kept_values(record_factory)
    assert len(loaded) == len(expected)
    for back, value in zip(loaded, expected):
        assert type(back) is type(value)
        if type(value) not in RECORDS:
            assert back is value  # a member: the canonical one
        else:
            assert record_factory.stored(back) == record_factory.stored(value)
            # and today's code writes the same data
            assert data_of(back) == data_of(value)


def write_kept_pickles():
    import importlib.util
    import tempfile

    from conftest import build_native

    with tempfile.TemporaryDirectory() as build_dir:
        build_native(Path(__file__).resolve().parent / "native", build_dir)
        (built,) = Path(build_dir).glob("record_factory.*.so")
        found = importlib.util.spec_from_file_location("record_factory", built)
        factory = importlib.util.module_from_spec(found)
        found.loader.exec_module(factory)
        values = kept_values(factory)
        KEPT.mkdir(exist_ok=True)
        for protocol in range(6):
            path = KEPT / f"v{VERSION}-protocol-{protocol}.pickle"
            path.write_bytes(pickle.dumps(values, protocol))
            print(path)


if __name__ == "__main__":
    sys.path.insert(0, str(Path(__file__).resolve().parent))
    write_kept_pickles()
