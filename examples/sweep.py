"""A parameter sweep of a tiny moving-average strategy, run in worker processes:
first in a local process pool, then on a Dask cluster of worker processes.
Candles travel to the workers and orders come back, pickled by morva.
Then the same strategy over a Parquet dataset of several symbols: Dask reads
one partition per symbol, each worker builds its candles from the partition's
Arrow columns, and the orders come back as Arrow columns that make one
pandas DataFrame.

    python examples/sweep.py          # the tour runs it (scripts/tour.sh)

Each sweep prints the same table: the orders each (fast, slow) pair of
windows placed. The cluster is a LocalCluster on loopback, started and closed
here.
"""

from __future__ import annotations

import logging
import math
import multiprocessing
import random
import tempfile
import time
from concurrent.futures import ProcessPoolExecutor
from datetime import datetime, timedelta, timezone
from pathlib import Path

import morva
import morva_records
from morva import Candle, CandleInterval, Order, OrderStatus, TradeKind, TradeSide, TradeType

WINDOWS = [(3, 8), (5, 13), (8, 21), (13, 34)]
SYMBOLS = ["BTCUSDT", "ETHUSDT", "SOLUSDT"]

# Functions sent to Dask travel by value, with the globals they use. Members
# and records pickle anywhere; morva's classes pickle only by name, and as
# `builtins.<Name>` they have none that another process can look up. So the
# strategy uses members, not the classes that hold them.
MARKET, FILLED = TradeType.Market, OrderStatus.Filled
LONG, SHORT = TradeSide.Long, TradeSide.Short
SPOT, MINUTE = TradeKind.Spot, CandleInterval.Min1


def generate_candles(count: int = 2_000, seed: int = 7, code: str = "BTCUSDT") -> list[Candle]:
    """Minute bars of a random walk, made in one call from columns."""
    rng = random.Random(seed)
    start = datetime(2024, 1, 2, tzinfo=timezone.utc)
    opens, closes = [], []
    price = 37000.0
    for _ in range(count):
        opens.append(price)
        price = round(price * math.exp(rng.gauss(0, 0.002)), 2)
        closes.append(price)
    times = [start + timedelta(minutes=i) for i in range(count)]
    return morva_records.candles(
        kind=TradeKind.Spot, code=code, interval=CandleInterval.Min1,
        open_time=times, close_time=[t + timedelta(seconds=59, milliseconds=999) for t in times],
        open=opens, high=[max(o, c) for o, c in zip(opens, closes)],
        low=[min(o, c) for o, c in zip(opens, closes)], close=closes,
        volume=[1.0] * count, amount=closes, trades=[1] * count,
    )


def run_strategy(candles: list[Candle], fast: int, slow: int) -> list[Order]:
    """Goes long when the fast average of closes crosses above the slow one,
    short when it crosses below; each signal is one filled market order."""
    closes = [candle.close for candle in candles]
    orders = []
    above = None
    for i in range(slow, len(candles) + 1):
        now_above = sum(closes[i - fast:i]) / fast > sum(closes[i - slow:i]) / slow
        if above is not None and now_above != above:
            bar = candles[i - 1]
            orders.append(morva_records.order(
                id=f"{fast}/{slow}/{i - 1}", kind=bar.kind, type=MARKET,
                side=LONG if now_above else SHORT, code=bar.code, status=FILLED, volume=1.0, price=bar.close, filled_volume=1.0,
                filled_price=bar.close, fee=round(bar.close * 0.001, 8),
                create_time=bar.close_time,
            ))
        above = now_above
    return orders


def sweep_in_pool(candles: list[Candle]) -> list[list[Order]]:
    context = multiprocessing.get_context("spawn")
    with ProcessPoolExecutor(max_workers=2, mp_context=context) as pool:
        futures = [pool.submit(run_strategy, candles, fast, slow) for fast, slow in WINDOWS]
        return [future.result() for future in futures]


def sweep_on_dask(candles: list[Candle]) -> list[list[Order]]:
    from distributed import Client, LocalCluster

    # Worker processes on loopback; the workers' shutdown chatter stays quiet.
    with LocalCluster(n_workers=2, threads_per_worker=1, processes=True, host="127.0.0.1",
                      dashboard_address=None, silence_logs=logging.CRITICAL) as cluster, \
            Client(cluster) as client:
        shared = client.scatter(candles, broadcast=True)
        futures = [client.submit(run_strategy, shared, fast, slow) for fast, slow in WINDOWS]
        return client.gather(futures)


