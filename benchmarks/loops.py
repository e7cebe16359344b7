"""The strategy loop of a backtest: an SMA(10/20) crossover that reads each
bar's open time, close, high and low, and places an order at each cross.
The same body runs over the same bars held as the types a user would pick
(a frozen slotted dataclass, a msgspec Struct, a NamedTuple) and over morva
records, read by attribute and through morva_records.rows().

    python benchmarks/loops.py                 # time
    python benchmarks/loops.py --instructions  # and callgrind instruction counts
    python benchmarks/loops.py --threads       # free-threaded: two threads, one list

Instructions per bar: the loop over 20,000 bars run once and three times, in
fresh interpreters under callgrind; the difference over 40,000 bars. Time
per bar: the best of seven runs. Ratios are over the dataclass read by
attribute. In a parameter sweep the bars are read once and this loop runs
hundreds of times, so this ratio is the user's whole cost.

On a free-threaded build, --threads runs the loop in two threads at once
over the same bars (as a sweep's workers share them) and gives the speed-up
over one thread running it twice: the best of seven, each thread running the
loop ten times. rows() over one shared list should speed up within 5% of
the dataclass loop's speed-up.
"""

from __future__ import annotations

import argparse
import sys
import time
from datetime import datetime, timezone
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))

BARS = 20_000
# Goal: rows() at most this many times the dataclass's instructions per bar.
GOAL = 1.25

# The bars, as every kind of object, with the same values.
SETUP = f"""
import sys
sys.path.insert(0, {str(Path(__file__).resolve().parent)!r})
from datetime import datetime, timedelta, timezone
from typing import NamedTuple
import random
import morva_records
from morva import Candle, CandleInterval, TradeKind
from morva_records import rows
from peers import DataCandle

random.seed(7)
t0 = datetime(2024, 1, 1, tzinfo=timezone.utc)
values = []
close = 37000.0
for n in range({BARS}):
    opened = close
    close = round(close * (1 + random.gauss(0, 0.002)), 2)
    values.append(dict(kind=TradeKind.Spot, code="BTCUSDT", interval=CandleInterval.Min1,
                       open_time=t0 + timedelta(minutes=n),
                       close_time=t0 + timedelta(minutes=n, seconds=59),
                       open=opened, high=max(opened, close) + 1.0, low=min(opened, close) - 1.0,
                       close=close, volume=1.0, amount=close, trades=n))
records = [morva_records.candle(**v) for v in values]
dataclasses = [DataCandle(**v) for v in values]
try:
    import msgspec
    Struct = msgspec.defstruct("Struct", [(k, object) for k in values[0]], frozen=True, gc=False)
    structs = [Struct(**v) for v in values]
except ImportError:
    structs = None
import dataclasses as dc
Tuple = NamedTuple("Tuple", [(f.name, f.type) for f in dc.fields(DataCandle)])
tuples = [Tuple(**v) for v in values]
# A sweep reads its bars once, then runs the loop many times over them.
read_once = list(rows(records, "open_time", "close", "high", "low"))
# A record handed singly to code that reads several of its fields.
import operator
from morva_records import getter
by_attrgetter = operator.attrgetter("open_time", "close", "high", "low")
by_getter = getter(Candle, "open_time", "close", "high", "low")
"""

# The strategy, after the bar's four values are read into t, c, h and l.
BODY = """
        j = i % 20
        old_slow = window[j]
        old_fast = window[(i + 10) % 20]
        window[j] = c
        slow += c - old_slow
        fast += c - old_fast
        i += 1
        if i >= 20:
            now_above = fast * 2.0 > slow
            if now_above is not above:
                orders.append((t, h if now_above else l))
                above = now_above
"""

LOOP = """
def {name}(bars):
    window = [0.0] * 20
    fast = slow = 0.0
    above = False
    orders = []
    i = 0
    {head}
{body}
    return orders
"""

BY_ATTRIBUTE = ("for b in bars:\n"
                "        t = b.open_time; c = b.close; h = b.high; l = b.low")
BY_ROWS = 'for t, c, h, l in rows(bars, "open_time", "close", "high", "low"):'
BY_ROWS_MS = 'for t, c, h, l in rows(bars, "open_time", "close", "high", "low", instants="ms"):'
BY_TUPLES = "for t, c, h, l in bars:"
BY_ATTRGETTER = ("for b in bars:\n"
                 "        t, c, h, l = by_attrgetter(b)")
BY_GETTER = ("for b in bars:\n"
             "        t, c, h, l = by_getter(b)")

# (name, loop head, the bars)
CASES = [
    ("dataclass, by attribute", BY_ATTRIBUTE, "dataclasses"),
    ("msgspec Struct, by attribute", BY_ATTRIBUTE, "structs"),
    ("NamedTuple, by attribute", BY_ATTRIBUTE, "tuples"),
    ("morva, by attribute", BY_ATTRIBUTE, "records"),
    ("morva, rows()", BY_ROWS, "records"),
    ("morva, rows(instants='ms')", BY_ROWS_MS, "records"),
    ("morva, rows() read once", BY_TUPLES, "read_once"),
    ("dataclass, attrgetter a bar", BY_ATTRGETTER, "dataclasses"),
    ("morva, attrgetter a bar", BY_ATTRGETTER, "records"),
    ("morva, getter() a bar", BY_GETTER, "records"),
]


