"""Arrow C data interface structs built by hand with ctypes, as any producer
(a user's own ctypes or Rust code, a library of tomorrow) may hand them
over, so that tests can break one field at a time and see what from_arrow()
does with it.

`position_table(code=...)` builds a valid two-row table of Position columns;
its structs are plain ctypes objects that a test may change before handing
the table over as an array (`.array()`) or as a stream (`.stream()`)."""

from __future__ import annotations

import ctypes
import struct
from ctypes import (CFUNCTYPE, POINTER, Structure, addressof, c_char_p, c_int, c_int8,
                    c_int32, c_int64, c_uint8, c_void_p, c_double, pointer, sizeof)


class ArrowSchema(Structure):
    pass


class ArrowArray(Structure):
    pass


class ArrowArrayStream(Structure):
    pass


SchemaRelease = CFUNCTYPE(None, POINTER(ArrowSchema))
ArrayRelease = CFUNCTYPE(None, POINTER(ArrowArray))
ArrowSchema._fields_ = [
    ("format", c_char_p), ("name", c_char_p), ("metadata", c_char_p), ("flags", c_int64),
    ("n_children", c_int64), ("children", POINTER(POINTER(ArrowSchema))),
    ("dictionary", POINTER(ArrowSchema)), ("release", SchemaRelease), ("private_data", c_void_p),
]
ArrowArray._fields_ = [
    ("length", c_int64), ("null_count", c_int64), ("offset", c_int64), ("n_buffers", c_int64),
    ("n_children", c_int64), ("buffers", POINTER(c_void_p)),
    ("children", POINTER(POINTER(ArrowArray))), ("dictionary", POINTER(ArrowArray)),
    ("release", ArrayRelease), ("private_data", c_void_p),
]
GetSchema = CFUNCTYPE(c_int, POINTER(ArrowArrayStream), POINTER(ArrowSchema))
GetNext = CFUNCTYPE(c_int, POINTER(ArrowArrayStream), POINTER(ArrowArray))
GetLastError = CFUNCTYPE(c_void_p, POINTER(ArrowArrayStream))
StreamRelease = CFUNCTYPE(None, POINTER(ArrowArrayStream))
ArrowArrayStream._fields_ = [
    ("get_schema", GetSchema), ("get_next", GetNext), ("get_last_error", GetLastError),
    ("release", StreamRelease), ("private_data", c_void_p),
]


@SchemaRelease
def release_schema(schema):
    schema.contents.release = SchemaRelease()


@ArrayRelease
def release_array(array):
    array.contents.release = ArrayRelease()


@StreamRelease
def release_stream(stream):
    stream.contents.release = StreamRelease()


_new_capsule = ctypes.pythonapi.PyCapsule_New
_new_capsule.restype = ctypes.py_object
_new_capsule.argtypes = [c_void_p, c_char_p, c_void_p]


def capsule(struct, name: bytes):
    """A capsule of a copy of `struct`; the copy lives as long as the
    capsule's holder keeps it (the consumer moves it out and releases it)."""
    copy = type(struct).from_buffer_copy(struct)
    kept_name = ctypes.create_string_buffer(name)  # the capsule keeps only the pointer
    _KEEP.extend((copy, kept_name))
    return _new_capsule(addressof(copy), ctypes.cast(kept_name, c_char_p), None)


_KEEP: list = []  # what capsules point into, for the life of the test run


def _buffers(*arrays) -> ctypes.Array:
    _KEEP.extend(arrays)
    return (c_void_p * len(arrays))(*[None if a is None else addressof(a) for a in arrays])


class Column:
    """One column's schema and array, and the buffers they point into."""

    def __init__(self, name: bytes, format: bytes, length: int, buffers: list, dictionary=None):
        self.schema = ArrowSchema(format=format, name=name, flags=2, release=release_schema)
        self.buffers = _buffers(*buffers)
        self.array = ArrowArray(length=length, null_count=0, offset=0, n_buffers=len(buffers),
                                buffers=ctypes.cast(self.buffers, POINTER(c_void_p)),
                                release=release_array)
        if dictionary is not None:
            self.dictionary = dictionary
            self.schema.dictionary = pointer(dictionary.schema)
            self.array.dictionary = pointer(dictionary.array)


def utf8(texts: list[bytes], name: bytes = b"") -> Column:
    offsets = (c_int32 * (len(texts) + 1))(0)
    for i, text in enumerate(texts):
        offsets[i + 1] = offsets[i] + len(text)
    data = ctypes.create_string_buffer(b"".join(texts) or b"\0")
    return Column(name, b"u", len(texts), [None, offsets, data])


