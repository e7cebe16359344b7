"""The seven enumeration classes: members, values, texts and comparisons."""

import operator

import pytest

from morva import (
    CandleInterval, EventType, OrderStatus, RunMode, TradeKind, TradeSide, TradeType,
)

ENUMERATIONS = {
    RunMode: ("运行模式", ["Backtest", "Simulation", "Live"]),
    TradeKind: ("交易品种", ["Spot", "Future"]),
    TradeType: ("交易类型", ["Limit", "Market"]),
    TradeSide: ("交易方向", ["Long", "Short"]),
    OrderStatus: ("订单状态", ["Created", "Submitted", "PartialFilled", "Filled", "Canceled",
                             "Rejected"]),
    CandleInterval: ("K线周期", ["Min1", "Min5", "Min15", "Hour1", "Day1"]),
    EventType: ("事件类型", ["Initialize", "Start", "Stop", "Daily", "Hourly", "Minutely",
                           "Secondly", "Tick", "QuoteChange", "AccountChange", "PositionChange",
                           "OrderChange"]),
}
MEMBERS = [
    (cls, name, value) for cls, (_, names) in ENUMERATIONS.items()
    for value, name in enumerate(names)
]


@pytest.mark.parametrize("cls", ENUMERATIONS, ids=lambda c: c.__name__)
def test_class_properties(cls):
    doc, names = ENUMERATIONS[cls]
    assert cls.__doc__ == doc
    assert cls.__module__ == "builtins"
    assert cls.__name__ == cls.__qualname__
    assert repr(cls) == f"<class 'builtins.{cls.__name__}'>"
    assert cls.__hash__ is None
    members = [name for name, value in vars(cls).items() if isinstance(value, cls)]
    assert members == names


@pytest.mark.parametrize("cls, name, value", MEMBERS, ids=lambda x: getattr(x, "__name__", x))
def test_member_text_value_and_identity(cls, name, value):
    member = getattr(cls, name)
    text = f"{cls.__name__}.{name}"
    assert repr(member) == text
    assert str(member) == text
    assert int(member) == value
    assert type(int(member)) is int
    assert member is getattr(cls, name)
    assert member == value and value == member
    assert not member != value
    assert bool(member)  # value 0 included


def test_equality_table():
    assert RunMode.Live == RunMode.Live
    assert RunMode.Live != RunMode.Backtest
    assert RunMode.Simulation == True  # noqa: E712 - bool is an int
    assert TradeKind.Spot == False  # noqa: E712
    assert OrderStatus.Filled in [3]

    class Index:
        def __index__(self):
            return 2

    assert RunMode.Live == Index()
    assert not RunMode.Live != Index()


@pytest.mark.parametrize("other", [0.0, "Backtest", None, 2**70, TradeKind.Spot, object()])
def test_anything_else_is_unequal_in_both_orders(other):
    member = RunMode.Backtest
    assert (member == other) is False
    assert (other == member) is False
    assert (member != other) is True
    assert (other != member) is True


def test_same_value_across_classes_differs():
    assert RunMode.Backtest != TradeKind.Spot
    assert int(RunMode.Backtest) == int(TradeKind.Spot)


@pytest.mark.parametrize("op", [operator.lt, operator.le, operator.gt, operator.ge])
@pytest.mark.parametrize("other", [RunMode.Live, 1, TradeKind.Spot])
def test_ordering_raises(op, other):
    with pytest.raises(TypeError):
        op(RunMode.Backtest, other)
    with pytest.raises(TypeError):
        op(other, RunMode.Backtest)


def test_no_ordering_sorting_hashing_or_indexing():
    assert RunMode.Backtest.__lt__(RunMode.Live) is NotImplemented
    assert RunMode.Backtest.__eq__(TradeKind.Spot) is NotImplemented
    with pytest.raises(TypeError):
        sorted([RunMode.Live, RunMode.Backtest])
    with pytest.raises(TypeError):
        hash(RunMode.Backtest)
    with pytest.raises(TypeError):
        {RunMode.Backtest}
    with pytest.raises(TypeError):
        [1, 2, 3][RunMode.Live]


def test_members_take_no_attributes_or_weak_references():
    import weakref

    with pytest.raises(AttributeError):
        RunMode.Live.note = 1
    with pytest.raises(TypeError):
        weakref.ref(RunMode.Live)


def test_class_attributes_can_be_rebound():
    saved = RunMode.Backtest
    try:
        RunMode.Backtest = 5
        assert RunMode.Backtest == 5
    finally:
        RunMode.Backtest = saved
    assert repr(RunMode.Backtest) == "RunMode.Backtest"
