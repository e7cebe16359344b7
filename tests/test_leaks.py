"""Every function, failures included, called tens of thousands of times
leaves the interpreter's block count where it was."""

import gc
import os
import sys
import sysconfig
import warnings
from datetime import datetime, timedelta, timezone
from decimal import Decimal
from fractions import Fraction

import pytest

import morva
from conftest import BrokenZone

UTC = timezone.utc
MOMENT = datetime(2024, 1, 2, 3, 4, 5, 123456, tzinfo=UTC)


class Index:
    def __index__(self):
        return 2


class Returns:
    """__index__, __float__ and `nanosecond` give `value` (or raise a new one
    of that exception class)."""

    def __init__(self, value):
        self.value = value

    def give(self, *_):
        if isinstance(self.value, type):
            raise self.value("x")
        return self.value

    __index__ = __float__ = give


class Nanos(datetime):
    nanosecond = property(lambda self: self.source.give())


def nanos(value):
    moment = Nanos(2024, 1, 2, 3, 4, 5, 6, tzinfo=timezone(timedelta(hours=8)))
    moment.source = Returns(value)
    return moment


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
    lambda: morva.str_to_date("2024-01-02T03:04:05.123+08:00"),
    lambda: morva.str_to_date("2024-02-30T00:00:00Z"),
    lambda: morva.str_to_date("0000-01-01T00:00:00Z"),
    lambda: morva.str_to_date("2016-12-31T23:59:60Z"),
    lambda: morva.str_to_date(5),
    lambda: morva.str_to_date("\udc80"),
    lambda: morva.date_to_str(MOMENT),
    lambda: morva.date_to_str(d=datetime(2024, 1, 2)),
    lambda: morva.date_to_str(MOMENT.replace(tzinfo=timezone(timedelta(hours=8)))),
    lambda: morva.date_to_str(MOMENT.replace(tzinfo=BrokenZone())),
    lambda: morva.truncate_to_day(MOMENT),
    lambda: morva.truncate_to_day(datetime(1, 1, 1, tzinfo=UTC)),
    lambda: morva.ms_to_date(1700000000123),
    lambda: morva.ms_to_date(10**17),
    lambda: morva.ms_to_date(-(10**15)),
    lambda: morva.ms_to_date(1.5),
    lambda: morva.now_date(),
    lambda: morva.now_ms(),
]


def record_calls(factory):
    return [
        lambda: factory.pair(0, "BTCUSDT", "比特币", "USDT", 0.001, 0.01, 5.0).base,
        lambda: [getattr(factory.candle(1, "ETH", 4, (1700000000, 5), (10000, 1, 1, 0, 0),
                                        1.0, 2.0, 3.0, 4.0, 5.0, 6.0, 7), name, None)
                 for name in ("kind", "code", "interval", "open_time", "open", "trades")],
        lambda: factory.candle(1, "ETH", 9, (0, 0), (0, 0), 1.0, 2.0, 3.0, 4.0, 5.0, 6.0, 7),
        lambda: factory.pair(0, b"\xff", "b", "c", 1.0, 1.0, 1.0),
        lambda: factory.order("o", 0, 1, 1, "X", 3, 1.0, 2.0, 3.0, 4.0, 5.0, (0, 0)).create_time,
        lambda: factory.position(0, "X", 1, 1.0, 2.0, 3).side,
    ]


def factory_calls():
    import copy
    import pickle

    import morva_records

    fields = dict(kind=0, code="BTC-永续", interval=morva.CandleInterval.Min5, open_time=MOMENT,
                  close_time=MOMENT.astimezone(timezone(timedelta(hours=8))), open=1.0, high=2,
                  low=0.5, close=1.5, volume=3.0, amount=4.5, trades=7)
    candle = morva_records.candle(**fields)
    return [
        lambda: morva_records.candle(**fields),
        lambda: morva_records.candle(**{**fields, "interval": 9}),
        lambda: morva_records.candle(**{**fields, "code": "\udc80"}),
        lambda: morva_records.candle(**{**fields, "close_time": datetime(2024, 1, 2)}),
        lambda: morva_records.candle(**{**fields, "open_time": MOMENT.replace(tzinfo=BrokenZone())}),
        lambda: morva_records.candle(1, **fields),
        lambda: morva_records.candle(kind=0),
        lambda: morva_records.candles(**{**fields, **{k: [fields[k]] * 3 for k in list(fields)[3:]}}),
        lambda: morva_records.candles(**{**fields, **{k: [fields[k], "x"] for k in list(fields)[3:]}}),
        # Numbers through __index__ and __float__, and the refusals on the way.
        lambda: morva_records.candle(**{**fields, "interval": Returns(1), "open": Index(),
                                        "high": Decimal("1.5"), "low": Fraction(1, 3),
                                        "trades": Returns(2**40)}),
        lambda: morva_records.candle(**{**fields, "kind": Returns(10**30)}),
        lambda: morva_records.candle(**{**fields, "open": Decimal("1e400")}),
        lambda: morva_records.candle(**{**fields, "open": Returns(1)}),
        lambda: morva_records.candle(**{**fields, "trades": Returns("1")}),
        lambda: morva_records.replace(candle, trades=Returns(KeyError)),
        lambda: morva_records.replace(candle, open=Returns(KeyError)),
        # A datetime subclass's nanoseconds, and its bogus ones.
        lambda: morva_records.candle(**{**fields, "open_time": nanos(999)}),
        lambda: morva_records.candle(**{**fields, "open_time": nanos("1")}),
        lambda: morva_records.candle(**{**fields, "open_time": nanos(10**30)}),
        lambda: morva_records.candle(**{**fields, "open_time": nanos(KeyError)}),
        lambda: morva_records.candle(**{**fields, "open_time": nanos(AttributeError)}),
        lambda: pickle.loads(pickle.dumps([candle, morva.OrderStatus.Filled], 5)),
        lambda: pickle.loads(pickle.dumps(candle, 0)),
        lambda: copy.deepcopy(candle),
        lambda: morva_records.unpickle_candle(b"\x01\x00\x03BTC\x09"),
        lambda: morva_records.unpickle_member("OrderStatus", "Nope"),
        lambda: morva_records.unpickle_member("OrderStatus", "Filled"),
        lambda: [row for row in morva_records.rows([candle] * 3, "open_time", "close", "kind")],
        lambda: list(morva_records.rows(iter([candle] * 3), "code", instants="ns")),
        lambda: list(morva_records.rows([candle, 5], "close", "trades")),
        lambda: morva_records.rows([candle], "nope"),
        lambda: morva_records.getter(morva.Candle, "open_time", "close")(candle),
        lambda: morva_records.getter(morva.Candle, "close")(5),
    ]


