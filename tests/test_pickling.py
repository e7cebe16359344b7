"""Members and records through pickle, copy and deepcopy: members come back as
the canonical member, records as new records with every stored value exactly
equal; hostile reconstruction arguments are refused, never half-believed."""

import copy
import copyreg
import importlib
import pickle
import struct
import subprocess
import sys
from datetime import date

import pytest
from hypothesis import given, settings, strategies as st

import morva
import morva_records
from morva import OrderStatus, RunMode

ENUMERATIONS = [morva.RunMode, morva.TradeKind, morva.TradeType, morva.TradeSide,
                morva.OrderStatus, morva.CandleInterval, morva.EventType]
MEMBERS = [(cls, name) for cls in ENUMERATIONS for name, value in vars(cls).items()
           if isinstance(value, cls)]
PROTOCOLS = range(pickle.HIGHEST_PROTOCOL + 1)

# The instant range: Unix seconds of -262143-01-01T00:00:00Z and of
# 262142-12-31T23:59:59Z.
FIRST_SECOND, LAST_SECOND = -8334601228800, 8210266876799


def copies(value):
    """The value through every protocol, copy and deepcopy."""
    return [pickle.loads(pickle.dumps(value, protocol)) for protocol in PROTOCOLS] + [
        copy.copy(value), copy.deepcopy(value)]


@pytest.mark.parametrize("cls, name", MEMBERS, ids=lambda x: getattr(x, "__name__", x))
def test_a_member_comes_back_as_the_canonical_member(cls, name):
    for back in copies(getattr(cls, name)):
        assert back is getattr(cls, name)


def test_a_member_pickles_by_names(record_factory):
    assert b"OrderStatus" in pickle.dumps(OrderStatus.Filled, 0)
    assert b"Filled" in pickle.dumps(OrderStatus.Filled, 5)
    read = record_factory.order("o", 0, 0, 0, "X", 3, 0, 0, 0, 0, 0, (0, 0)).status
    assert read is not OrderStatus.Filled
    assert pickle.loads(pickle.dumps(read)) is OrderStatus.Filled


def bits(value):
    return struct.unpack("<d", struct.pack("<Q", value))[0]


texts = st.text(max_size=12)
doubles = st.integers(0, 2**64 - 1).map(bits) | st.floats() | st.decimals(
    places=2, allow_nan=False, allow_infinity=False).map(float)
unix_instants = st.tuples(st.integers(FIRST_SECOND, LAST_SECOND), st.integers(0, 999_999_999))
leap_instants = st.builds(
    lambda day, minute, fraction: (day.year, day.month, day.day, minute * 60 + 59, fraction),
    st.dates(date(1, 1, 1), date(9999, 12, 31)), st.integers(0, 1439),
    st.integers(10**9, 2 * 10**9 - 1))
instants = unix_instants | leap_instants
int64 = st.integers(-(2**63), 2**63 - 1)
int32 = st.integers(-(2**31), 2**31 - 1)


def records(factory):
    member = st.integers
    return st.one_of(
        st.builds(factory.pair, member(0, 1), texts, texts, texts, doubles, doubles, doubles),
        st.builds(factory.candle, member(0, 1), texts, member(0, 4), instants, instants,
                  doubles, doubles, doubles, doubles, doubles, doubles, int64),
        st.builds(factory.order, texts, member(0, 1), member(0, 1), member(0, 1), texts,
                  member(0, 5), doubles, doubles, doubles, doubles, doubles, instants),
        st.builds(factory.position, member(0, 1), texts, member(0, 1), doubles, doubles, int32),
    )


@given(data=st.data())
@settings(max_examples=300, deadline=None)
def test_a_record_comes_back_with_every_stored_value_exact(record_factory, data):
    record = data.draw(records(record_factory))
    stored = record_factory.stored(record)
    for back in copies(record):
        assert type(back) is type(record) and back is not record
        assert record_factory.stored(back) == stored


