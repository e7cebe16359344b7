"""Threads at once over shared objects. On a free-threaded interpreter these
run with no GIL at all (the modules declare that they need none); on the
ThreadSanitizer build they run once more with the module built with
-fsanitize=thread, where any data race inside morva is a report. On a build
with a GIL they still check that nothing breaks when threads interleave.

MORVA_THREAD_ROUNDS scales the work (the ThreadSanitizer run lowers it)."""

import os
import pickle
import subprocess
import sys
import sysconfig
import threading
from datetime import datetime, timedelta, timezone

import pytest

import morva
import morva_records
from morva import CandleInterval, OrderStatus, TradeKind, TradeSide, TradeType

THREADS = 8
ROUNDS = int(os.environ.get("MORVA_THREAD_ROUNDS", "300"))
FREE_THREADED = bool(sysconfig.get_config_var("Py_GIL_DISABLED"))
T0 = datetime(2024, 1, 2, tzinfo=timezone.utc)


def run_together(*workers, threads=THREADS):
    """Runs each worker in `threads` threads released at once; re-raises the
    first failure."""
    if FREE_THREADED and sys._is_gil_enabled():
        pytest.fail("the GIL is on: something imported turned it back on (a test dependency "
                    "that has not declared free-threading; the test command sets PYTHON_GIL=0)")
    barrier = threading.Barrier(threads * len(workers))
    failures = []

    def body(worker, index):
        try:
            barrier.wait()
            worker(index)
        except BaseException as error:  # noqa: BLE001 - reported below
            failures.append(error)

    started = [threading.Thread(target=body, args=(worker, i))
               for worker in workers for i in range(threads)]
    for thread in started:
        thread.start()
    for thread in started:
        thread.join()
    if failures:
        raise failures[0]


def candle(n=0, code="BTCUSDT"):
    return morva_records.candle(
        kind=TradeKind.Spot, code=code, interval=CandleInterval.Min1,
        open_time=T0 + timedelta(minutes=n), close_time=T0 + timedelta(minutes=n, seconds=59),
        open=1.5 + n, high=2.5 + n, low=0.5, close=2.0 + n, volume=float(n), amount=-0.0,
        trades=n)


def order(n=0):
    return morva_records.order(
        id=f"o-{n}", kind=TradeKind.Future, type=TradeType.Limit, side=TradeSide.Short,
        code="ETH-永续", status=OrderStatus.Filled, volume=1.0, price=2.5, filled_volume=1.0,
        filled_price=2.5, fee=float("nan"), create_time=T0 + timedelta(seconds=n))


def test_free_threaded_imports_keep_the_gil_off():
    if not FREE_THREADED:
        pytest.skip("a build with a GIL")
    program = ("import sys, morva, morva_records\n"
               "assert not sys._is_gil_enabled(), 'the GIL came back'\n")
    env = {k: v for k, v in os.environ.items() if k != "PYTHON_GIL"}  # the modules' own word
    done = subprocess.run([sys.executable, "-W", "error::RuntimeWarning", "-c", program],
                          capture_output=True, text=True, env=env)
    assert done.returncode == 0, done.stderr
    assert done.stderr == ""


