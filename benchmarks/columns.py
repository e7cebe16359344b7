"""A million candles through Arrow columns, both ways, beside the floor and the
peers; run by run.py (the group "columns") or on its own:

    python benchmarks/columns.py

Each group's cases take turns in one process, five rounds, and each keeps
its median; a round's result is dropped before the next case runs. The
data: 1,000,000 one-minute candles of one symbol in a pyarrow Table (times
timestamp[ns, UTC], `code` dictionary-encoded, `kind` and `interval` given as
constants), and the same in a Parquet file.

- Arrow table -> candles: morva_records.from_arrow beside the floor (a native
  loop making the same candles from plain C arrays through the record API)
  and msgspec Structs built with map(cls, *columns) from ready Python lists.
- Parquet file -> candles, end to end: from_arrow over the file's batches
  beside msgspec Structs with integer-nanosecond times, the fastest peer path.
- Peak memory of that ingestion, as a multiple of the memory its result holds:
  each in a fresh process, from the peak resident set (reset through
  /proc/self/clear_refs) and the resident set once the rest is freed.
- Other forms of the same columns: times as RFC 3339 text beside timestamps,
  and many one-row batches sharing one dictionary beside plain text.
- Candles -> pyarrow.table(...), all twelve columns, beside
  [c.close for c in candles], one column, and the floor (a native loop that
  copies every stored value into plain C arrays).
"""

from __future__ import annotations

import gc
import statistics
import subprocess
import sys
import tempfile
import time
from collections.abc import Callable
from pathlib import Path

ROWS = 1_000_000
ROUNDS = 5
FIELDS = ("open", "high", "low", "close", "volume", "amount")
# Goals: morva's time over the floor's or the peer's, and peak over held memory.
GOALS = {
    ("ingest", "floor"): 1.3, ("ingest", "msgspec"): 0.5, ("parquet", "msgspec"): 0.4,
    ("memory", "held"): 1.25, ("export", "one column"): 0.5,
}


def missing() -> str | None:
    """The first module these benchmarks need that is not installed."""
    import importlib.util

    for name in ("numpy", "pyarrow", "msgspec"):
        if importlib.util.find_spec(name) is None:
            return name
    return None


def make_table(rows: int = ROWS):
    import numpy as np
    import pyarrow as pa

    rng = np.random.default_rng(7)
    close = np.round(37000.0 * np.cumprod(1 + rng.normal(0, 0.002, rows)), 2)
    open_ = np.concatenate([[37000.0], close[:-1]])
    start = np.datetime64("2024-01-01T00:00:00", "ns").astype(np.int64)
    minutes = start + np.arange(rows, dtype=np.int64) * 60_000_000_000
    stamp = pa.timestamp("ns", tz="UTC")
    return pa.table({
        "code": pa.array(["BTCUSDT"] * rows).dictionary_encode(),
        "open_time": pa.array(minutes, stamp),
        "close_time": pa.array(minutes + 59_999_000_000, stamp),
        "open": open_, "high": np.maximum(open_, close), "low": np.minimum(open_, close),
        "close": close, "volume": np.round(rng.uniform(0.1, 5, rows), 4),
        "amount": np.round(close * 2, 2), "trades": rng.integers(1, 500, rows),
    })


def msgspec_candle():
    """DataCandle's fields as a msgspec Struct; gc=False, the fastest form, for
    structs that cannot hold cycles."""
    import dataclasses

    import msgspec
    from peers import DataCandle

    return msgspec.defstruct("MsCandle", [(f.name, f.type) for f in dataclasses.fields(DataCandle)],
                             frozen=True, gc=False)


def ingest_cases(table) -> dict[str, Callable[[], object]]:
    import itertools

    import morva_floor
    import morva_records
    import morva
    from morva import CandleInterval, TradeKind

    Candle, kind, interval = morva.Candle, TradeKind.Spot, CandleInterval.Min1
    buffers = [table.column(n).chunk(0).buffers()[1]
               for n in ("open_time", "close_time", *FIELDS, "trades")]
    # Ready Python lists: what msgspec is given.
    lists = [table.column(n).to_pylist() for n in ("open_time", "close_time", *FIELDS, "trades")]
    codes = table.column("code").to_pylist()
    MsCandle = msgspec_candle()
    return {
        "floor": lambda: morva_floor.candles_from_arrays(int(kind), "BTCUSDT", int(interval),
                                                         *buffers),
        "msgspec": lambda: list(map(MsCandle, itertools.repeat(int(kind)), codes,
                                    itertools.repeat(int(interval)), *lists)),
        "morva": lambda: morva_records.from_arrow(table, Candle, kind=kind, interval=interval),
    }


