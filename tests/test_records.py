"""The four record classes, created through the record API by a test-only
extension (the `record_factory` fixture)."""

import inspect
import types
import warnings

import pytest

import morva_records
from conftest import load_record_factory
from morva import (
    Candle, CandleInterval, Order, OrderStatus, Pair, Position, TradeKind, TradeSide, TradeType,
)
from datetime import datetime, timezone

UTC = timezone.utc
INT64 = (-(2**63), 2**63 - 1)
INT32 = (-(2**31), 2**31 - 1)

FIELDS = {
    Pair: ("交易对", [("kind", "交易品种"), ("code", "交易代码"), ("base", "基础货币"),
                     ("quote", "计价货币"), ("min_volume", "最小下单数量"),
                     ("min_price", "最小下单价格"), ("min_amount", "最小下单金额")]),
    Candle: ("K线", [("kind", "交易品种"), ("code", "交易代码"), ("interval", "K线周期"),
                     ("open_time", "开盘时间"), ("close_time", "收盘时间"), ("open", "开盘价"),
                     ("high", "最高价"), ("low", "最低价"), ("close", "收盘价"),
                     ("volume", "成交量"), ("amount", "成交额"), ("trades", "交易笔数")]),
    Order: ("订单", [("id", "订单ID"), ("kind", "交易品种"), ("type", "交易类型"),
                    ("side", "交易方向"), ("code", "交易代码"), ("status", "订单状态"),
                    ("volume", "下单数量"), ("price", "下单价格"),
                    ("filled_volume", "已成交数量"), ("filled_price", "已成交均价"),
                    ("fee", "交易手续费"), ("create_time", "下单时间")]),
    Position: ("持仓", [("kind", "交易品种"), ("code", "交易代码"), ("side", "交易方向"),
                       ("volume", "持仓数量"), ("price", "持仓均价"), ("leverage", "杠杆倍率")]),
}


@pytest.fixture
def records(record_factory):
    f = record_factory
    return {
        Pair: f.pair(0, "BTCUSDT", "比特币", "USDT", 0.001, 0.01, 5.0),
        Candle: f.candle(1, "ETH-永续", 4, (1700000000, 123456789), (2024, 1, 2, 3600, 5000),
                         1.5, 2.5, 0.5, 2.0, 100.0, 200.0, 42),
        Order: f.order("订单-1", 1, 1, 1, "BTC", 2, 1.0, 2.0, 0.5, 2.1, 0.01, (0, 999)),
        Position: f.position(1, "BTC", 0, 3.0, 4.0, 20),
    }


@pytest.mark.parametrize("cls", FIELDS, ids=lambda c: c.__name__)
def test_class_and_field_docs(cls):
    doc, fields = FIELDS[cls]
    assert cls.__doc__ == doc
    assert cls.__module__ == "builtins"
    assert cls.__qualname__ == cls.__name__
    for name, field_doc in fields:
        assert getattr(cls, name).__doc__ == field_doc


def test_values_read_back(records):
    pair, candle, order, position = (records[c] for c in (Pair, Candle, Order, Position))
    assert (pair.kind, pair.code, pair.base, pair.quote) == (TradeKind.Spot, "BTCUSDT", "比特币", "USDT")
    assert (pair.min_volume, pair.min_price, pair.min_amount) == (0.001, 0.01, 5.0)
    assert candle.kind == TradeKind.Future and candle.interval == CandleInterval.Day1
    assert candle.code == "ETH-永续"
    assert candle.open_time == datetime(2023, 11, 14, 22, 13, 20, 123456, tzinfo=UTC)
    assert candle.close_time == datetime(2024, 1, 2, 1, 0, 0, 5, tzinfo=UTC)
    assert candle.open_time.tzinfo is UTC
    assert [candle.open, candle.high, candle.low, candle.close, candle.volume, candle.amount,
            candle.trades] == [1.5, 2.5, 0.5, 2.0, 100.0, 200.0, 42]
    assert (order.id, order.code) == ("订单-1", "BTC")
    assert (order.kind, order.type, order.side, order.status) == (
        TradeKind.Future, TradeType.Market, TradeSide.Short, OrderStatus.PartialFilled)
    assert [order.volume, order.price, order.filled_volume, order.filled_price, order.fee] == [
        1.0, 2.0, 0.5, 2.1, 0.01]
    assert order.create_time == datetime(1970, 1, 1, tzinfo=UTC)
    assert (position.kind, position.side, position.volume, position.price, position.leverage) == (
        TradeKind.Future, TradeSide.Long, 3.0, 4.0, 20)


