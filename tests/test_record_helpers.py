"""What a dataclass user reaches for, for morva's records: fields(),
asdict(), astuple(), replace() and equal(), from morva_records. The records
themselves stay without methods."""

import math
import struct
from datetime import datetime, timedelta, timezone

import pytest

import morva_records
from morva import Candle, CandleInterval, Order, Pair, Position, TradeKind, TradeSide

UTC = timezone.utc


def bits(value):
    return struct.unpack("<d", struct.pack("<Q", value))[0]


@pytest.fixture
def candle(record_factory):
    return record_factory.candle(1, "ETH-永续", 4, (1700000000, 123456789), (2024, 1, 2, 3600, 5000),
                                 1.5, bits(0x7FF8000000000123), -0.0, 2.0, 100.0, 200.0, -(2**63))


def test_fields_asdict_and_astuple_read_as_the_attributes_read(candle):
    names = morva_records.fields(candle)
    assert names == morva_records.fields(Candle)
    values = morva_records.astuple(candle)
    as_dict = morva_records.asdict(candle)
    assert list(as_dict) == list(names)
    for name, value, other in zip(names, values, as_dict.values()):
        assert value == other or (math.isnan(value) and math.isnan(other)), name
        read = getattr(candle, name)
        assert type(value) is type(read)
        assert value == read or (math.isnan(value) and math.isnan(read)), name
    assert as_dict["open_time"].tzinfo is UTC
    assert math.copysign(1, as_dict["low"]) == -1


def test_reads_fail_and_warn_as_the_attribute_does(record_factory):
    beyond = record_factory.candle(0, "X", 0, (10000, 1, 1, 0, 0), (0, 0), 0, 0, 0, 0, 0, 0, 0)
    for helper in (morva_records.asdict, morva_records.astuple):
        with pytest.raises(ValueError):
            helper(beyond)
    leap = record_factory.order("o", 0, 0, 0, "X", 0, 0, 0, 0, 0, 0,
                                (2016, 12, 31, 86399, 1_500_000_000))
    with pytest.warns(UserWarning, match="leap-second"):
        assert morva_records.asdict(leap)["create_time"].second == 59


def test_replace_converts_as_the_factory_and_keeps_the_rest_exactly(record_factory, candle):
    moved = datetime(2024, 1, 2, 11, 4, tzinfo=timezone(timedelta(hours=8)))
    changed = morva_records.replace(candle, interval=0, code="BTC", open_time=moved, close=3)
    assert type(changed) is Candle and changed is not candle
    assert (changed.interval, changed.code, changed.close) == (CandleInterval.Min1, "BTC", 3.0)
    assert changed.open_time == datetime(2024, 1, 2, 3, 4, tzinfo=UTC)
    before, after = record_factory.stored(candle), record_factory.stored(changed)
    kept = [i for i, name in enumerate(morva_records.fields(Candle))
            if name not in {"interval", "code", "open_time", "close"}]
    assert [before[i] for i in kept] == [after[i] for i in kept]  # NaN payload, -0.0 included
    again = morva_records.replace(candle)
    assert record_factory.stored(again) == before


@pytest.mark.parametrize(
    "call, error, text",
    [
        (lambda c: morva_records.replace(c, interval=9), ValueError,
         "Candle.interval: 9 is no CandleInterval value"),
        (lambda c: morva_records.replace(c, trades=1.5), TypeError,
         "Candle.trades: expected an int, not 'float'"),
        (lambda c: morva_records.replace(c, note=1), TypeError,
         "replace() got an unexpected keyword argument 'note': Candle has no such field"),
        (lambda c: morva_records.replace(c, c), TypeError,
         "replace() takes 1 positional argument but 2 were given"),
        (lambda c: morva_records.replace(), TypeError,
         "replace() missing 1 required positional argument: 'record'"),
        (lambda c: morva_records.replace(TradeKind.Spot, code="x"), TypeError,
         "replace() takes a morva record, not 'TradeKind'"),
        (lambda c: morva_records.asdict(Candle), TypeError,
         "asdict() takes a morva record, not 'type'"),
        (lambda c: morva_records.fields(1), TypeError,
         "fields() takes a morva record or record class, not 'int'"),
        (lambda c: morva_records.fields(int), TypeError,
         "fields() takes a morva record or record class, not 'type'"),
        (lambda c: morva_records.equal(c, 1), TypeError,
         "equal() takes morva records, not 'int'"),
        (lambda c: morva_records.equal(c), TypeError,
         "equal() takes 2 positional arguments but 1 was given"),
    ],
)
def test_misuse_is_refused(candle, call, error, text):
    with pytest.raises(error) as caught:
        call(candle)
    assert type(caught.value) is error
    assert str(caught.value) == text


def test_equal_compares_stored_values_as_pickling_keeps_them(record_factory):
    f = record_factory

    def position(volume, code="BTC"):
        return f.position(1, code, 0, volume, 2.0, 3)

    assert morva_records.equal(position(1.5), position(1.5))
    assert morva_records.equal(position(bits(0x7FF8000000000123)), position(bits(0x7FF8000000000123)))
    assert not morva_records.equal(position(bits(0x7FF8000000000123)), position(float("nan")))
    assert not morva_records.equal(position(0.0), position(-0.0))
    assert not morva_records.equal(position(1.5), position(1.5, code="ETH"))
    pair = f.pair(0, "BTC", "B", "U", 1.0, 1.0, 1.0)
    assert not morva_records.equal(pair, position(1.0))
    leap = (2016, 12, 31, 86399, 1_500_000_000)
    assert not morva_records.equal(
        f.order("o", 0, 0, 0, "X", 0, 0, 0, 0, 0, 0, leap),
        f.order("o", 0, 0, 0, "X", 0, 0, 0, 0, 0, 0, (2016, 12, 31, 86399, 500_000_000)))
    made = morva_records.position(kind=1, code="BTC", side=TradeSide.Long, volume=1.5, price=2,
                                  leverage=3)
    assert morva_records.equal(made, position(1.5))


def test_the_records_gain_nothing():
    for cls in (Pair, Candle, Order, Position):
        assert not {"fields", "asdict", "astuple", "replace", "equal", "__eq__", "__repr__"} & set(
            vars(cls))
