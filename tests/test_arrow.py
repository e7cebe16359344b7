"""Records in and out of Arrow columns through the Arrow PyCapsule interface:
from_arrow() reads any Arrow producer's table into records, to_arrow()
writes records as columns that pyarrow, polars, pandas and DuckDB read."""

import math
import struct
from datetime import datetime, timezone

import pytest

pa = pytest.importorskip("pyarrow")
pq = pytest.importorskip("pyarrow.parquet")

import morva_records  # noqa: E402
from morva import (  # noqa: E402
    Candle, CandleInterval, Order, Pair, Position, TradeKind, TradeSide,
)

UTC = timezone.utc
NAN_PAYLOAD = struct.unpack("<d", struct.pack("<Q", 0x7FF8000000000123))[0]
# The nanosecond timestamps: 1677-09-21T00:12:43.145224192Z to
# 2262-04-11T23:47:16.854775807Z, as (seconds, nanoseconds).
FIRST_NS, LAST_NS = (-9223372037, 145224192), (9223372036, 854775807)


@pytest.fixture
def records(record_factory):
    """Records of every class holding the values that round trips must keep
    exactly: NaN payloads, -0.0, the integer extremes, any text, instants at
    the ends of the nanosecond range."""
    f = record_factory
    return {
        Pair: [f.pair(0, "BTCUSDT", "比特币", "USDT", 0.001, -0.0, NAN_PAYLOAD),
               f.pair(1, "", "\U0001F600", "x" * 300, 5e-324, 1.7976931348623157e308, -math.inf)],
        Candle: [f.candle(1, "ETH-永续", 4, FIRST_NS, LAST_NS, 1.5, 2.5, 0.5, 2.0, 100.0, 200.0,
                          -(2**63)),
                 f.candle(0, "BTC", 0, (1700000000, 123456789), (0, 0), 0.1, 0.2, 0.3, 0.4,
                          0.5, 0.6, 2**63 - 1)],
        Order: [f.order("订单-1", 1, 1, 1, "BTC", 5, 1.0, 2.0, 0.5, 2.1, 0.01, (0, 999)),
                f.order("o", 0, 0, 0, "", 0, 0, 0, 0, 0, 0, (-86400, 1))],
        Position: [f.position(1, "BTC", 0, 3.0, 4.0, -(2**31)),
                   f.position(0, "ETH", 1, -3.0, 0.0, 2**31 - 1)],
    }


def same_records(a, b):
    return len(a) == len(b) and all(morva_records.equal(x, y) for x, y in zip(a, b))


@pytest.mark.parametrize("cls", [Pair, Candle, Order, Position], ids=lambda c: c.__name__)
def test_records_round_trip_through_pyarrow_and_parquet(tmp_path, records, cls):
    columns = morva_records.to_arrow(records[cls])
    assert len(columns) == 2 and columns.record is cls
    table = pa.table(columns)
    assert table.column_names == list(morva_records.fields(cls))
    assert same_records(morva_records.from_arrow(table, cls), records[cls])
    assert same_records(morva_records.from_arrow(table.to_batches()[0], cls), records[cls])
    path = tmp_path / "records.parquet"
    pq.write_table(table, path)
    assert same_records(morva_records.from_arrow(pq.read_table(path), cls), records[cls])
    # Batch by batch from the file: only one batch lives at a time.
    parquet = pq.ParquetFile(path)
    reader = pa.RecordBatchReader.from_batches(parquet.schema_arrow,
                                               parquet.iter_batches(batch_size=1))
    assert same_records(morva_records.from_arrow(reader, cls), records[cls])


def test_the_schema_derives_from_the_description():
    schema = pa.schema(morva_records.to_arrow([], record=Candle))
    assert [(f.name, str(f.type), f.nullable) for f in schema] == [
        ("kind", "dictionary<values=string, indices=int8, ordered=0>", False),
        ("code", "string", False),
        ("interval", "dictionary<values=string, indices=int8, ordered=0>", False),
        ("open_time", "timestamp[ns, tz=UTC]", False),
        ("close_time", "timestamp[ns, tz=UTC]", False),
        *[(name, "double", False) for name in ("open", "high", "low", "close", "volume",
                                               "amount")],
        ("trades", "int64", False),
    ]
    assert str(pa.schema(morva_records.to_arrow([], record=Position)).field("leverage").type) \
        == "int32"


