"""morva_records.rows(): many fields of each record in one step, each value
exactly what its attribute read gives."""

import gc
import sysconfig
import threading
import warnings
from datetime import datetime, timedelta, timezone

import pytest

import morva_records
from conftest import raises_exactly
from morva import Candle, Order, Pair, Position, TradeKind

UTC = timezone.utc
FREE_THREADED = bool(sysconfig.get_config_var("Py_GIL_DISABLED"))


@pytest.fixture
def records(record_factory):
    """Records of every class, with every kind of value: texts, members,
    the integer extremes, NaN, instants with fractions, before the epoch and
    far beyond the years datetime shows, and a leap second."""
    f = record_factory
    return {
        Pair: [f.pair(0, "BTCUSDT", "比特币", "USDT", 0.001, -0.0, float("nan")),
               f.pair(1, "", "x", "y", 1.0, 2.0, 3.0)],
        Candle: [f.candle(1, "ETH-永续", 4, (1700000000, 123456789), (-1, 999999999), 1.5, 2.5,
                          0.5, 2.0, 100.0, 200.0, -(2**63)),
                 f.candle(0, "BTC", 0, (0, 0), (2016, 12, 31, 86399, 1_500_000_000), 0.1, 0.2,
                          0.3, 0.4, 0.5, 0.6, 2**63 - 1)],
        Order: [f.order("订单-1", 1, 1, 1, "BTC", 5, 1.0, 2.0, 0.5, 2.1, 0.01, (0, 999)),
                f.order("o", 0, 0, 0, "", 0, 0, 0, 0, 0, 0, (200000, 1, 1, 0, 0))],
        Position: [f.position(1, "BTC", 0, 3.0, 4.0, -(2**31)),
                   f.position(0, "ETH", 1, -3.0, 0.0, 2**31 - 1)],
    }


def read(record, name):
    """The attribute's value, or the exception its read raises."""
    try:
        return getattr(record, name)
    except ValueError as error:  # an instant beyond datetime's years
        return type(error)


def same(a, b):
    return type(a) is type(b) and (a == b or (a != a and b != b))


@pytest.mark.filterwarnings("ignore:ignored leap-second")
@pytest.mark.parametrize("cls", [Pair, Candle, Order, Position], ids=lambda c: c.__name__)
def test_every_field_reads_as_its_attribute(records, cls):
    names = morva_records.fields(cls)
    readable = [n for n in names if all(read(r, n) is not ValueError for r in records[cls])]
    for name in readable:
        got = list(morva_records.rows(records[cls], name))
        assert all(same(g, read(r, name)) for g, r in zip(got, records[cls], strict=True)), name
    got = list(morva_records.rows(records[cls], *readable))
    for row, record in zip(got, records[cls], strict=True):
        assert type(row) is tuple and len(row) == len(readable)
        assert all(same(value, read(record, name)) for value, name in zip(row, readable))