def write_dataset(root: Path, count: int = 2_000) -> list[Path]:
    """One Parquet file of minute candles per symbol, as a data vendor would
    deliver them: kind and interval are the dataset's, not columns."""
    import pyarrow.parquet as pq

    paths = []
    for n, symbol in enumerate(SYMBOLS):
        columns = morva_records.to_arrow(generate_candles(count, seed=7 + n, code=symbol))
        path = root / f"{symbol}.parquet"
        pq.write_table(pa_table(columns).drop_columns(["kind", "interval"]), path)
        paths.append(path)
    return paths


def pa_table(data):
    import pyarrow as pa

    return pa.table(data)


def read_symbol(path: Path):
    """One partition: a symbol's file as a pandas DataFrame."""
    import pyarrow.parquet as pq

    return pq.read_table(path).to_pandas()


def orders_of_partition(frame) -> object:
    """A worker's part: candles from the partition's columns (the pandas
    DataFrame hands them over as Arrow data), every pair of windows, and the
    orders as a pandas DataFrame built from their Arrow columns."""
    candles = morva_records.from_arrow(frame, morva.Candle, kind=SPOT, interval=MINUTE)
    orders = [order for fast, slow in WINDOWS for order in run_strategy(candles, fast, slow)]
    return pa_table(morva_records.to_arrow(orders, record=morva.Order)).to_pandas()


def sweep_parquet_on_dask(root: Path, count: int = 2_000):
    """The orders of every symbol of a Parquet dataset, as one pandas
    DataFrame, computed on a Dask cluster with one partition per symbol."""
    import dask.dataframe as dd
    from distributed import Client, LocalCluster

    paths = write_dataset(root, count)
    with LocalCluster(n_workers=2, threads_per_worker=1, processes=True, host="127.0.0.1",
                      dashboard_address=None, silence_logs=logging.CRITICAL) as cluster, \
            Client(cluster):
        frames = dd.from_map(read_symbol, paths)
        empty = pa_table(morva_records.to_arrow([], record=morva.Order)).to_pandas()
        return frames.map_partitions(orders_of_partition, meta=empty).compute()


def table(results: list[list[Order]]) -> str:
    lines = [f"{'fast':>5} {'slow':>5} {'orders':>7} {'long':>5} {'short':>6} {'fees':>10}"]
    for (fast, slow), orders in zip(WINDOWS, results):
        longs = sum(order.side == LONG for order in orders)
        fees = sum(order.fee for order in orders)
        lines.append(f"{fast:>5} {slow:>5} {len(orders):>7} {longs:>5} "
                     f"{len(orders) - longs:>6} {fees:>10.2f}")
    return "\n".join(lines)


def main() -> None:
    candles = generate_candles()
    print(f"{len(candles)} candles of {candles[0].code}, "
          f"{candles[0].open_time:%Y-%m-%d %H:%M} to {candles[-1].close_time:%Y-%m-%d %H:%M} UTC")
    runs = {}
    for name, sweep in (("process pool (spawn)", sweep_in_pool), ("Dask LocalCluster", sweep_on_dask)):
        started = time.perf_counter()
        runs[name] = sweep(candles)
        print(f"\n{name}: {time.perf_counter() - started:.2f} s")
        print(table(runs[name]))
    local, remote = runs.values()
    same = all(
        [(o.id, o.side, o.price, o.fee, o.create_time) for o in a] ==
        [(o.id, o.side, o.price, o.fee, o.create_time) for o in b]
        for a, b in zip(local, remote))
    print(f"\nthe same orders both ways: {same}")

    with tempfile.TemporaryDirectory() as folder:
        started = time.perf_counter()
        orders = sweep_parquet_on_dask(Path(folder))
    print(f"\nParquet dataset of {len(SYMBOLS)} symbols on Dask, one partition per symbol: "
          f"{time.perf_counter() - started:.2f} s")
    print(f"{len(orders)} orders in one pandas DataFrame; per symbol and side:")
    print(orders.groupby(["code", "side"], observed=True).size().to_string())


if __name__ == "__main__":
    main()