def test_pandas_polars_and_duckdb_read_and_give_columns(records):
    pd = pytest.importorskip("pandas")
    candles = records[Candle][1:]
    columns = morva_records.to_arrow(candles)
    frame = pa.table(columns).to_pandas()
    assert list(frame["interval"]) == ["Min1"] and list(frame["kind"]) == ["Spot"]
    assert frame["open_time"][0] == pd.Timestamp("2023-11-14 22:13:20.123456789", tz="UTC")
    assert same_records(morva_records.from_arrow(frame, Candle), candles)

    pl = pytest.importorskip("polars")
    polars_frame = pl.DataFrame(columns)
    assert polars_frame["interval"].to_list() == ["Min1"]
    assert same_records(morva_records.from_arrow(polars_frame, Candle), candles)

    duckdb = pytest.importorskip("duckdb")
    result = duckdb.sql("select * from columns")
    assert same_records(morva_records.from_arrow(result, Candle), candles)
    assert duckdb.sql("select interval, trades from columns").fetchall() == [("Min1", 2**63 - 1)]


def test_nanoarrow_arrays_are_read():
    na = pytest.importorskip("nanoarrow")
    table = pa.table({"kind": pa.array([1], pa.int8()), "code": ["BTC"], "side": ["Short"],
                      "volume": [1.5], "price": [2.5], "leverage": pa.array([3], pa.int32())})
    (position,) = morva_records.from_arrow(na.Array(table.to_batches()[0]), Position)
    assert (position.kind, position.side, position.leverage) == (TradeKind.Future,
                                                                 TradeSide.Short, 3)


def test_constants_fill_every_row_and_other_columns_are_ignored():
    table = pa.table({
        "code": pa.array(["BTC", "BTC", "ETH"]).dictionary_encode(),
        "open_time": pa.array([0, 60, 120], pa.timestamp("s")),
        "close_time": pa.array([59_999, 119_999, 179_999], pa.timestamp("ms", tz="Asia/Tokyo")),
        **{name: [1.0, 2.0, 3.0] for name in ("open", "high", "low", "close", "volume")},
        "amount": pa.array([1, 2, 3], pa.uint8()),
        "trades": pa.array([7, 8, 9], pa.uint32()),
        "interval": ["Day1", "Day1", "Day1"],  # overridden by the constant below
        "note": ["a", "b", "c"],
    })
    candles = morva_records.from_arrow(table, Candle, kind=TradeKind.Future,
                                       interval=CandleInterval.Min1, naive_as_utc=True)
    assert [c.code for c in candles] == ["BTC", "BTC", "ETH"]
    assert all(c.kind == TradeKind.Future and c.interval == CandleInterval.Min1 for c in candles)
    assert candles[2].open_time == datetime(1970, 1, 1, 0, 2, tzinfo=UTC)
    assert candles[0].close_time == datetime(1970, 1, 1, 0, 0, 59, 999000, tzinfo=UTC)
    assert [c.amount for c in candles] == [1.0, 2.0, 3.0]
    assert [c.trades for c in candles] == [7, 8, 9]


def test_constants_take_numpy_numbers_and_keep_a_timestamps_nanoseconds():
    np = pytest.importorskip("numpy")
    pd = pytest.importorskip("pandas")
    stamp = pd.Timestamp("2024-01-02 03:04:05.123456789", tz="Asia/Tokyo")
    table = pa.table({"code": ["BTC"], "open_time": pd.Series([stamp]),
                      **{name: [1.0] for name in ("open", "high", "low", "close", "volume")}})
    (candle,) = morva_records.from_arrow(table, Candle, kind=np.int8(1), interval=np.uint64(4),
                                         close_time=stamp, amount=np.float32(1.25),
                                         trades=np.int64(7))
    assert (candle.kind, candle.interval) == (TradeKind.Future, CandleInterval.Day1)
    assert (candle.amount, candle.trades) == (1.25, 7)
    # The constant keeps what the column keeps.
    (times,) = morva_records.rows([candle], "open_time", "close_time", instants="ns")
    assert times == (stamp.value, stamp.value)


