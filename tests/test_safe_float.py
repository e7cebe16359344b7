"""safe_float rounds the shortest decimal form half away from zero."""

import math
from decimal import ROUND_HALF_UP, Decimal

import pytest
from hypothesis import given, strategies as st

from morva import safe_float


def reference(value: float, decimals: int) -> float:
    exact = Decimal(repr(value))
    if exact.as_tuple().exponent >= -decimals:
        return value + 0.0  # unchanged, but a zero is +0.0
    rounded = float(exact.quantize(Decimal(1).scaleb(-decimals), rounding=ROUND_HALF_UP))
    return rounded + 0.0  # a zero result is +0.0


@pytest.mark.parametrize(
    "value, decimals, expected",
    [
        (2.675, 2, 2.68),
        (0.1 + 0.2, 2, 0.3),
        (-2.675, 2, -2.68),
        (1.005, 2, 1.01),
        (0.5, 0, 1.0),
        (-0.5, 0, -1.0),
        (99.95, 1, 100.0),
        (123.456, 10, 123.456),
        (1e300, 2, 1e300),
    ],
)
def test_examples(value, decimals, expected):
    result = safe_float(value, decimals)
    assert type(result) is float
    assert result == expected


def test_non_finite_and_zero_results():
    assert safe_float(math.inf, 2) == math.inf
    assert safe_float(-math.inf, 2) == -math.inf
    assert math.isnan(safe_float(math.nan, 2))
    assert math.copysign(1.0, safe_float(-0.001, 2)) == 1.0


@given(
    st.floats(allow_nan=False, allow_infinity=False),
    st.integers(min_value=0, max_value=30),
)
def test_matches_the_decimal_reference(value, decimals):
    result = safe_float(value, decimals)
    expected = reference(value, decimals)
    assert result == expected
    assert math.copysign(1.0, result) == math.copysign(1.0, expected)


def near_decimal(k, places, steps):
    """A double a few ulps from k / 10**places."""
    value = k / 10**places
    for _ in range(abs(steps)):
        value = math.nextafter(value, math.inf if steps > 0 else 0.0)
    return value


@given(
    st.builds(near_decimal, st.integers(0, 10**12), st.integers(0, 12), st.integers(-3, 3)),
    st.integers(min_value=0, max_value=12),
    st.booleans(),
)
def test_values_next_to_ties_and_decimals_match_the_reference(value, decimals, negative):
    value = -value if negative else value
    result = safe_float(value, decimals)
    expected = reference(value, decimals)
    assert result == expected
    assert math.copysign(1.0, result) == math.copysign(1.0, expected)
