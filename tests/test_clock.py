"""ms_to_date, now_ms and now_date."""

import time
from datetime import datetime, timedelta, timezone

import pytest
from hypothesis import given, strategies as st

from conftest import raises_exactly
from morva import ms_to_date, now_date, now_ms

UTC = timezone.utc
EPOCH = datetime(1970, 1, 1, tzinfo=UTC)
FIRST_MS = -62135596800000   # 0001-01-01T00:00:00.000Z
LAST_MS = 253402300799999    # 9999-12-31T23:59:59.999Z


class Index:
    def __index__(self):
        return 1700000000123


@pytest.mark.parametrize(
    "ts, expected",
    [
        (0, EPOCH),
        (1, datetime(1970, 1, 1, 0, 0, 0, 1000, tzinfo=UTC)),
        (-1, datetime(1969, 12, 31, 23, 59, 59, 999000, tzinfo=UTC)),
        (1700000000123, datetime(2023, 11, 14, 22, 13, 20, 123000, tzinfo=UTC)),
        (Index(), datetime(2023, 11, 14, 22, 13, 20, 123000, tzinfo=UTC)),
        (True, datetime(1970, 1, 1, 0, 0, 0, 1000, tzinfo=UTC)),
        (LAST_MS, datetime(9999, 12, 31, 23, 59, 59, 999000, tzinfo=UTC)),
        (FIRST_MS, datetime(1, 1, 1, tzinfo=UTC)),
    ],
)
def test_ms_to_date(ts, expected):
    result = ms_to_date(ts)
    assert result == expected
    assert result.tzinfo is UTC


@given(st.integers(min_value=FIRST_MS, max_value=LAST_MS))
def test_ms_to_date_matches_integer_arithmetic(ts):
    assert ms_to_date(ts) == EPOCH + timedelta(milliseconds=ts)


@pytest.mark.parametrize("ts", [LAST_MS + 1, FIRST_MS - 1, 8210266876799999, -8334601228800000])
def test_beyond_datetime_is_the_host_value_error(ts):
    with pytest.raises(ValueError) as caught:
        ms_to_date(ts)
    assert type(caught.value) is ValueError


@pytest.mark.parametrize("ts", [8210266876800000, -8334601228800001, 10**17, -(2**63)])
def test_beyond_the_instant_range_is_a_runtime_error(ts):
    error = raises_exactly(RuntimeError, "时间戳转换失败", ms_to_date, ts)
    assert error.__cause__ is None


def test_ms_to_date_argument_errors():
    assert ms_to_date(ts=0) == EPOCH
    with pytest.raises(TypeError, match=r"^argument 'ts': "):
        ms_to_date(1.5)
    with pytest.raises(TypeError, match=r"^argument 'ts': "):
        ms_to_date("5")
    with pytest.raises(OverflowError) as caught:
        ms_to_date(2**63)
    assert not str(caught.value).startswith("argument")
    raises_exactly(TypeError, "ms_to_date() got multiple values for argument 'ts'", ms_to_date, 5, ts=6)
    raises_exactly(TypeError, "ms_to_date() got an unexpected keyword argument 'x'", ms_to_date, x=1, y=2)
    raises_exactly(TypeError, "ms_to_date() got an unexpected keyword argument 'ms'", ms_to_date, ms=5)
    raises_exactly(TypeError, "ms_to_date() missing 1 required positional argument: 'ts'", ms_to_date)


def test_now_ms_follows_the_clock():
    before = time.time_ns() // 1_000_000
    now = now_ms()
    after = time.time_ns() // 1_000_000
    assert type(now) is int
    assert before <= now <= after


def test_now_date_is_aware_utc_with_microseconds_cut():
    before = datetime.now(UTC)
    now = now_date()
    after = datetime.now(UTC)
    assert now.tzinfo is UTC
    assert now.fold == 0
    assert before - timedelta(microseconds=1) <= now <= after


@pytest.mark.parametrize("call", [lambda: now_date(1), lambda: now_ms(x=1)])
def test_clock_functions_take_no_arguments(call):
    with pytest.raises(TypeError):
        call()