def test_extremes_come_back_exact(record_factory):
    f = record_factory
    extremes = [
        f.candle(1, "", 4, (FIRST_SECOND, 0), (LAST_SECOND, 999_999_999), bits(0x7FF0000000000001),
                 -0.0, float("inf"), bits(0xFFF8000000000123), 5e-324, 1.7976931348623157e308,
                 -(2**63)),
        f.order("订单-\U0001F600", 1, 1, 1, "", 5, 0.1 + 0.2, 1e23, -1e-300, 0.0, 37010.53,
                (2016, 12, 31, 86399, 1_999_999_999)),
        f.position(1, "x" * 1000, 1, 2.5, -2.5, -(2**31)),
    ]
    for record in extremes:
        for back in copies(record):
            assert f.stored(back) == f.stored(record)


def reduction(value):
    return copyreg.dispatch_table[type(value)](value)


@pytest.mark.parametrize(
    "call",
    [
        lambda: morva_records.unpickle_member(None, "Filled"),
        lambda: morva_records.unpickle_member("OrderStatus", 2**100),
        lambda: morva_records.unpickle_member(-1, "Filled"),
        lambda: morva_records.unpickle_member("OrderStatus", 1.5),
        lambda: morva_records.unpickle_member(b"OrderStatus", "Filled"),
        lambda: morva_records.unpickle_member("OrderStatus"),
        lambda: morva_records.unpickle_member("OrderStatus", "Filled", "x"),
        lambda: morva_records.unpickle_candle(None),
        lambda: morva_records.unpickle_candle(2**100),
        lambda: morva_records.unpickle_candle(-1),
        lambda: morva_records.unpickle_candle(1.5),
        lambda: morva_records.unpickle_candle("\x01"),
        lambda: morva_records.unpickle_order(),
        lambda: morva_records.unpickle_order(b"\x01", b"\x01"),
        lambda: copyreg.dispatch_table[morva.Candle](OrderStatus.Filled),
        lambda: copyreg.dispatch_table[OrderStatus](morva.Candle),
    ],
)
def test_wrong_types_and_counts_are_type_errors(call):
    with pytest.raises(TypeError):
        call()


@pytest.mark.parametrize(
    "call, text",
    [
        (lambda: morva_records.unpickle_member("Pair", "Spot"), "'Pair' is no morva enumeration"),
        (lambda: morva_records.unpickle_member("OrderStatus", "Spot"),
         "OrderStatus has no member 'Spot'"),
        (lambda: morva_records.unpickle_member("OrderStatus", "__class__"),
         "OrderStatus has no member '__class__'"),
        (lambda: morva_records.unpickle_member("\udc80", "Filled"), None),
        (lambda: morva_records.unpickle_candle(b""), "invalid Candle data: the data is empty"),
        (lambda: morva_records.unpickle_candle(b"\x02"),
         "invalid Candle data: format version 2 is not 1, the version this morva reads"),
        (lambda: morva_records.unpickle_pair(b"\x01\x05"),
         "invalid Pair data: kind: 5 is no TradeKind value"),
        (lambda: morva_records.unpickle_position(b"\x01\x00\x02\xed\xa0\x00\x00"),
         "invalid Position data: code: the text is not valid UTF-8"),
    ],
)
def test_wrong_values_are_value_errors(call, text):
    with pytest.raises(ValueError) as caught:
        call()
    if text is not None:
        assert str(caught.value) == text


def test_data_of_one_record_is_refused_by_another(record_factory):
    order = record_factory.order("o", 0, 0, 0, "X", 3, 1.0, 2.0, 0, 0, 0, (0, 0))
    _, (data,) = reduction(order)
    assert record_factory.stored(morva_records.unpickle_order(data)) == record_factory.stored(order)
    for other in (morva_records.unpickle_pair, morva_records.unpickle_candle,
                  morva_records.unpickle_position):
        with pytest.raises(ValueError):
            other(data)


@given(st.binary(max_size=80), st.sampled_from(
    [morva_records.unpickle_pair, morva_records.unpickle_candle, morva_records.unpickle_order,
     morva_records.unpickle_position]))