def test_each_read_builds_a_new_object(records):
    order = records[Order]
    assert order.side is not order.side
    assert order.side == order.side == TradeSide.Short
    assert order.side is not TradeSide.Short
    assert order.id == order.id and order.id is not order.id
    assert order.create_time is not order.create_time


@pytest.mark.parametrize("cls", FIELDS, ids=lambda c: c.__name__)
def test_fields_are_read_only(records, cls):
    record = records[cls]
    for name, _ in FIELDS[cls][1]:
        before = getattr(record, name)
        with pytest.raises(AttributeError):
            setattr(record, name, before)
        with pytest.raises(AttributeError):
            delattr(record, name)
        assert getattr(record, name) == before
    with pytest.raises(AttributeError):
        record.note = 1


@pytest.mark.parametrize("trades", INT64)
def test_int64_range(record_factory, trades):
    candle = record_factory.candle(0, "X", 0, (0, 0), (0, 0), 0, 0, 0, 0, 0, 0, trades)
    assert candle.trades == trades


@pytest.mark.parametrize("leverage", INT32)
def test_int32_range(record_factory, leverage):
    assert record_factory.position(0, "X", 0, 0, 0, leverage).leverage == leverage


@pytest.mark.parametrize("instant", [(10000, 1, 1, 0, 0), (0, 12, 31, 0, 0), (-1000, 1, 1, 0, 0)])
def test_instant_beyond_datetime_fails_only_its_own_read(record_factory, instant):
    candle = record_factory.candle(0, "X", 0, instant, (0, 0), 1.0, 0, 0, 0, 0, 0, 7)
    with pytest.raises(ValueError):
        candle.open_time
    assert candle.close_time == datetime(1970, 1, 1, tzinfo=UTC)
    assert (candle.open, candle.trades, candle.code) == (1.0, 7, "X")


def test_leap_second_instant_reads_as_second_59(record_factory):
    order = record_factory.order("o", 0, 0, 0, "X", 0, 0, 0, 0, 0, 0, (2016, 12, 31, 86399, 1_500_000_000))
    with pytest.warns(UserWarning, match="leap-second"):
        assert order.create_time == datetime(2016, 12, 31, 23, 59, 59, 500000, tzinfo=UTC)


def test_a_read_keeps_the_record_alive_while_the_warning_runs_python_code(record_factory):
    # The only reference lives in `box`; the warning hook drops it in the
    # middle of the read, which must still finish on a live record.
    box = [record_factory.order("o", 0, 0, 0, "X", 0, 0, 0, 0, 0, 0,
                                (2016, 12, 31, 86399, 1_500_000_000))]
    with warnings.catch_warnings():
        warnings.simplefilter("always")
        warnings.showwarning = lambda *args, **kwargs: box.clear()
        moment = record_factory.getattr_borrowed(box, "create_time")
    assert box == []
    assert moment == datetime(2016, 12, 31, 23, 59, 59, 500000, tzinfo=UTC)


