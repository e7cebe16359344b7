"""What a wrong Arrow producer gets from from_arrow(): an exception that
names what is wrong, never a crash, a read out of bounds or wrong data. The
structs are built by hand (tests/arrow_structs.py) and broken one field at a
time."""

import ctypes
from ctypes import POINTER, c_int32, c_void_p

import pytest

import morva_records
from morva import Position, TradeKind

from arrow_structs import ArrowArray, ArrowSchema, capsule, position_table


def test_the_hand_built_tables_are_valid():
    for code in ("utf8", "dictionary", "view"):
        for give in ("array", "stream"):
            positions = morva_records.from_arrow(getattr(position_table(code), give)(), Position)
            assert [p.kind for p in positions] == [TradeKind.Spot, TradeKind.Future]
            assert positions[1].code == "ETH" and positions[1].leverage == 4
            assert positions[0].code.startswith("BTC")


def set_buffer(column, index, value):
    column.buffers[index] = value


def break_offsets(table):
    offsets = (c_int32 * 3)(0, 4, 2)  # the second text ends before it starts
    set_buffer(table.column("code"), 1, ctypes.addressof(offsets))
    table.keep = offsets


def view_field(table, byte, value):
    """Writes an int32 into the first (out-of-line) view of the code column."""
    views = table.column("code").buffers[1]
    ctypes.memmove(views + byte, ctypes.byref(c_int32(value)), 4)


def no_buffers(column):
    column.array.buffers = POINTER(c_void_p)()


def null_children(target):
    target.children = type(target.children)()


BATCH = "Position: the batch is malformed"
CODE = "Position.code: the column's array is malformed"
CODE_AT_0 = "Position.code[0]: the column's array is malformed"
DICTIONARY = "Position.code: the column's dictionary is malformed"

# (the table's code column, how it breaks, how it is given, the exception,
# the start of its text)
CASES = [
    # Lengths and offsets, checked before anything is allocated or read.
    ("utf8", lambda t: setattr(t.batch, "length", -1), "array", TypeError, BATCH),
    ("utf8", lambda t: setattr(t.batch, "length", 2**40), "array", TypeError, BATCH),
    ("utf8", lambda t: setattr(t.batch, "length", 2**61), "stream", TypeError, BATCH),
    ("utf8", lambda t: setattr(t.batch, "offset", 2**63 - 1), "array", TypeError, BATCH),
    ("utf8", lambda t: setattr(t.column("code").array, "offset", 2**60), "array", TypeError, CODE),
    ("utf8", lambda t: setattr(t.column("volume").array, "length", 1), "array", TypeError,
     "Position.volume: the column's array is malformed"),
    ("dictionary", lambda t: setattr(t.column("code").dictionary.array, "length", 2**40), "array",
     TypeError, DICTIONARY),
    ("dictionary", lambda t: setattr(t.column("code").dictionary.array, "offset", -1), "array",
     TypeError, DICTIONARY),
    # Buffers and pointers that are NULL.
    ("utf8", lambda t: set_buffer(t.column("code"), 2, None), "array", TypeError, CODE),
    ("dictionary", lambda t: set_buffer(t.column("code").dictionary, 1, None), "array", TypeError,
     DICTIONARY),
    ("utf8", lambda t: no_buffers(t.column("price")), "array", TypeError,
     "Position.price: the column's array is malformed"),
    ("utf8", lambda t: setattr(t.column("leverage").array, "n_buffers", 1), "stream", TypeError,
     "Position.leverage: the column's array is malformed"),
    ("utf8", lambda t: null_children(t.batch), "array", TypeError, BATCH),
    ("utf8", lambda t: null_children(t.schema), "stream", TypeError,
     "Position: the table's schema is malformed"),
    ("dictionary", lambda t: setattr(t.column("code").dictionary.schema, "format", None), "array",
     TypeError, "Position.code: the column's schema is malformed"),
    ("utf8", lambda t: setattr(t.column("code").schema, "format", None), "array", TypeError,
     "Position.code: the column's schema is malformed"),
    # Offsets and views, checked as they are read.
    ("utf8", break_offsets, "array", TypeError, "Position.code"),
    ("view", lambda t: view_field(t, 8, 5), "array", TypeError, CODE_AT_0),   # buffer 5 of 1
    ("view", lambda t: view_field(t, 12, 10), "stream", TypeError, CODE_AT_0),  # past its end
    ("view", lambda t: view_field(t, 0, -7), "array", TypeError, CODE_AT_0),  # a negative size
    ("view", lambda t: setattr(t.column("code").array, "n_buffers", 3), "array", TypeError,
     CODE_AT_0),  # no data buffer at all: the sizes buffer would be read as text
    # Texts from the producer that are not UTF-8 show escaped.
    ("utf8", lambda t: setattr(t.column("code").schema, "format", b"\xff"), "array", TypeError,
     "Position.code: a column of an unknown type ('\\xff')"),
    ("utf8", lambda t: setattr(t.schema, "format", b"+\xfe"), "stream", TypeError,
     "Position: expected a table (a struct of columns), not an unknown type ('+\\xfe')"),
    ("utf8", lambda t: (setattr(t, "last_error", b"disk \xff gone"),
                        setattr(t, "next_code", 5)), "stream", ValueError,
     "the Arrow stream failed after 0 rows: disk \\xff gone"),
    # A stream that says it gave a schema but did not.
    ("utf8", lambda t: setattr(t, "fill_schema", False), "stream", ValueError,
     "from_arrow(): the data's Arrow stream gave no schema"),
    ("utf8", lambda t: setattr(t.schema, "release", type(t.schema.release)()), "stream",
     ValueError, "from_arrow(): the data's Arrow stream gave no schema"),
]


@pytest.mark.parametrize("code, breaking, give, error, text", CASES)
def test_a_wrong_producer_gets_an_exception(code, breaking, give, error, text):
    table = position_table(code)
    breaking(table)
    producer = table.array() if give == "array" else table.stream()
    with pytest.raises(error) as caught:
        morva_records.from_arrow(producer, Position)
    assert type(caught.value) is error
    assert str(caught.value).startswith(text), str(caught.value)


class Returns:
    """An object whose __arrow_c_stream__ or __arrow_c_array__ returns
    `value`."""

    def __init__(self, method, value):
        self.method, self.value = method, value

    def __getattr__(self, name):
        if name == self.method:
            return lambda requested_schema=None: self.value
        raise AttributeError(name)


@pytest.mark.parametrize("returned, shown", [
    (42, "'int'"),
    (capsule(ArrowSchema(), b"arrow_schema"), "a PyCapsule named 'arrow_schema'"),
])
def test_a_producer_method_that_returns_no_capsule_is_named(returned, shown):
    with pytest.raises(TypeError) as caught:
        morva_records.from_arrow(Returns("__arrow_c_stream__", returned), Position)
    assert str(caught.value) == (
        f"from_arrow(): the data's __arrow_c_stream__() gave {shown}, not a PyCapsule named "
        "'arrow_array_stream'")
    array = capsule(ArrowArray(), b"arrow_array")
    with pytest.raises(TypeError, match=r"__arrow_c_array__\(\) gave 'int', not a PyCapsule "
                                        r"named 'arrow_schema'"):
        morva_records.from_arrow(Returns("__arrow_c_array__", (42, array)), Position)
