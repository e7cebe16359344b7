"""Argument binding and conversion: every failure with its exact text."""

import math
import operator
import traceback
from datetime import datetime

import pytest

from conftest import host_message, raises_exactly
import morva
from morva import safe_float


class Index:
    def __init__(self, value):
        self.value = value

    def __index__(self):
        return self.value


class FloatLike:
    calls = 0

    def __float__(self):
        FloatLike.calls += 1
        return 1.25


@pytest.mark.parametrize(
    "args, kwargs, text",
    [
        ((1.0, 2, 3), {}, "safe_float() takes 2 positional arguments but 3 were given"),
        ((1.0, 2, 3), {"bogus": 4}, "safe_float() takes 2 positional arguments but 3 were given"),
        ((1.0,), {"value": 2.0}, "safe_float() got multiple values for argument 'value'"),
        ((), {"ms": 5}, "safe_float() got an unexpected keyword argument 'ms'"),
        ((), {"x": 1, "y": 2}, "safe_float() got an unexpected keyword argument 'x'"),
        ((), {}, "safe_float() missing 2 required positional arguments: 'value' and 'decimals'"),
        ((), {"decimals": 2}, "safe_float() missing 1 required positional argument: 'value'"),
        ((1.0,), {}, "safe_float() missing 1 required positional argument: 'decimals'"),
    ],
)
def test_binding_failures(args, kwargs, text):
    raises_exactly(TypeError, text, safe_float, *args, **kwargs)


def test_keyword_with_lone_surrogate_is_unexpected():
    shown = "\udc80".encode("utf-8", "surrogatepass").decode("utf-8", "replace")
    raises_exactly(
        TypeError,
        f"safe_float() got an unexpected keyword argument '{shown}'",
        safe_float,
        1.0,
        **{"\udc80": 2},
    )


@pytest.mark.parametrize(
    "args, kwargs",
    [((1.5, 2), {}), ((), {"value": 1.5, "decimals": 2}), ((), {"decimals": 2, "value": 1.5}),
     ((1.5,), {"decimals": 2})],
)
def test_positional_and_keyword_bind_alike(args, kwargs):
    assert safe_float(*args, **kwargs) == 1.5


def test_value_conversion_failure_carries_the_parameter_name():
    error = raises_exactly(
        TypeError, "argument 'value': " + host_message(math.sqrt, "x"), safe_float, "x", 2
    )
    assert error.__cause__ is None
    # `decimals` is not examined once `value` has failed.
    raises_exactly(
        TypeError, "argument 'value': " + host_message(math.sqrt, "x"), safe_float, "x", -1
    )


class IndexWithCause:
    def __index__(self):
        raise TypeError("no index") from LookupError("the root")


@pytest.mark.parametrize(
    "call, cause",
    [
        (lambda: morva.ms_to_date("x"), None),
        (lambda: morva.safe_float("x", 2), None),
        (lambda: morva.str_to_date(5), None),
        (lambda: morva.date_to_str(datetime(2024, 1, 2)), None),
        (lambda: morva.ms_to_date(IndexWithCause()), LookupError),
    ],
)
def test_a_renamed_error_keeps_the_cause_and_hides_the_context(call, cause):
    try:
        raise KeyError("being handled")
    except KeyError:
        with pytest.raises(TypeError) as caught:
            call()
    error = caught.value
    assert str(error).startswith("argument '")
    assert error.__suppress_context__ is True
    assert type(error.__cause__) is cause if cause else error.__cause__ is None
    assert "During handling" not in "".join(traceback.format_exception(error))


def test_value_accepts_int_and_float_protocol_once():
    assert safe_float(1, 0) == 1.0
    FloatLike.calls = 0
    assert safe_float(FloatLike(), 2) == 1.25
    assert FloatLike.calls == 1


@pytest.mark.parametrize("decimals", [True, Index(3), 4294967295])
def test_decimals_accepts_integers_and_index(decimals):
    assert safe_float(1.0, decimals) == 1.0


def test_decimals_float_is_a_named_type_error():
    raises_exactly(
        TypeError,
        "argument 'decimals': " + host_message(operator.index, 2.5),
        safe_float,
        1.0,
        2.5,
    )


@pytest.mark.parametrize("decimals", [2**32, 2**64 - 1])
def test_decimals_beyond_32_bits_fail_narrowing(decimals):
    raises_exactly(
        OverflowError, "out of range integral type conversion attempted", safe_float, 1.0, decimals
    )


@pytest.mark.parametrize("decimals", [-1, 2**64, Index(-5)])
def test_decimals_host_overflow_is_unprefixed(decimals):
    with pytest.raises(OverflowError) as caught:
        safe_float(1.0, decimals)
    assert not str(caught.value).startswith("argument")
    assert str(caught.value) != "out of range integral type conversion attempted"