def test_instants_as_integers(records):
    # (Unix seconds, nanoseconds) of each candle's two instants, as stored;
    # the leap second reads as second 59 and its half.
    stored = [[(1700000000, 123456789), (-1, 999999999)],
              [(0, 0), (1483228799, 500_000_000)]]
    candles = records[Candle]
    ns = list(morva_records.rows(candles, "open_time", "close_time", instants="ns"))
    ms = list(morva_records.rows(candles, "open_time", "close_time", instants="ms"))
    for got_ns, got_ms, instants in zip(ns, ms, stored):
        assert got_ns == tuple(s * 10**9 + n for s, n in instants)
        assert got_ms == tuple(s * 1000 + n // 10**6 for s, n in instants)
    # An instant of the year 200000 passes 64-bit nanoseconds.
    (far,) = morva_records.rows(records[Order][1:], "create_time", instants="ns")
    assert far == days_from_civil(200000, 1, 1) * 86400 * 10**9
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        # Integers never warn, even for a leap second.
        list(morva_records.rows(candles, "close_time", instants="ms"))


def days_from_civil(year, month, day):
    """Days since 1970-01-01 of a proleptic Gregorian date (Howard Hinnant's)."""
    year -= month <= 2
    era = year // 400
    yoe = year - era * 400
    doy = (153 * (month + (-3 if month > 2 else 9)) + 2) // 5 + day - 1
    doe = yoe * 365 + yoe // 4 - yoe // 100 + doy
    return era * 146097 + doe - 719468


@pytest.mark.parametrize("call, error, text", [
    (lambda c: morva_records.rows(c, "clsoe"), AttributeError,
     "rows(): Candle has no field 'clsoe'"),
    (lambda c: morva_records.rows(c), TypeError, "rows() needs at least one field name"),
    (lambda c: morva_records.rows(c, 5), TypeError, "rows(): a field name is a str, not 'int'"),
    (lambda c: morva_records.rows(c, *["close"] * 33), TypeError,
     "rows() reads at most 32 fields a row, not 33"),
    (lambda c: morva_records.rows(c, "close", instants="s"), ValueError,
     "rows(): instants must be 'datetime', 'ms' or 'ns', not 's'"),
    (lambda c: morva_records.rows([], "close"), TypeError,
     "rows() cannot tell the fields of no records: give record="),
    (lambda c: morva_records.rows(c, "close", record=int), TypeError,
     "rows() takes morva records, not <class 'int'>"),
    (lambda c: morva_records.rows(c, "close", record=5), TypeError,
     "rows() takes a morva record class as record=, not 'int'"),
    (lambda c: morva_records.rows(5, "close"), TypeError,
     "rows() takes an iterable of records, not 'int'"),
    (lambda c: morva_records.rows(c, "close", bogus=1), TypeError,
     "rows() got an unexpected keyword argument 'bogus'"),
    (lambda c: morva_records.rows(), TypeError,
     "rows() missing 1 required positional argument: 'records'"),
    (lambda c: list(morva_records.rows(c + [TradeKind.Spot], "close")), TypeError,
     "rows(): item 2 is 'TradeKind', not a Candle"),
    (lambda c: list(morva_records.rows(iter(c + [TradeKind.Spot]), "close")), TypeError,
     "rows(): item 2 is 'TradeKind', not a Candle"),
    (lambda c: list(morva_records.rows(iter(c), "price", record=Order)), TypeError,
     "rows(): item 0 is 'Candle', not an Order"),
])
def test_misuse_is_refused(records, call, error, text):
    raises_exactly(error, text, call, records[Candle])


def test_a_kept_tuple_keeps_its_values(records):
    candles = records[Candle]
    rows = morva_records.rows(candles, "code", "trades")
    first = next(rows)
    second = next(rows)
    assert first == ("ETH-永续", -(2**63)) and second == ("BTC", 2**63 - 1)
    assert list(morva_records.rows(candles * 3, "code", "trades")) == [first, second] * 3


def test_records_given_as_any_iterable_and_by_class(records):
    candles = records[Candle]
    expected = [c.close for c in candles]
    assert list(morva_records.rows(tuple(candles), "close")) == expected
    assert list(morva_records.rows((c for c in candles), "close")) == expected
    assert list(morva_records.rows([], "close", record=Candle)) == []
    rows = morva_records.rows(candles, "close")
    assert iter(rows) is rows and rows.__length_hint__() == 2
    next(rows)
    assert rows.__length_hint__() == 1
    with pytest.raises(TypeError):
        type(rows)()


def test_a_list_that_changes_between_steps_is_read_as_it_is_then(records):
    candles = list(records[Candle])
    rows = morva_records.rows(candles, "code")
    assert next(rows) == "ETH-永续"
    candles.insert(0, candles[1])  # item 1 is now the first record again
    assert next(rows) == "ETH-永续"
    del candles[2:]
    assert list(rows) == []
    candles.append(candles[0])  # the iterator has ended: it stays ended
    assert list(rows) == []


@pytest.mark.parametrize("kind", [list, tuple])
def test_an_ended_loop_lets_its_records_go_where_a_gil_is(records, kind):
    # As the interpreter's list iterator: where a GIL is, the records go at
    # the end (a loop kept after it ends does not hold every bar); a
    # free-threaded build keeps them until the iterator goes, since another
    # thread may still be reading them.
    bars = kind(records[Candle])

    def holds(iterator):
        return any(o is bars for o in gc.get_referents(iterator))

    ours = morva_records.rows(bars, "close")
    assert holds(ours)
    list(ours)
    assert holds(ours) == FREE_THREADED
    if kind is list:
        theirs = iter(bars)
        list(theirs)
        assert holds(theirs) == FREE_THREADED


def test_rows_over_rows_as_deep_as_memory_allows():
    # rows() reads any iterable of records, rows() too (with record=): a
    # chain far deeper than the C stack is a RecursionError when stepped,
    # and goes without using a stack frame a link. 3.14 measures the C stack
    # itself, so the chain must overrun 8 MiB of a step's frames, however
    # small the compiler makes them: 250,000 links.
    chain = [iter([])]
    for _ in range(250_000):
        chain[0] = morva_records.rows(chain[0], "close", record=Candle)
    with pytest.raises(RecursionError):
        next(chain[0])
    size = threading.stack_size(1 << 20)  # a small stack, which the chain's frames overrun
    try:
        going = threading.Thread(target=chain.clear)
        going.start()
        going.join()
    finally:
        threading.stack_size(size)
    assert chain == []


def test_a_cycle_through_the_iterator_is_collected(records):
    candles = list(records[Candle])
    rows = morva_records.rows(candles, "close")
    candles.append(rows)  # the list holds the iterator, which holds the list
    kept = id(rows)
    del rows, candles
    gc.collect()
    assert all(id(o) != kept for o in gc.get_objects() if type(o) is morva_records.Rows)


def test_a_leap_second_read_warns_as_the_attribute_does(records):
    leap = records[Candle][1]
    with pytest.warns(UserWarning, match="leap-second"):
        (value,) = morva_records.rows([leap], "close_time")
    assert value == datetime(2016, 12, 31, 23, 59, 59, 500000, tzinfo=UTC)


def test_shared_values_read_the_same_through_every_path():
    t0 = datetime(2024, 1, 2, tzinfo=UTC)
    candles = morva_records.candles(
        kind=0, code="X", interval=0, open_time=[t0 + timedelta(minutes=i) for i in range(600)],
        close_time=[t0] * 600, open=[1.0] * 600, high=[float(i) for i in range(600)],
        low=[0.0] * 600, close=[2.0] * 600, volume=[1.0] * 600, amount=[1.0] * 600,
        trades=list(range(600)))
    assert [(t, h) for t, h in morva_records.rows(candles, "open_time", "high")] == \
        [(c.open_time, c.high) for c in candles]


# getter(): the same reads, one record a call.

@pytest.mark.filterwarnings("ignore:ignored leap-second")
@pytest.mark.parametrize("cls", [Pair, Candle, Order, Position], ids=lambda c: c.__name__)
def test_a_getter_reads_as_rows_reads(records, cls):
    names = [n for n in morva_records.fields(cls)
             if all(read(r, n) is not ValueError for r in records[cls])]
    both = morva_records.getter(cls, *names)
    one = morva_records.getter(cls, names[-1])
    for record, row in zip(records[cls], morva_records.rows(records[cls], *names)):
        got = both(record)
        assert all(same(a, b) for a, b in zip(got, row, strict=True))
        assert same(one(record), read(record, names[-1]))
    ms = morva_records.getter(Candle, "open_time", instants="ms")
    assert ms(records[Candle][0]) == 1700000000123


@pytest.mark.parametrize("call, error, text", [
    (lambda c: morva_records.getter(Candle, "clsoe"), AttributeError,
     "getter(): Candle has no field 'clsoe'"),
    (lambda c: morva_records.getter(Candle), TypeError, "getter() needs at least one field name"),
    (lambda c: morva_records.getter(c[0], "close"), TypeError,
     "getter() takes a morva record class, not 'Candle'"),
    (lambda c: morva_records.getter(TradeKind, "close"), TypeError,
     "getter() takes morva records, not <class 'builtins.TradeKind'>"),
    (lambda c: morva_records.getter(Candle, "close", instants="s"), ValueError,
     "getter(): instants must be 'datetime', 'ms' or 'ns', not 's'"),
    (lambda c: morva_records.getter(Candle, "close")(TradeKind.Spot), TypeError,
     "getter(): the record is 'TradeKind', not a Candle"),
    (lambda c: morva_records.getter(Candle, "close")(), TypeError,
     "a getter takes one record, by position"),
    (lambda c: morva_records.getter(Candle, "close")(record=c[0]), TypeError,
     "a getter takes one record, by position"),
])
def test_getter_misuse_is_refused(records, call, error, text):
    raises_exactly(error, text, call, records[Candle])


def test_a_getters_kept_tuple_keeps_its_values(records):
    get = morva_records.getter(Candle, "code", "trades")
    first, second = (get(c) for c in records[Candle])
    assert first == ("ETH-永续", -(2**63)) and second == ("BTC", 2**63 - 1)