INSTANT = datetime(2024, 1, 2, 3, 4, 5, 678901, tzinfo=UTC)


@pytest.mark.parametrize(
    "field, column, expected",
    [
        # floats
        ("volume", pa.array([1.25], pa.float32()), 1.25),
        ("volume", pa.array([2**53 + 1], pa.int64()), float(2**53 + 1)),
        ("volume", pa.array([2**64 - 1], pa.uint64()), float(2**64 - 1)),
        ("volume", pa.array([-7], pa.int8()), -7.0),
        # integers, within the field's range
        ("leverage", pa.array([-(2**31)], pa.int64()), -(2**31)),
        ("leverage", pa.array([65535], pa.uint16()), 65535),
        # texts
        ("code", pa.array(["比特币"], pa.large_string()), "比特币"),
        ("code", pa.array(["a text longer than twelve bytes"], pa.string_view()),
         "a text longer than twelve bytes"),
        ("code", pa.array(["x"]).dictionary_encode(), "x"),
        ("code", pa.DictionaryArray.from_arrays(pa.array([1], pa.uint64()),
                                                pa.array(["no", "yes"], pa.large_string())),
         "yes"),
        # members: values, names, dictionary-encoded names
        ("side", pa.array([1], pa.uint8()), TradeSide.Short),
        ("side", pa.array(["Short"], pa.string_view()), TradeSide.Short),
        ("side", pa.array(["Short"]).dictionary_encode(), TradeSide.Short),
    ],
)
def test_each_column_type_converts_exactly(field, column, expected):
    columns = {"kind": pa.array([0], pa.int8()), "code": ["BTC"], "side": ["Long"],
               "volume": [1.0], "price": [2.0], "leverage": pa.array([3], pa.int32())}
    columns[field] = column
    (position,) = morva_records.from_arrow(pa.table(columns), Position)
    value = getattr(position, field)
    assert value == expected and type(value) is type(expected)


@pytest.mark.parametrize("unit, microsecond", [("s", 0), ("ms", 678000), ("us", 678901),
                                               ("ns", 678901)])
@pytest.mark.parametrize("tz", [None, "UTC", "+08:00"])
def test_timestamps_of_every_unit_and_zone_are_instants(unit, microsecond, tz):
    stamp = pa.array([INSTANT], pa.timestamp("us")).cast(pa.timestamp(unit), safe=False)
    order = pa.table({"id": ["o"], "kind": [0], "type": [0], "side": [0], "code": ["X"],
                      "status": [3], "volume": [1.0], "price": [1.0], "filled_volume": [1.0],
                      "filled_price": [1.0], "fee": [0.0],
                      "create_time": stamp.cast(pa.timestamp(unit, tz=tz))})
    (record,) = morva_records.from_arrow(order, Order, naive_as_utc=tz is None)
    assert record.create_time == INSTANT.replace(microsecond=microsecond)


def position_table(**changes):
    columns = {"kind": pa.array([0, 1], pa.int8()), "code": ["BTC", "ETH"],
               "side": ["Long", "Short"], "volume": [1.0, 2.0], "price": [2.0, 3.0],
               "leverage": pa.array([3, 4], pa.int32())}
    columns.update(changes)
    return pa.table({k: v for k, v in columns.items() if v is not None})


class Failing:
    """A stream that gives one batch, then fails with its own text."""

    def __arrow_c_stream__(self, requested_schema=None):
        table = position_table()

        def batches():
            yield table.to_batches()[0]
            raise OSError("the disk went away")

        return pa.RecordBatchReader.from_batches(table.schema, batches()).__arrow_c_stream__()