@settings(max_examples=500, deadline=None)
def test_arbitrary_data_is_a_value_error_or_a_valid_record(record_factory, data, unpickle):
    try:
        record = unpickle(b"\x01" + data)
    except ValueError:
        return
    # A record that exists is valid: it reads, and pickles to data that
    # gives back the same stored values.
    again = unpickle(reduction(record)[1][0])
    assert record_factory.stored(again) == record_factory.stored(record)
    for name in dir(type(record)):
        if not name.startswith("_"):
            try:
                getattr(record, name)
            except ValueError:
                pass  # an instant outside datetime's years


def test_a_rebound_member_is_not_believed():
    saved = RunMode.Live
    try:
        RunMode.Live = 2
        with pytest.raises(RuntimeError, match="^morva.RunMode.Live no longer holds its member$"):
            morva_records.unpickle_member("RunMode", "Live")
    finally:
        RunMode.Live = saved
    assert morva_records.unpickle_member("RunMode", "Live") is RunMode.Live


def test_the_classes_gain_no_methods():
    for cls in ENUMERATIONS + [morva.Pair, morva.Candle, morva.Order, morva.Position]:
        assert not {"__reduce__", "__reduce_ex__", "__getstate__"} & set(vars(cls))


# A class's __new__ can be rebound from Python, and object.__new__ then makes
# a record of zeros: 0000-00-00 is no date. Run apart, since the classes stay
# changed.
BLANK_RECORDS = """
import copy, pickle, morva
for cls in (morva.Pair, morva.Candle, morva.Order, morva.Position):
    cls.__new__ = staticmethod(lambda c: object.__new__(c))
    blank = cls()
    for attempt in (lambda: pickle.dumps(blank), lambda: copy.copy(blank)):
        try:
            attempt()
        except ValueError as error:
            print(error)
        else:
            print(cls.__name__, "pickles")
"""


def test_a_record_holding_invalid_values_is_refused_not_pickled_as_another():
    done = subprocess.run([sys.executable, "-c", BLANK_RECORDS], capture_output=True, text=True)
    assert done.returncode == 0, done.stderr
    candle = "cannot pickle this Candle: its open_time holds no valid instant"
    order = "cannot pickle this Order: its create_time holds no valid instant"
    # Zeros are valid for a Pair and a Position: a member, empty text, 0.0.
    assert done.stdout.splitlines() == ["Pair pickles"] * 2 + [candle] * 2 + [order] * 2 + [
        "Position pickles"] * 2


def test_a_record_whose_member_is_broken_is_refused(record_factory):
    pair = record_factory.pair(0, "BTCUSDT", "BTC", "USDT", 1.0, 1.0, 1.0)
    record_factory.corrupt_pair_kind(pair)
    with pytest.raises(ValueError, match=r"^cannot pickle this Pair: its kind holds 9, which is "
                                         r"no member's value$"):
        pickle.dumps(pair)


def test_a_deleted_member_is_an_unknown_name():
    saved = morva.TradeKind.Spot
    try:
        del morva.TradeKind.Spot
        with pytest.raises(ValueError, match=r"^TradeKind has no member 'Spot'$"):
            morva_records.unpickle_member("TradeKind", "Spot")
        with pytest.raises(ValueError):
            pickle.loads(pickle.dumps(saved))
    finally:
        morva.TradeKind.Spot = saved
    assert pickle.loads(pickle.dumps(saved)) is morva.TradeKind.Spot


def test_pickling_goes_on_after_morva_records_is_imported_again(record_factory):
    candle = record_factory.candle(0, "BTC", 0, (0, 0), (59, 0), 1.0, 2.0, 0.5, 1.5, 1.0, 1.5, 7)
    saved = {name: module for name, module in sys.modules.items()
             if name == "morva_records" or name.startswith("morva_records.")}
    try:
        for name in saved:
            del sys.modules[name]
        again = importlib.import_module("morva_records")
        assert again is not saved["morva_records"]
        back = pickle.loads(pickle.dumps(candle))
        assert record_factory.stored(back) == record_factory.stored(candle)
        assert pickle.loads(pickle.dumps(morva.OrderStatus.Filled)) is morva.OrderStatus.Filled
        # The native part is built once per process: the reconstructors that
        # pickles name are the same objects after the import.
        assert again.unpickle_candle is saved["morva_records"].unpickle_candle
    finally:
        sys.modules.update(saved)