ENUM_CALLS = [
    lambda: repr(morva.RunMode.Live),
    lambda: int(morva.EventType.Tick),
    lambda: morva.OrderStatus.Filled == 3,
    lambda: morva.OrderStatus.Filled == "x",
    lambda: morva.OrderStatus.Filled == 2**70,
    lambda: morva.RunMode.Live < 1,
    lambda: morva.RunMode(),
]


def run(calls, times):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")  # the leap second's warning
        for _ in range(times):
            for call in calls:
                try:
                    call()
                except Exception:  # noqa: BLE001 - failures are part of the loop
                    pass


def allocated_blocks():
    # A free-threaded build frees some memory late (after every thread has
    # passed a quiescent state); a collection settles it.
    if sysconfig.get_config_var("Py_GIL_DISABLED"):
        gc.collect()
    return sys.getallocatedblocks()


def assert_no_leak(calls, times, warm=1_000):
    run(calls, warm)  # warm caches: interned strings, free lists
    before = allocated_blocks()
    run(calls, times)
    grown = allocated_blocks() - before
    assert grown < 100, f"{grown} blocks more after {times * len(calls)} calls"


def test_functions_do_not_leak():
    assert_no_leak(CALLS, 20_000)


def test_record_factory_and_pickling_do_not_leak():
    # deepcopy's own caches settle only after a few thousand calls.
    assert_no_leak(factory_calls(), 5_000, warm=3_000)


def test_members_and_records_do_not_leak(record_factory):
    assert_no_leak(ENUM_CALLS + record_calls(record_factory), 20_000)


def arrow_calls():
    """Records through Arrow columns and back, failures included."""
    import pyarrow as pa

    import morva_records

    candles = morva_records.candles(
        kind=0, code="BTC-永续", interval=morva.CandleInterval.Min5,
        open_time=[MOMENT + timedelta(minutes=i) for i in range(2_000)],
        close_time=[MOMENT + timedelta(minutes=i, seconds=59) for i in range(2_000)],
        **{name: [float(i) for i in range(2_000)]
           for name in ("open", "high", "low", "close", "volume", "amount")},
        trades=list(range(2_000)))
    table = pa.table(morva_records.to_arrow(candles))
    broken = table.set_column(5, "open", pa.array([None] * 2_000, pa.float64()))
    return [
        lambda: pa.table(morva_records.to_arrow(candles)),
        lambda: morva_records.from_arrow(table, morva.Candle),
        lambda: morva_records.from_arrow(broken, morva.Candle),
        lambda: morva_records.from_arrow(table, morva.Candle, kind=5),
        lambda: morva_records.to_arrow(candles).__arrow_c_schema__(),
        lambda: morva_records.to_arrow(candles).__arrow_c_stream__(),
    ]


def resident_bytes():
    with open("/proc/self/statm") as statm:
        return int(statm.read().split()[1]) * os.sysconf("SC_PAGE_SIZE")


@pytest.mark.skipif("libasan" in os.environ.get("LD_PRELOAD", ""),
                    reason="AddressSanitizer keeps freed memory in quarantine: resident memory "
                           "says nothing about leaks there")
def test_arrow_columns_do_not_leak():
    pytest.importorskip("pyarrow")
    calls = arrow_calls()
    # Native buffers live outside the interpreter's blocks: the process's
    # resident memory is what must stay flat. Each round moves some 6 MB.
    run(calls, 20)
    before = resident_bytes()
    run(calls, 200)
    grown = resident_bytes() - before
    assert grown < 16 * 2**20, f"{grown / 2**20:.1f} MiB more after 200 rounds"
    assert_no_leak(calls, 50, warm=20)