@pytest.mark.parametrize(
    "call, error, text",
    [
        (lambda: position_table(volume=pa.array([1.0, None])), ValueError,
         "Position.volume[1]: null, and records have no missing values"),
        (lambda: position_table(side=pa.array([None, "Long"])), ValueError,
         "Position.side[0]: null, and records have no missing values"),
        (lambda: position_table(leverage=pa.array([0, 2**31], pa.int64())), ValueError,
         "Position.leverage[1]: 2147483648 is outside the signed 32-bit range"),
        (lambda: position_table(kind=pa.array([0, 2], pa.int8())), ValueError,
         "Position.kind[1]: 2 is no TradeKind value"),
        (lambda: position_table(side=["Long", "Flat"]), ValueError,
         "Position.side[1]: 'Flat' is no TradeSide member"),
        (lambda: position_table(code=pa.array([1, 2])), TypeError,
         "Position.code: a column of int64 ('l') cannot be read as texts"),
        (lambda: position_table(price=pa.array([datetime(2024, 1, 1)] * 2)), TypeError,
         "Position.price: a column of timestamp[us] without a time zone ('tsu:') cannot be read "
         "as floats"),
        (lambda: position_table(leverage=None), ValueError,
         "Position: no column for the field leverage. A field that holds one value in every row "
         "can be given as a keyword instead: from_arrow(data, Position, leverage=...)."),
        (lambda: pa.table({"x": [1]}).column(0).combine_chunks(), TypeError,
         "Position: expected a table (a struct of columns), not int64 ('l')"),
        (lambda: Failing(), ValueError, "the Arrow stream failed after 2 rows: "),
    ],
)
def test_bad_data_is_refused_naming_the_field_and_the_row(call, error, text):
    with pytest.raises(error) as caught:
        morva_records.from_arrow(call(), Position)
    assert type(caught.value) is error
    assert str(caught.value).startswith(text), str(caught.value)
    if isinstance(call(), Failing):
        assert "the disk went away" in str(caught.value)  # the stream's own text


@pytest.mark.parametrize(
    "call, error, text",
    [
        (lambda: morva_records.from_arrow(position_table(), Position, leverage=2**31), ValueError,
         "Position.leverage: 2147483648 is outside the signed 32-bit range"),
        (lambda: morva_records.from_arrow(position_table(kind=None), Position,
                                          kind="Sp\ud800ot"), ValueError,
         "Position.kind: 'Sp\\ud800ot' is no TradeKind member (Spot, Future)"),
        (lambda: morva_records.to_arrow([], Position).__arrow_c_stream__(bogus=1), TypeError,
         "__arrow_c_stream__() got an unexpected keyword argument 'bogus'"),
        (lambda: morva_records.to_arrow([], Position).__arrow_c_stream__(requested_shema=None),
         TypeError, "__arrow_c_stream__() got an unexpected keyword argument 'requested_shema'"),
        (lambda: morva_records.from_arrow(position_table(), Position, note=1), TypeError,
         "from_arrow() got an unexpected keyword argument 'note': Position has no such field"),
        (lambda: morva_records.from_arrow(position_table(), TradeKind), TypeError,
         "from_arrow() takes a morva record class, not <class 'builtins.TradeKind'>"),
        (lambda: morva_records.from_arrow([1, 2], Position), TypeError,
         "from_arrow() takes Arrow data (an object with __arrow_c_stream__ or __arrow_c_array__), "
         "not 'list'"),
        (lambda: morva_records.to_arrow([]), TypeError,
         "to_arrow() cannot tell the columns of no records: give record="),
        (lambda: morva_records.to_arrow([TradeKind.Spot]), TypeError,
         "to_arrow() takes morva records, not <class 'builtins.TradeKind'>"),
        (lambda: morva_records.to_arrow(5), TypeError, "to_arrow() takes an iterable of records"),
        (lambda: morva_records.to_arrow(records=[]), TypeError,
         "to_arrow() got some positional-only arguments passed as keyword arguments: 'records'"),
        (lambda: morva_records.from_arrow(position_table()), TypeError,
         "from_arrow() missing 1 required positional argument: 'record'"),
        (lambda: morva_records.from_arrow(position_table(), Position, True), TypeError,
         "from_arrow() takes 2 positional arguments but 3 were given"),
    ],
)
def test_misuse_is_refused(call, error, text):
    with pytest.raises(error) as caught:
        call()
    assert type(caught.value) is error
    assert str(caught.value) == text