def test_reading_the_same_records():
    candles = [candle(n) for n in range(50)]
    orders = [order(n) for n in range(50)]
    expected = [(c.close, c.open_time, c.code, c.kind, int(c.interval)) for c in candles]
    fields = ("close", "open_time", "code", "kind", "interval")
    get = morva_records.getter(morva.Candle, *fields)  # one getter for every thread

    def read(_):
        for _ in range(ROUNDS // 10 + 1):
            assert [(c.close, c.open_time, c.code, c.kind, int(c.interval))
                    for c in candles] == expected
            assert [(*row[:4], int(row[4])) for row in morva_records.rows(candles, *fields)] \
                == expected
            assert [(*row[:4], int(row[4])) for row in map(get, candles)] == expected
            for o in orders:
                assert o.side == TradeSide.Short and o.code == "ETH-永续"
                assert repr(o.status) == "OrderStatus.Filled"
                assert morva_records.asdict(o)["id"] == o.id

    run_together(read)


@pytest.mark.parametrize("form", [list, tuple, iter])
def test_one_rows_iterator_shared_by_threads(form):
    # Each record comes out once, to one thread, whole; none twice, none lost.
    candles = [candle(n) for n in range(ROUNDS * 20)]
    shared = morva_records.rows(form(candles), "trades", "close")
    taken = [[] for _ in range(THREADS)]

    def take(index):
        for row in shared:
            taken[index].append(row)

    run_together(take)
    rows = sorted(row for part in taken for row in part)
    expected = [(c.trades, c.close) for c in candles]
    if form is iter and FREE_THREADED:
        # A list's own iterator, shared by threads that run at once, may hand
        # an item out twice or skip one; what rows() makes of each is whole.
        assert set(rows) <= set(expected)
    else:
        assert rows == expected


def test_creating_pickling_and_unpickling_records():
    def churn(index):
        for n in range(ROUNDS):
            made = candle(n, code=f"C{index}") if n % 2 else order(n)
            back = pickle.loads(pickle.dumps(made, 5))
            assert morva_records.equal(back, made)
            assert morva_records.replace(made, volume=3.0).volume == 3.0
            member = pickle.loads(pickle.dumps(made.kind))  # the canonical member
            assert member == made.kind and pickle.loads(pickle.dumps(member)) is member

    run_together(churn)


def test_parsing_and_formatting():
    cases = [("2024-01-02T03:04:05Z", 1704164645000), ("2024-01-02T03:04:05.5+08:00", 1704135845500),
             ("1999-12-31T23:59:59.999Z", 946684799999)]

    def convert(_):
        for _ in range(ROUNDS):
            for text, ms in cases:
                moment = morva.str_to_date(text)
                assert moment == morva.ms_to_date(ms)
                assert morva.str_to_date(morva.date_to_str(moment)) == moment
                assert morva.truncate_to_day(moment).hour == 0
            assert morva.safe_float(2.675, 2) == 2.68
            assert morva.now_ms() > 0

    run_together(convert)


def test_columns_both_ways():
    pa = pytest.importorskip("pyarrow")
    candles = [candle(n) for n in range(200)]
    shared = morva_records.to_arrow(candles)

    def columns(_):
        for _ in range(ROUNDS // 30 + 1):
            table = pa.table(shared)
            back = morva_records.from_arrow(table, morva.Candle)
            assert all(morva_records.equal(a, b) for a, b in zip(back, candles))
            assert len(morva_records.to_arrow(back)) == len(candles)

    run_together(columns)


def test_bulk_factories_over_lists_another_thread_mutates():
    times = [T0 + timedelta(minutes=n) for n in range(64)]
    prices = [1.0] * 64
    records = [candle(n) for n in range(64)]
    stop = threading.Event()

    def mutate(_):
        while not stop.is_set():
            for column, item in ((times, T0), (prices, 2.0), (records, records[0])):
                column.append(item)
                column.pop()
                del column[5:9]
                column[5:5] = [item] * 4

    def use(_):
        try:
            for _ in range(ROUNDS // 3 + 1):
                try:
                    made = morva_records.candles(
                        kind=0, code="X", interval=0, open_time=times, close_time=times,
                        open=prices, high=prices, low=prices, close=prices, volume=prices,
                        amount=prices, trades=[1] * len(prices))
                    assert all(type(c) is morva.Candle for c in made)
                except ValueError as error:  # the lengths differed at the moment of the call
                    assert "differ in length" in str(error)
                # Each of the two mutating threads takes out at most 4 items
                # and adds at most 1 at any moment.
                assert len(morva_records.to_arrow(records)) in range(64 - 2 * 4, 64 + 2 + 1)
                # rows() reads the list an item at a time while it changes.
                read = list(morva_records.rows(records, "open_time", "close"))
                assert len(read) in range(64 - 2 * 4, 64 + 2 + 1)
        finally:
            stop.set()

    run_together(mutate, use, threads=2)


def test_first_use_racing_at_import():
    """In a fresh interpreter, threads import both modules at once and race
    each one-time cell: the reconstructors, the member ints, the classes'
    first use from the record API, the trace decisions."""
    program = f"""
import sys, threading, pickle
barrier = threading.Barrier({THREADS})
failures = []
def first(index):
    try:
        barrier.wait()
        import morva, morva_records
        from datetime import datetime, timezone
        c = morva_records.candle(kind=morva.TradeKind.Spot, code="X",
            interval=morva.CandleInterval.Min1, open_time=datetime(2024, 1, 1, tzinfo=timezone.utc),
            close_time=datetime(2024, 1, 1, tzinfo=timezone.utc), open=1.0, high=1.0, low=1.0,
            close=1.0, volume=1.0, amount=1.0, trades=index)
        assert pickle.loads(pickle.dumps(c)).trades == index
        members = [m for m in vars(morva.EventType).values() if type(m) is morva.EventType]
        assert int(morva.OrderStatus.Filled) == 3 and sorted(map(int, members)) == list(range(12))
        assert pickle.loads(pickle.dumps(morva.TradeSide.Short)) is morva.TradeSide.Short
        assert pickle.loads(pickle.dumps(c.kind)) is morva.TradeKind.Spot
    except BaseException as error:
        failures.append(repr(error))
threads = [threading.Thread(target=first, args=(i,)) for i in range({THREADS})]
for t in threads: t.start()
for t in threads: t.join()
assert not failures, failures
if hasattr(sys, "_is_gil_enabled") and {FREE_THREADED}:
    assert not sys._is_gil_enabled()
"""
    for _ in range(3):
        done = subprocess.run([sys.executable, "-c", program], capture_output=True, text=True)
        assert done.returncode == 0, done.stderr
