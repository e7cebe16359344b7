"""str_to_date: strict RFC 3339 text to a UTC datetime."""

from datetime import datetime, timedelta, timezone

import pytest
from hypothesis import given, strategies as st

from conftest import raises_exactly
from morva import date_to_str, str_to_date

UTC = timezone.utc
OUT_OF_RANGE = "input is out of range"
INVALID = "input contains invalid characters"
END = "premature end of input"
TRAILING = "trailing input"


@pytest.mark.parametrize(
    "text, expected",
    [
        ("2024-01-02T03:04:05Z", datetime(2024, 1, 2, 3, 4, 5, tzinfo=UTC)),
        ("2024-01-02 03:04:05+08:00", datetime(2024, 1, 1, 19, 4, 5, tzinfo=UTC)),
        ("2024-01-02T03:04:05+23:59", datetime(2024, 1, 1, 3, 5, 5, tzinfo=UTC)),
        ("2024-01-02T03:04:05\u221205:00", datetime(2024, 1, 2, 8, 4, 5, tzinfo=UTC)),
        ("2024-01-02t03:04:05z", datetime(2024, 1, 2, 3, 4, 5, tzinfo=UTC)),
        ("2024-01-02T03:04:05.5Z", datetime(2024, 1, 2, 3, 4, 5, 500000, tzinfo=UTC)),
        ("2024-01-02T03:04:05.123456789Z", datetime(2024, 1, 2, 3, 4, 5, 123456, tzinfo=UTC)),
        ("2024-01-02T03:04:05.1234567891234Z", datetime(2024, 1, 2, 3, 4, 5, 123456, tzinfo=UTC)),
        ("2024-01-02T03:04:05.999999999Z", datetime(2024, 1, 2, 3, 4, 5, 999999, tzinfo=UTC)),
        ("2024-02-29T00:00:00Z", datetime(2024, 2, 29, tzinfo=UTC)),
        ("2000-02-29T00:00:00Z", datetime(2000, 2, 29, tzinfo=UTC)),
        ("0001-01-01T00:00:00Z", datetime(1, 1, 1, tzinfo=UTC)),
        ("9999-12-31T23:59:59.999999Z", datetime(9999, 12, 31, 23, 59, 59, 999999, tzinfo=UTC)),
    ],
)
def test_accepted_texts(text, expected):
    result = str_to_date(text)
    assert result == expected
    assert result.tzinfo is UTC
    assert result.fold == 0


@pytest.mark.parametrize(
    "text, message",
    [
        ("", END),
        ("2024-01-0", END),
        ("2024-01-02T03:04:05", END),
        ("2024-01-02T03:04:05.", END),
        ("2024-01-02T03:04:05+08", END),
        ("2024-01-02T03:04:05+08:", END),
        ("2024-01-02T03:04:05+08:6", END),
        ("2024-02-30T00:00:00", END),
        ("2024-01-02T03:04:05.Z", INVALID),
        (" 2024-01-02T03:04:05Z", INVALID),
        ("2024/01/02T03:04:05Z", INVALID),
        ("2024-1-02T03:04:05Z", INVALID),
        ("2024-01-02T03:04:05,5Z", INVALID),
        ("2024-01-02T03:04:05+0800", INVALID),
        ("2024-01-02T03:04:05+8:00", INVALID),
        ("2024-01-02T03:04:05A", INVALID),
        ("２０２４-01-02T03:04:05Z", INVALID),  # full-width digits are not digits
        ("2024-01-02T03:04:61Z", OUT_OF_RANGE),
        ("2024-13-45T00:00:00Z", OUT_OF_RANGE),
        ("2023-02-29T00:00:00Z", OUT_OF_RANGE),
        ("1900-02-29T00:00:00Z", OUT_OF_RANGE),
        ("2024-04-31T00:00:00Z", OUT_OF_RANGE),
        ("2024-01-02T03:04:05+08:60", OUT_OF_RANGE),
        ("2024-01-02T03:04:05+24:00", OUT_OF_RANGE),
        ("2024-01-02T03:04:05Z\n", TRAILING),
        ("2024-01-02T03:04:05Z ", TRAILING),
        ("2024-01-02T03:04:05+08:00:00", TRAILING),
        ("2024-01-02T03:04:05Z\x00", TRAILING),
    ],
)
def test_malformed_texts_raise_runtime_error(text, message):
    error = raises_exactly(RuntimeError, message, str_to_date, text)
    assert error.__cause__ is None