@pytest.mark.parametrize("millis, row", [(43_200_000, 0), (-1, 0), (86_400_000 + 1, 1)])
def test_a_date64_value_that_is_no_whole_day_is_refused(record_factory, millis, row):
    candle = record_factory.candle(0, "X", 0, (0, 0), (0, 0), 1, 1, 1, 1, 1, 1, 1)
    table = pa.table(morva_records.to_arrow([candle, candle]))
    days = [0, 86_400_000]
    days[row] = millis
    table = table.set_column(table.schema.get_field_index("open_time"), "open_time",
                             pa.array(days, pa.date64()))
    with pytest.raises(ValueError, match=rf"^Candle\.open_time\[{row}\]: the date64 value "
                                         rf"{millis} is no whole day"):
        morva_records.from_arrow(table, Candle)
    # Whole days still read as midnights.
    table = table.set_column(table.schema.get_field_index("open_time"), "open_time",
                             pa.array([0, 86_400_000], pa.date64()))
    assert [c.open_time for c in morva_records.from_arrow(table, Candle)] == [
        datetime(1970, 1, 1, tzinfo=timezone.utc), datetime(1970, 1, 2, tzinfo=timezone.utc)]


def test_to_arrow_refuses_mixed_classes_and_instants_beyond_nanoseconds(record_factory):
    position = record_factory.position(0, "X", 0, 1.0, 1.0, 1)
    candle = record_factory.candle(0, "X", 0, (0, 0), (0, 0), 1, 1, 1, 1, 1, 1, 1)
    with pytest.raises(TypeError, match=r"^to_arrow\(\): item 1 is 'Candle', not a Position$"):
        morva_records.to_arrow([position, candle])
    early = record_factory.order("o", 0, 0, 0, "X", 0, 0, 0, 0, 0, 0, (1500, 1, 1, 0, 0))
    with pytest.raises(ValueError, match=r"^Order\.create_time\[0\]: the instant in the year 1500 "
                                         r"lies outside the nanosecond timestamps"):
        morva_records.to_arrow([early])


def test_a_leap_second_writes_as_its_read_shows(record_factory):
    leap = record_factory.order("o", 0, 0, 0, "X", 0, 0, 0, 0, 0, 0,
                                (2016, 12, 31, 86399, 1_500_000_000))
    (stamp,) = pa.table(morva_records.to_arrow([leap])).column("create_time").to_pylist()
    assert stamp == datetime(2016, 12, 31, 23, 59, 59, 500000, tzinfo=UTC)


def test_chunked_streams_give_their_rows_in_order():
    table = pa.concat_tables([position_table(), position_table().slice(1), position_table()])
    table = table.slice(1)  # offsets inside the chunks
    positions = morva_records.from_arrow(table, Position)
    assert [p.code for p in positions] == ["ETH", "ETH", "BTC", "ETH"]
    big = pa.table({"kind": pa.array([0, 1] * 1500, pa.int8()),
                    "code": pa.array([f"c{i}" for i in range(3000)]),
                    "side": [0, 1] * 1500, "volume": [float(i) for i in range(3000)],
                    "price": [0.0] * 3000, "leverage": list(range(3000))})
    many = morva_records.from_arrow(big.slice(7), Position)
    assert [p.leverage for p in many] == list(range(7, 3000))
    assert many[-1].code == "c2999"


# Random columns for every field of a Position, of random types, with
# nulls, values out of range and random chunking: either the records equal a
# conversion done here in Python, row by row, or the call raises TypeError
# (a column type its field is not read from) or ValueError (a value).
from hypothesis import given, settings, strategies as st  # noqa: E402

