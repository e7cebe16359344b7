"""truncate_to_day: the UTC midnight at or before an instant, within the
signed 64-bit nanosecond range."""

from datetime import datetime, timedelta, timezone

import pytest
from hypothesis import given, strategies as st

from conftest import raises_exactly
from morva import truncate_to_day

UTC = timezone.utc
EPOCH = datetime(1970, 1, 1, tzinfo=UTC)
LIMIT = "timestamp exceeds num_nanoseconds limit"


@pytest.mark.parametrize(
    "moment, midnight",
    [
        (datetime(2024, 1, 2, 3, 4, 5, 678901), datetime(2024, 1, 2)),
        (datetime(2024, 1, 2), datetime(2024, 1, 2)),
        (datetime(1970, 1, 1), datetime(1970, 1, 1)),
        (datetime(1970, 1, 1, 0, 0, 0, 1), datetime(1970, 1, 1)),
        (datetime(1969, 12, 31, 23, 59, 59, 999999), datetime(1969, 12, 31)),
        (datetime(1969, 12, 31, 12), datetime(1969, 12, 31)),
        (datetime(1677, 9, 21, 0, 12, 43, 145225), datetime(1677, 9, 21)),
        (datetime(2262, 4, 11, 23, 47, 16, 854775), datetime(2262, 4, 11)),
    ],
)
def test_truncates_toward_the_past(moment, midnight):
    result = truncate_to_day(moment.replace(tzinfo=UTC))
    assert result == midnight.replace(tzinfo=UTC)
    assert result.tzinfo is UTC


@pytest.mark.parametrize(
    "moment",
    [
        datetime(1677, 9, 21, 0, 12, 43, 145224),
        datetime(2262, 4, 11, 23, 47, 16, 854776),
        datetime(1, 1, 1),
        datetime(9999, 12, 31, 23, 59, 59, 999999),
    ],
)
def test_beyond_the_nanosecond_range(moment):
    error = raises_exactly(RuntimeError, LIMIT, truncate_to_day, moment.replace(tzinfo=UTC))
    assert error.__cause__ is None


@given(st.datetimes(timezones=st.just(UTC)))
def test_matches_integer_arithmetic(moment):
    stamp = (moment - EPOCH) // timedelta(microseconds=1) * 1000
    if -(2**63) <= stamp < 2**63:
        expected = EPOCH + timedelta(days=stamp // 86_400_000_000_000)
        assert truncate_to_day(moment) == expected
    else:
        with pytest.raises(RuntimeError):
            truncate_to_day(moment)


def test_keyword_binding():
    assert truncate_to_day(date=EPOCH) == EPOCH
    raises_exactly(
        TypeError, "truncate_to_day() takes 1 positional arguments but 2 were given",
        truncate_to_day, EPOCH, EPOCH,
    )