def form_cases(table) -> dict[str, Callable[[], object]]:
    """The same candles with their times as RFC 3339 text instead of
    timestamps; and 16,384 one-row batches whose code column is dictionary
    encoded over one shared 16,384-entry dictionary, beside the same batches
    with plain text codes (as pyarrow slices and polars chunks give them)."""
    import pyarrow as pa
    import pyarrow.compute as pc

    import morva_records
    import morva
    from morva import CandleInterval, TradeKind

    constants = {"kind": TradeKind.Spot, "interval": CandleInterval.Min1}
    texts = table
    for name in ("open_time", "close_time"):
        at = texts.schema.get_field_index(name)
        texts = texts.set_column(at, name, pc.strftime(texts.column(name), "%Y-%m-%dT%H:%M:%SZ"))
    few = table.slice(0, 16_384)
    codes = pa.array([f"C{n}" for n in range(few.num_rows)])
    plain = few.set_column(few.schema.get_field_index("code"), "code", codes)
    coded = few.set_column(few.schema.get_field_index("code"), "code", codes.dictionary_encode())

    def one_row_batches(source):
        return pa.RecordBatchReader.from_batches(source.schema, source.to_batches(max_chunksize=1))

    return {
        "timestamps": lambda: morva_records.from_arrow(table, morva.Candle, **constants),
        "text times": lambda: morva_records.from_arrow(texts, morva.Candle, **constants),
        "plain codes": lambda: morva_records.from_arrow(one_row_batches(plain), morva.Candle,
                                                        **constants),
        "dictionary": lambda: morva_records.from_arrow(one_row_batches(coded), morva.Candle,
                                                       **constants),
    }


def read_parquet_morva(path: str):
    import pyarrow as pa
    import pyarrow.parquet as pq

    import morva_records
    import morva
    from morva import CandleInterval, TradeKind

    # Row group by row group: each is freed once its candles exist, so the
    # file is never in memory whole.
    file = pq.ParquetFile(path)

    def batches():
        for group in range(file.num_row_groups):
            yield from file.read_row_group(group).to_batches()

    return morva_records.from_arrow(pa.RecordBatchReader.from_batches(file.schema_arrow, batches()),
                                    morva.Candle, kind=TradeKind.Spot, interval=CandleInterval.Min1)


def read_parquet_msgspec(path: str):
    import pyarrow as pa
    import pyarrow.parquet as pq

    table = pq.read_table(path)
    ints = [table.column(n).cast(pa.int64()).to_numpy().tolist() for n in ("open_time", "close_time")]
    floats = [table.column(n).to_numpy().tolist() for n in FIELDS]
    codes = table.column("code").to_numpy().tolist()  # far faster than to_pylist()
    trades = table.column("trades").to_numpy().tolist()
    del table
    MsCandle = msgspec_candle()
    import itertools

    return list(map(MsCandle, itertools.repeat(0), codes, itertools.repeat(0), *ints, *floats,
                    trades))


def export_cases(candles: list) -> dict[str, Callable[[], object]]:
    import morva_floor
    import pyarrow as pa

    import morva_records

    return {
        "one column": lambda: [c.close for c in candles],
        "floor": lambda: morva_floor.candles_to_arrays(candles),
        "morva": lambda: pa.table(morva_records.to_arrow(candles)),
    }


def time_group(cases: dict[str, Callable[[], object]]) -> dict[str, float]:
    times: dict[str, list[float]] = {name: [] for name in cases}
    for _ in range(ROUNDS):
        for name, run in cases.items():
            gc.collect()
            started = time.perf_counter()
            result = run()
            times[name].append(time.perf_counter() - started)
            del result
    return {name: statistics.median(t) for name, t in times.items()}