@pytest.mark.parametrize(
    "text",
    ["0000-01-01T00:00:00Z", "0000-01-01T00:00:00+00:01", "9999-12-31T23:30:00-01:00"],
)
def test_years_beyond_datetime_fail_in_the_host(text):
    with pytest.raises(ValueError) as caught:
        str_to_date(text)
    assert type(caught.value) is ValueError  # the host's, not a parse failure


def test_leap_second_reads_as_second_59_with_a_warning():
    with pytest.warns(UserWarning, match="ignored leap-second") as caught:
        result = str_to_date("2016-12-31T23:59:60.5Z")
    assert len(caught) == 1
    assert result == datetime(2016, 12, 31, 23, 59, 59, 500000, tzinfo=UTC)


def test_argument_kinds():
    class Text(str):
        pass

    assert str_to_date(Text("2024-01-02T03:04:05Z")) == datetime(2024, 1, 2, 3, 4, 5, tzinfo=UTC)
    assert str_to_date(s="2024-01-02T03:04:05Z").year == 2024
    raises_exactly(
        TypeError, "argument 's': 'int' object cannot be converted to 'PyString'",
        str_to_date, 20240102,
    )
    raises_exactly(
        TypeError, "argument 's': 'bytes' object cannot be converted to 'PyString'",
        str_to_date, b"2024-01-02T03:04:05Z",
    )
    raises_exactly(
        TypeError, "str_to_date() got an unexpected keyword argument 'text'",
        str_to_date, text="x",
    )
    with pytest.raises(UnicodeEncodeError):
        str_to_date("2024-01-02T03:04:05Z\udc80")


@given(st.datetimes(timezones=st.just(UTC)))
def test_round_trip_through_date_to_str(moment):
    assert str_to_date(date_to_str(moment)) == moment


def rfc3339_texts():
    """Texts in the grammar both parsers share, with any offset and fraction."""

    @st.composite
    def build(draw):
        moment = draw(st.datetimes(min_value=datetime(1, 1, 2), max_value=datetime(9999, 12, 30)))
        digits = draw(st.integers(min_value=0, max_value=9))
        fraction = "" if digits == 0 else "." + draw(
            st.text("0123456789", min_size=digits, max_size=digits)
        )
        minutes = draw(st.integers(min_value=-(23 * 60 + 59), max_value=23 * 60 + 59))
        zone = draw(st.sampled_from(["Z", None])) or (
            f"{'+' if minutes >= 0 else '-'}{abs(minutes) // 60:02}:{abs(minutes) % 60:02}"
        )
        separator = draw(st.sampled_from(["T", " "]))
        m = moment
        return (
            f"{m.year:04}-{m.month:02}-{m.day:02}{separator}"
            f"{m.hour:02}:{m.minute:02}:{m.second:02}{fraction}{zone}"
        )

    return build()


@given(rfc3339_texts())
def test_agrees_with_fromisoformat(text):
    expected = datetime.fromisoformat(text).astimezone(UTC)
    assert str_to_date(text) == expected


@given(st.datetimes(timezones=st.just(UTC)).filter(lambda d: d.year > 1), st.integers(-1439, 1439))
def test_offsets_are_subtracted(moment, minutes):
    offset = timezone(timedelta(minutes=minutes))
    local = moment.astimezone(offset)
    assert str_to_date(local.isoformat()) == moment
