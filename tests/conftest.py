import pytest


def host_message(function, *args):
    """The interpreter's own message for a failing call, taken at run time so
    that the tests follow each CPython version's wording."""
    try:
        function(*args)
    except Exception as error:  # noqa: BLE001 - any host error will do
        return str(error)
    raise AssertionError(f"{function!r}{args!r} did not fail")


def raises_exactly(exception_type, message, call, /, *args, **kwargs):
    """Calls `call`, requiring `exception_type` itself (not a subclass) with
    `message` as the whole text."""
    with pytest.raises(exception_type) as caught:
        call(*args, **kwargs)
    assert type(caught.value) is exception_type
    assert str(caught.value) == message
    return caught.value
