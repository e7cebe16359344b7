"""A parameter sweep in other processes: candles travel to the workers and
orders come back, equal field by field to the orders made here. The sweep is
examples/sweep.py's."""

import sys
from pathlib import Path

import pytest

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "examples"))
import sweep  # noqa: E402


@pytest.fixture(scope="module")
def candles():
    return sweep.generate_candles(count=300)


@pytest.fixture(scope="module")
def expected(candles):
    return [sweep.run_strategy(candles, fast, slow) for fast, slow in sweep.WINDOWS]


def assert_same_orders(record_factory, results, expected):
    assert len(results) == len(expected)
    for orders, wanted in zip(results, expected):
        assert len(orders) == len(wanted) > 0
        assert [record_factory.stored(o) for o in orders] == [
            record_factory.stored(o) for o in wanted]


def test_a_spawned_process_pool(record_factory, candles, expected):
    assert_same_orders(record_factory, sweep.sweep_in_pool(candles), expected)


def test_a_dask_cluster_of_worker_processes(record_factory, candles, expected):
    assert_same_orders(record_factory, sweep.sweep_on_dask(candles), expected)


def test_a_parquet_dataset_on_dask_one_partition_per_symbol(record_factory, tmp_path):
    import morva
    import morva_records

    orders = sweep.sweep_parquet_on_dask(tmp_path, count=300)
    expected = []
    for n, symbol in enumerate(sweep.SYMBOLS):
        candles = sweep.generate_candles(300, seed=7 + n, code=symbol)
        expected += [order for fast, slow in sweep.WINDOWS
                     for order in sweep.run_strategy(candles, fast, slow)]
    # The pandas DataFrame hands its columns back; its index is one more
    # column, which is not read.
    back = morva_records.from_arrow(orders, morva.Order)
    assert len(back) == len(expected) > 0
    assert [record_factory.stored(o) for o in back] == [record_factory.stored(o) for o in expected]
    assert str(orders["side"].dtype) == "category"