@pytest.mark.parametrize(
    "call, message",
    [
        (lambda f: f.pair(2, "a", "b", "c", 1, 1, 1), "Pair.kind holds 2, which is no member's value"),
        (lambda f: f.pair(0, b"\xff", "b", "c", 1, 1, 1), "Pair.code holds text that is not valid UTF-8"),
        (lambda f: f.order("i", 0, 0, 0, "c", 6, 0, 0, 0, 0, 0, (0, 0)),
         "Order.status holds 6, which is no member's value"),
        (lambda f: f.candle(0, "X", 5, (0, 0), (0, 0), 0, 0, 0, 0, 0, 0, 0),
         "Candle.interval holds 5, which is no member's value"),
        (lambda f: f.candle(0, "X", 0, (2**62, 0), (0, 0), 0, 0, 0, 0, 0, 0, 0),
         "Candle.open_time holds no valid instant"),
        (lambda f: f.candle(0, "X", 0, (0, 0), (0, 10**9), 0, 0, 0, 0, 0, 0, 0),
         "Candle.close_time holds no valid instant"),
        (lambda f: f.candle(0, "X", 0, (2023, 2, 29, 0, 0), (0, 0), 0, 0, 0, 0, 0, 0, 0),
         "Candle.open_time holds no valid instant"),
        (lambda f: f.position(0, "X", 2, 0, 0, 0), "Position.side holds 2, which is no member's value"),
    ],
)
def test_creation_checks_invariants(record_factory, call, message):
    with pytest.raises(ValueError) as caught:
        call(record_factory)
    assert str(caught.value) == message


def test_records_fall_back_to_identity(records):
    pair = records[Pair]
    assert pair == pair
    assert pair != records[Position]
    assert hash(pair) == hash(pair)
    assert repr(pair).startswith("<builtins.Pair object at ")


@pytest.mark.parametrize("cls", FIELDS, ids=lambda c: c.__name__)
def test_the_declared_order_is_the_classes_own_descriptors(records, cls):
    # morva_records.fields() gives the declared order; the class's own
    # descriptors are exactly those fields, and the factory takes them in
    # that order.
    declared = morva_records.fields(cls)
    descriptors = {name for name, value in vars(cls).items()
                   if isinstance(value, types.GetSetDescriptorType)}
    assert set(declared) == descriptors and len(declared) == len(descriptors)
    assert declared == morva_records.fields(records[cls])
    assert declared == tuple(inspect.signature(getattr(morva_records, cls.__name__.lower()))
                             .parameters)
    assert [name for name, _ in FIELDS[cls][1]] == list(declared)


def test_a_native_module_built_against_another_layout_is_refused(tmp_path):
    # The same test-only module, compiled as if against headers of another
    # record layout version.
    stale = load_record_factory(tmp_path, "-DMORVA_RECORD_LAYOUT_VERSION=99")
    text = ("this native module was compiled against morva's record layout version 99, but the "
            f"installed morva lays records out as version {morva_records.RECORD_LAYOUT_VERSION}: "
            "rebuild it against the installed headers (python -m morva_records --cmake-dir)")
    for _ in range(2):  # refused every time, not only the first
        with pytest.raises(ImportError) as caught:
            stale.pair(0, "BTCUSDT", "BTC", "USDT", 1.0, 1.0, 1.0)
        assert str(caught.value) == text
        with pytest.raises(ImportError):
            stale.candle(0, "X", 0, (0, 0), (0, 0), 0, 0, 0, 0, 0, 0, 0)


def test_the_layout_version_cannot_be_rebound_from_python(tmp_path, monkeypatch):
    # The attribute only shows the version: the check reads the native
    # module's own state, which Python code cannot reach.
    installed = morva_records.RECORD_LAYOUT_VERSION
    stale = load_record_factory(tmp_path, "-DMORVA_RECORD_LAYOUT_VERSION=99")
    monkeypatch.setattr(morva_records, "RECORD_LAYOUT_VERSION", 99)
    monkeypatch.setattr(morva_records._native, "RECORD_LAYOUT_VERSION", 99)
    with pytest.raises(ImportError, match=f"lays records out as version {installed}:"):
        stale.pair(0, "BTCUSDT", "BTC", "USDT", 1.0, 1.0, 1.0)
    monkeypatch.setattr(morva_records, "RECORD_LAYOUT_VERSION", 2)
    monkeypatch.setattr(morva_records._native, "RECORD_LAYOUT_VERSION", 2)
    assert morva_records.candles(
        kind=0, code="X", interval=0, open_time=[], close_time=[], open=[], high=[], low=[],
        close=[], volume=[], amount=[], trades=[]) == []
    assert morva_records.from_arrow(morva_records.to_arrow([], record=Position), Position) == []