def view(texts: list[bytes], name: bytes) -> Column:
    """utf8_view: texts of 12 bytes or fewer inline, longer ones in one data
    buffer."""
    views, data = b"", b""
    for text in texts:
        if len(text) <= 12:
            views += struct.pack("<i12s", len(text), text)
        else:
            views += struct.pack("<i4sii", len(text), text[:4], 0, len(data))
            data += text
    return Column(name, b"vu", len(texts), [None, ctypes.create_string_buffer(views, len(views)),
                                            ctypes.create_string_buffer(data or b"\0"),
                                            (c_int64 * 1)(len(data))])


class Table:
    """A struct of columns: its schema and its one batch."""

    def __init__(self, columns: list[Column], length: int):
        self.columns = columns
        self.schema_children = (POINTER(ArrowSchema) * len(columns))(
            *[pointer(c.schema) for c in columns])
        self.array_children = (POINTER(ArrowArray) * len(columns))(
            *[pointer(c.array) for c in columns])
        self.schema = ArrowSchema(format=b"+s", name=b"", n_children=len(columns),
                                  children=ctypes.cast(self.schema_children,
                                                       POINTER(POINTER(ArrowSchema))),
                                  release=release_schema)
        self.struct_buffers = _buffers(None)
        self.batch = ArrowArray(length=length, null_count=0, offset=0, n_buffers=1,
                                n_children=len(columns),
                                buffers=ctypes.cast(self.struct_buffers, POINTER(c_void_p)),
                                children=ctypes.cast(self.array_children,
                                                     POINTER(POINTER(ArrowArray))),
                                release=release_array)
        self.last_error = b"the producer failed"
        self.schema_code = 0   # get_schema's return value
        self.fill_schema = True
        self.next_code = 0     # get_next's return value for the first batch

    def column(self, name: str) -> Column:
        return next(c for c in self.columns if c.schema.name == name.encode())

    def array(self) -> "Producer":
        return Producer(array=(capsule(self.schema, b"arrow_schema"),
                               capsule(self.batch, b"arrow_array")))

    def stream(self) -> "Producer":
        """A stream of the one batch, then its end."""
        table = self
        given = []

        @GetSchema
        def get_schema(_stream, out):
            if table.fill_schema:
                ctypes.memmove(out, addressof(table.schema), sizeof(ArrowSchema))
            return table.schema_code

        @GetNext
        def get_next(_stream, out):
            if given:
                out.contents.release = ArrayRelease()
                return 0
            given.append(True)
            if table.next_code:
                return table.next_code
            ctypes.memmove(out, addressof(table.batch), sizeof(ArrowArray))
            return 0

        error_text = ctypes.create_string_buffer(self.last_error)

        @GetLastError
        def get_last_error(_stream):
            return addressof(error_text)

        callbacks = (get_schema, get_next, get_last_error, error_text)
        _KEEP.append(callbacks)
        stream = ArrowArrayStream(get_schema=get_schema, get_next=get_next,
                                  get_last_error=get_last_error, release=release_stream)
        return Producer(stream=capsule(stream, b"arrow_array_stream"))


class Producer:
    """Arrow data through the PyCapsule interface, given once."""

    def __init__(self, array=None, stream=None):
        self._array, self._stream = array, stream

    def __getattr__(self, name):
        if name == "__arrow_c_array__" and self._array is not None:
            return lambda requested_schema=None: self._array
        if name == "__arrow_c_stream__" and self._stream is not None:
            return lambda requested_schema=None: self._stream
        raise AttributeError(name)


def position_table(code: str = "utf8") -> Table:
    """Two Positions: kind int8, code as utf8, a dictionary or a utf8_view
    (`code`), side uint8, volume and price float64, leverage int32."""
    if code == "utf8":
        code_column = utf8([b"BTC", b"ETH"])
    elif code == "dictionary":
        entries = utf8([b"BTCUSDT-PERPETUAL", b"ETH"])
        code_column = Column(b"", b"c", 2, [None, (c_int8 * 2)(0, 1)], dictionary=entries)
    else:
        code_column = view([b"BTCUSDT-PERPETUAL-SWAP", b"ETH"], b"")
    code_column.schema.name = b"code"
    columns = [
        Column(b"kind", b"c", 2, [None, (c_int8 * 2)(0, 1)]),
        code_column,
        Column(b"side", b"C", 2, [None, (c_uint8 * 2)(0, 1)]),
        Column(b"volume", b"g", 2, [None, (c_double * 2)(1.5, 2.5)]),
        Column(b"price", b"g", 2, [None, (c_double * 2)(10.0, 20.0)]),
        Column(b"leverage", b"i", 2, [None, (c_int32 * 2)(3, 4)]),
    ]
    return Table(columns, 2)
