"""The commonest call of each function (exact types, every argument by
position) takes a shortcut past argument binding. Every other form of the same
call takes the bound path; both must give the same result, bit for bit."""

import math
import struct
from datetime import datetime, timezone

from hypothesis import given, settings, strategies as st

import morva

UTC = timezone.utc


class Text(str):
    pass


class Moment(datetime):
    pass


class Integer(int):
    pass


class Real(float):
    pass


def same(a, b):
    if isinstance(a, float):
        return struct.pack("<d", a) == struct.pack("<d", b)
    return type(a) is type(b) and a == b and getattr(a, "tzinfo", None) is getattr(b, "tzinfo", None)


moments = st.datetimes(datetime(1, 1, 1), datetime(9999, 12, 31, 23, 59, 59, 999999),
                       timezones=st.just(UTC))


@given(moments, st.sampled_from(["T", "t", " "]), st.sampled_from(["Z", "z"]))
def test_str_to_date(moment, separator, zone):
    text = moment.strftime(f"%Y-%m-%d{separator}%H:%M:%S{zone}").rjust(20, "0")
    expected = morva.str_to_date(text)
    assert same(morva.str_to_date(Text(text)), expected)
    assert same(morva.str_to_date(s=text), expected)
    assert expected == moment.replace(microsecond=0)


@given(moments)
def test_date_to_str_and_truncate_to_day(moment):
    subclassed = Moment(*moment.timetuple()[:6], moment.microsecond, tzinfo=UTC)
    assert same(morva.date_to_str(subclassed), morva.date_to_str(moment))
    assert same(morva.date_to_str(d=moment), morva.date_to_str(moment))
    try:
        expected = morva.truncate_to_day(moment)
    except RuntimeError as error:  # outside the nanosecond range
        expected = error
    for other in (lambda: morva.truncate_to_day(subclassed),
                  lambda: morva.truncate_to_day(date=moment)):
        try:
            result = other()
        except RuntimeError as error:
            assert isinstance(expected, RuntimeError) and str(error) == str(expected)
        else:
            assert same(result, expected)


@given(st.integers(-(2**63), 2**63 - 1) | st.integers(-62135596800000, 253402300799999))
def test_ms_to_date(milliseconds):
    def outcome(call):
        try:
            return call()
        except (RuntimeError, ValueError) as error:
            return type(error), str(error)

    expected = outcome(lambda: morva.ms_to_date(milliseconds))
    assert outcome(lambda: morva.ms_to_date(Integer(milliseconds))) == expected
    assert outcome(lambda: morva.ms_to_date(ts=milliseconds)) == expected


def near_decimal(k, places, steps):
    value = k / 10**places
    for _ in range(abs(steps)):
        value = math.nextafter(value, math.inf if steps > 0 else 0.0)
    return value


values = (st.floats(allow_nan=True, allow_infinity=True)
          | st.builds(near_decimal, st.integers(0, 10**12), st.integers(0, 12), st.integers(-3, 3)))


@given(values, st.integers(0, 30) | st.integers(0, 2**32 - 1))
@settings(max_examples=500)
def test_safe_float(value, decimals):
    expected = morva.safe_float(value, decimals)
    assert same(morva.safe_float(Real(value), decimals), expected)
    assert same(morva.safe_float(value, Integer(decimals)), expected)
    assert same(morva.safe_float(value=value, decimals=decimals), expected)
