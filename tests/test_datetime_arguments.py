"""The datetime parameters of date_to_str (`d`) and truncate_to_day (`date`):
only a datetime whose tzinfo equals datetime.timezone.utc is accepted."""

import datetime as dt
import warnings
from datetime import timedelta, timezone, tzinfo
from zoneinfo import ZoneInfo

import pytest

from conftest import BrokenZone, EqualityFails, raises_exactly
from morva import date_to_str, truncate_to_day

UTC = timezone.utc
FUNCTIONS = [(date_to_str, "d"), (truncate_to_day, "date")]


class Moment(dt.datetime):
    pass


class AlwaysUtc(tzinfo):
    def utcoffset(self, moment):
        return timedelta(0)

    def __eq__(self, other):
        return True

    __hash__ = tzinfo.__hash__


@pytest.fixture(params=FUNCTIONS, ids=[name for _, name in FUNCTIONS])
def function(request):
    return request.param


@pytest.mark.parametrize(
    "zone", [UTC, timezone(timedelta(0)), AlwaysUtc()], ids=["utc", "zero-offset", "equal"]
)
def test_zones_equal_to_utc_pass(function, zone):
    call, _ = function
    call(dt.datetime(2024, 1, 2, 3, 4, 5, tzinfo=zone))
    call(Moment(2024, 1, 2, 3, 4, 5, tzinfo=zone))


@pytest.mark.parametrize(
    "zone", [timezone(timedelta(hours=8)), ZoneInfo("UTC")], ids=["+08:00", "zoneinfo"]
)
def test_other_zones_are_value_errors(function, zone):
    call, _ = function
    raises_exactly(
        ValueError, "expected datetime.timezone.utc", call, dt.datetime(2024, 1, 2, tzinfo=zone)
    )


def test_naive_and_wrong_types_name_the_parameter(function):
    call, name = function
    raises_exactly(
        TypeError, f"argument '{name}': expected a datetime with non-None tzinfo",
        call, dt.datetime(2024, 1, 2),
    )
    raises_exactly(
        TypeError, f"argument '{name}': 'str' object cannot be converted to 'PyDateTime'",
        call, "2024-01-01",
    )
    raises_exactly(
        TypeError, f"argument '{name}': 'date' object cannot be converted to 'PyDateTime'",
        call, dt.date(2024, 1, 1),
    )


def test_failing_comparison_passes_through(function):
    call, _ = function
    with pytest.raises(EqualityFails):
        call(dt.datetime(2024, 1, 2, tzinfo=BrokenZone()))


def test_results_carry_utc_itself():
    result = truncate_to_day(dt.datetime(2024, 1, 2, 3, fold=1, tzinfo=timezone(timedelta(0))))
    assert result.tzinfo is UTC
    assert result.fold == 0


def test_leap_second_warning_goes_to_the_unraisable_hook_when_an_error(monkeypatch):
    from morva import str_to_date

    seen = []
    monkeypatch.setattr("sys.unraisablehook", seen.append)
    with warnings.catch_warnings():
        warnings.simplefilter("error", UserWarning)
        result = str_to_date("2016-12-31T23:59:60Z")
    assert result == dt.datetime(2016, 12, 31, 23, 59, 59, tzinfo=UTC)
    assert len(seen) == 1
    assert isinstance(seen[0].exc_value, UserWarning)
    assert str(seen[0].exc_value) == "ignored leap-second, `datetime` does not support leap-seconds"
    assert seen[0].object == result


# Every datetime morva gives (from the time functions, a record's attribute
# or rows()) is the object the host's own constructor would give: equal, of
# the exact type, in timezone.utc itself, fold 0, hashing as its equal, and
# behaving as one everywhere.
from hypothesis import given, settings, strategies as st  # noqa: E402

import morva  # noqa: E402
import morva_records  # noqa: E402

EPOCH = dt.datetime(1970, 1, 1, tzinfo=timezone.utc)
FIRST_MS, LAST_MS = -62135596800000, 253402300799999  # years 1 to 9999


def host_datetime(ms):
    return EPOCH + timedelta(milliseconds=ms)


@given(st.integers(FIRST_MS, LAST_MS))
@settings(max_examples=500, deadline=None)
def test_made_datetimes_are_the_hosts(ms):
    import copy
    import pickle

    expected = host_datetime(ms)
    record = morva_records.order(id="o", kind=0, type=0, side=0, code="X", status=0,
                                 volume=1.0, price=1.0, filled_volume=1.0, filled_price=1.0,
                                 fee=0.0, create_time=expected)
    (from_rows,) = morva_records.rows([record], "create_time")
    for made in (morva.ms_to_date(ms), record.create_time, from_rows):
        assert type(made) is dt.datetime and made.tzinfo is timezone.utc and made.fold == 0
        assert made == expected and hash(made) == hash(expected)
        assert made.isoformat() == expected.isoformat()
        assert pickle.loads(pickle.dumps(made)) == expected and copy.copy(made) == expected
        assert made.replace(tzinfo=None) == expected.replace(tzinfo=None)
        assert made.timestamp() == expected.timestamp()
