"""morva_records: morva's records beyond the module itself.

- Make records from Python: `pair`, `candle`, `order`, `position`, each with
  every field as a required keyword argument, and `candles` for many candles
  from equal-length sequences.
- Restore pickled members and records: `unpickle_member` and
  `unpickle_pair` / `unpickle_candle` / `unpickle_order` /
  `unpickle_position` are the names that pickles of morva values hold. Once
  `morva` is imported, pickle, copy and deepcopy handle every member and
  record.
- Work with records as with dataclasses: `fields`, `asdict`, `astuple`,
  `replace`, and `equal` for their stored values.
- Move records in and out of Arrow columns (pyarrow, polars, pandas, DuckDB,
  Parquet): `from_arrow(data, Candle, kind=..., ...)` and `to_arrow(records)`,
  which gives a `RecordColumns`.
- Read many fields of each record in one step, for strategy loops:
  `for t, c in rows(candles, "open_time", "close"): ...`, and `getter` for a
  record handed over singly.
- Build native engines against morva's record API:
  `cmake -Dmorva_DIR="$(python -m morva_records --cmake-dir)"`, or
  `get_include()` for the include directory. `RECORD_LAYOUT_VERSION` is the
  version of the record layouts this morva was built with, which the record
  API checks before a native module makes its first record.
"""

import os

from morva_records._native import (
    RECORD_LAYOUT_VERSION,
    Getter,
    RecordColumns,
    Rows,
    asdict,
    astuple,
    candle,
    candles,
    equal,
    fields,
    from_arrow,
    getter,
    order,
    pair,
    position,
    replace,
    rows,
    to_arrow,
    unpickle_candle,
    unpickle_member,
    unpickle_order,
    unpickle_pair,
    unpickle_position,
)

__all__ = [
    "Getter",
    "RECORD_LAYOUT_VERSION",
    "RecordColumns",
    "Rows",
    "asdict",
    "astuple",
    "candle",
    "candles",
    "equal",
    "fields",
    "from_arrow",
    "get_cmake_dir",
    "get_include",
    "getter",
    "order",
    "pair",
    "position",
    "replace",
    "rows",
    "to_arrow",
    "unpickle_candle",
    "unpickle_member",
    "unpickle_order",
    "unpickle_pair",
    "unpickle_position",
]

_HERE = os.path.dirname(os.path.abspath(__file__))


def get_include() -> str:
    """The include directory of morva's record API (it holds morva/record_api.h)."""
    return os.path.join(_HERE, "include")


def get_cmake_dir() -> str:
    """The folder of morva's CMake package, for -Dmorva_DIR."""
    return os.path.join(_HERE, "cmake")