INT_TYPES = {"int8": (-2**7, 2**7 - 1), "uint8": (0, 2**8 - 1), "int16": (-2**15, 2**15 - 1),
             "int32": (-2**31, 2**31 - 1), "int64": (-2**63, 2**63 - 1),
             "uint64": (0, 2**64 - 1)}
TEXT_TYPES = ["string", "large_string", "string_view", "dictionary"]
FLOAT_TYPES = ["float64", "float32"]
READ_FROM = {"member": list(INT_TYPES) + TEXT_TYPES, "text": TEXT_TYPES,
             "float": FLOAT_TYPES + list(INT_TYPES), "int32": list(INT_TYPES) + FLOAT_TYPES}


def column_of(draw, kind, rows):
    """(arrow type name, Python values with None for nulls) for a field of
    this kind: mostly of a type it is read from, sometimes of another."""
    type_name = draw(st.sampled_from(READ_FROM[kind] + ["int64", "float64", "string"]))
    if type_name in INT_TYPES:
        low, high = INT_TYPES[type_name]
        value = st.integers(max(low, -3), min(high, 5)) if kind == "member" else st.integers(low, high)
    elif type_name in TEXT_TYPES:
        value = st.sampled_from(["Spot", "Future", "Long", "Short", "Flat"]) if kind == "member" \
            else st.text(max_size=20)
    else:
        value = st.floats(width=32 if type_name == "float32" else 64)
    nulls = draw(st.booleans())
    values = draw(st.lists(st.none() | value if nulls else value, min_size=rows, max_size=rows))
    return type_name, values


def arrow_array(type_name, values):
    if type_name == "dictionary":
        return pa.array(values, pa.string()).dictionary_encode()
    return pa.array(values, getattr(pa, type_name)())


def expected_value(kind, enum, value):
    """The field's value as the conversion must give it, or ValueError."""
    if value is None:
        return ValueError
    if kind == "member":
        # By value, not by the class's dict order, which another test that
        # deletes and restores a member changes.
        members = {int(m): m for m in vars(enum).values() if isinstance(m, enum)}
        if isinstance(value, str):
            by_name = {repr(m).split(".")[1]: m for m in members.values()}
            return by_name.get(value, ValueError)
        return members.get(value, ValueError)
    if kind == "float":
        return float(value)
    if kind == "int32":
        if isinstance(value, float) and not (math.isfinite(value) and value == int(value)):
            return ValueError  # floats that are whole numbers only
        return int(value) if -2**31 <= value < 2**31 else ValueError
    return value


@given(st.data())
@settings(max_examples=2 * settings.default.max_examples, deadline=None)  # 200 natively
def test_random_columns_read_as_a_python_reference_conversion_would(data):
    rows = data.draw(st.integers(0, 12))
    fields = [("kind", "member", TradeKind), ("code", "text", None), ("side", "member", TradeSide),
              ("volume", "float", None), ("price", "float", None), ("leverage", "int32", None)]
    columns, expected, wrong_type = {}, {}, False
    for name, kind, enum in fields:
        type_name, values = column_of(data.draw, kind, rows)
        array = arrow_array(type_name, values)
        columns[name] = array
        if type_name not in READ_FROM[kind]:
            wrong_type = True
            continue
        stored = values if type_name == "dictionary" else array.to_pylist()
        expected[name] = [expected_value(kind, enum, v) for v in stored]
    table = pa.table(columns)
    cuts = sorted(data.draw(st.lists(st.integers(0, rows), max_size=3)))
    batches = [b for a, z in zip([0] + cuts, cuts + [rows]) for b in table.slice(a, z - a).to_batches()]
    stream = pa.RecordBatchReader.from_batches(table.schema, batches)
    if wrong_type or any(v is ValueError for values in expected.values() for v in values):
        with pytest.raises(TypeError if wrong_type else ValueError):
            morva_records.from_arrow(stream, Position)
        return
    positions = morva_records.from_arrow(stream, Position)
    assert len(positions) == rows
    for name, _, _ in fields:
        for position, value in zip(positions, expected[name]):
            got = getattr(position, name)
            assert got == value or (isinstance(value, float) and math.isnan(value) and
                                    math.isnan(got)), name