MEMORY_PROGRAM = """
import gc, sys
sys.path.insert(0, {here!r})
import pyarrow as pa, pyarrow.parquet as pq, morva_records, columns
def rss(field):
    for line in open("/proc/self/status"):
        if line.startswith(field):
            return int(line.split()[1]) * 1024
columns.read_parquet_morva({path!r})[:1]  # every import and first use, before the baseline
gc.collect()
pa.default_memory_pool().release_unused()
base = rss("VmRSS:")
with open("/proc/self/clear_refs", "w") as f:
    f.write("5")  # the peak resident set starts again from here
candles = columns.read_parquet_morva({path!r})
peak = rss("VmHWM:")
gc.collect()
pa.default_memory_pool().release_unused()
print(peak - base, rss("VmRSS:") - base)
"""


def measure_memory(path: str) -> tuple[float, float]:
    """Peak and held bytes per candle of the Parquet ingestion, in a fresh process."""
    program = MEMORY_PROGRAM.format(here=str(Path(__file__).parent), path=path)
    done = subprocess.run([sys.executable, "-c", program], check=True, capture_output=True,
                          text=True)
    peak, held = (int(v) for v in done.stdout.split())
    return peak / ROWS, held / ROWS


def ratio_line(label: str, ratio: float, goal: float | None) -> str:
    verdict = "" if goal is None else f" (goal <= {goal}: {'met' if ratio <= goal else 'NOT met'})"
    return f"        {label}: {ratio:.3f}{verdict}"


def run() -> None:
    import pyarrow.parquet as pq

    from cases import FLOOR_BUILD

    sys.path.insert(0, str(FLOOR_BUILD))  # morva_floor

    print(f"\n[columns: {ROWS:,} candles through Arrow; median of {ROUNDS} rounds]")
    table = make_table()
    with tempfile.TemporaryDirectory() as folder:
        path = str(Path(folder) / "candles.parquet")
        pq.write_table(table, path, row_group_size=65_536)
        groups = [
            ("ingest", "Arrow table -> list of candles", ingest_cases(table)),
            ("parquet", "Parquet file -> list of candles, end to end",
             {"msgspec": lambda: read_parquet_msgspec(path),
              "morva": lambda: read_parquet_morva(path)}),
        ]
        for key, title, cases in groups:
            times = time_group(cases)
            print(f"  {title}")
            for name, seconds in times.items():
                print(f"    {name:12} {seconds * 1e3:9.1f} ms")
            for name in times:
                if name != "morva":
                    print(ratio_line(f"time vs {name}", times["morva"] / times[name],
                                     GOALS.get((key, name))))
        times = time_group(form_cases(table))
        print("  other forms of the same columns")
        for name, seconds in times.items():
            print(f"    {name:12} {seconds * 1e3:9.1f} ms")
        print(ratio_line("text times vs timestamps", times["text times"] / times["timestamps"],
                         None))
        print(f"        text times: {(times['text times'] - times['timestamps']) / (2 * ROWS) * 1e9:.0f}"
              " ns a text beyond a timestamp")
        print(ratio_line("16,384 one-row batches, dictionary vs plain text",
                         times["dictionary"] / times["plain codes"], None))
        peak, held = measure_memory(path)
        print(f"  peak memory of the Parquet ingestion: {peak:.0f} B/candle; held by the "
              f"result: {held:.0f} B/candle")
        print(ratio_line("peak vs held", peak / held, GOALS[("memory", "held")]))
    import morva_records
    import morva
    from morva import CandleInterval, TradeKind

    candles = morva_records.from_arrow(table, morva.Candle, kind=TradeKind.Spot,
                                       interval=CandleInterval.Min1)
    del table
    times = time_group(export_cases(candles))
    print("  list of candles -> pyarrow.table(...), all columns")
    for name, seconds in times.items():
        print(f"    {name:12} {seconds * 1e3:9.1f} ms")
    for name in ("one column", "floor"):
        print(ratio_line(f"time vs {name}", times["morva"] / times[name],
                         GOALS.get(("export", name))))


if __name__ == "__main__":
    sys.path.insert(0, str(Path(__file__).resolve().parent))
    from cases import build_floor

    build_floor()
    run()