def program(head: str) -> str:
    return LOOP.format(name="strategy", head=head, body=BODY)


def statement(bars: str) -> str:
    return f"strategy({bars})"


def setup_for(head: str) -> str:
    return SETUP + program(head)


def time_per_bar(head: str, bars: str) -> float | None:
    namespace: dict[str, object] = {}
    exec(setup_for(head), namespace)
    if namespace[bars] is None:
        return None
    run = namespace["strategy"]
    data = namespace[bars]
    best = float("inf")
    for _ in range(7):
        start = time.perf_counter()
        run(data)  # type: ignore[operator]
        best = min(best, time.perf_counter() - start)
    return best / BARS


def instructions_per_bar(head: str, bars: str) -> float:
    from callgrind import instructions_of

    once = instructions_of(statement(bars), setup_for(head), 1)
    thrice = instructions_of(statement(bars), setup_for(head), 3)
    return (thrice - once) / (2 * BARS)


def same_orders() -> None:
    """Every case places the same orders at the same times."""
    namespace: dict[str, object] = {}
    exec(setup_for(BY_ATTRIBUTE), namespace)
    expected = namespace["strategy"](namespace["dataclasses"])  # type: ignore[operator]
    for _, head, bars in CASES:
        exec(setup_for(head), namespace)
        if namespace[bars] is None:
            continue
        got = namespace["strategy"](namespace[bars])  # type: ignore[operator]
        if "ms" in head:
            got = [(datetime.fromtimestamp(t / 1000, timezone.utc), price) for t, price in got]
        assert got == expected, head


# The speed-up of two threads over one shared container, each case beside
# the dataclass loop over the same container.
THREAD_CASES = [
    ("dataclass, one shared list", BY_ATTRIBUTE, "dataclasses"),
    ("morva rows(), one shared list", BY_ROWS, "records"),
    ("dataclass, one shared tuple", BY_ATTRIBUTE, "tuple(dataclasses)"),
    ("morva rows(), one shared tuple", BY_ROWS, "tuple(records)"),
]
THREAD_GOAL = 0.95  # rows()'s speed-up at least this share of the dataclass's
REPEATS = 10


def two_thread_speedup(head: str, bars: str) -> float:
    import threading

    namespace: dict[str, object] = {}
    exec(setup_for(head), namespace)
    run = namespace["strategy"]
    data = eval(bars, namespace)

    def work() -> None:
        for _ in range(REPEATS):
            run(data)  # type: ignore[operator]

    def both() -> float:
        gate = threading.Barrier(3)

        def worker() -> None:
            gate.wait()
            work()

        threads = [threading.Thread(target=worker) for _ in range(2)]
        for thread in threads:
            thread.start()
        gate.wait()
        start = time.perf_counter()
        for thread in threads:
            thread.join()
        return time.perf_counter() - start

    def alone() -> float:
        start = time.perf_counter()
        work()
        work()
        return time.perf_counter() - start

    work()
    serial = min(alone() for _ in range(7))
    parallel = min(both() for _ in range(7))
    return serial / parallel


def run_threads() -> None:
    if getattr(sys, "_is_gil_enabled", lambda: True)():
        print("[loops --threads] needs a free-threaded build with the GIL off")
        return
    print(f"[loops --threads] two threads over the same {BARS:,} bars, speed-up over one "
          "thread running the loop twice")
    base = 1.0
    for name, head, bars in THREAD_CASES:
        speedup = two_thread_speedup(head, bars)
        line = f"  {name:32} {speedup:5.2f}x"
        if head == BY_ATTRIBUTE:
            base = speedup
        else:
            share = speedup / base
            met = "met" if share >= THREAD_GOAL else "NOT met"
            line += f"   {share:5.2f} of the dataclass's (goal >= {THREAD_GOAL}: {met})"
        print(line, flush=True)


def run(instructions: bool = False) -> None:
    same_orders()
    print(f"[loops] an SMA(10/20) crossover over {BARS:,} bars, reading open_time, close, "
          "high and low per bar")
    base_time = base_count = None
    for name, head, bars in CASES:
        seconds = time_per_bar(head, bars)
        if seconds is None:
            print(f"  {name:30} skipped (not installed)")
            continue
        line = f"  {name:30} {seconds * 1e9:8.1f} ns/bar"
        base_time = base_time or seconds
        ratio = f"time {seconds / base_time:5.2f}x"
        if instructions:
            count = instructions_per_bar(head, bars)
            base_count = base_count or count
            line += f" {count:8.0f} instr/bar"
            ratio += f", instructions {count / base_count:5.2f}x"
            if head == BY_ROWS:
                met = "met" if count / base_count <= GOAL else "NOT met"
                ratio += f" (goal <= {GOAL}: {met})"
        print(f"{line}   {ratio}", flush=True)


if __name__ == "__main__":
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--instructions", action="store_true")
    parser.add_argument("--threads", action="store_true")
    arguments = parser.parse_args()
    if arguments.threads:
        run_threads()
    else:
        run(arguments.instructions)
