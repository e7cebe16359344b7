from datetime import timedelta, tzinfo

import pytest


class EqualityFails(Exception):
    pass


class BrokenZone(tzinfo):
    """A zone whose comparison with UTC raises EqualityFails."""

    def utcoffset(self, moment):
        return timedelta(0)

    def __eq__(self, other):
        raise EqualityFails("no comparison")

    __hash__ = tzinfo.__hash__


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


@pytest.fixture(scope="session")
def record_factory(tmp_path_factory):
    """The test-only extension that creates records through the installed
    record API, built for this interpreter on first use."""
    import importlib.util
    import subprocess
    import sys
    from pathlib import Path

    root = Path(__file__).resolve().parent.parent
    output = tmp_path_factory.mktemp("native")
    built = subprocess.run(
        [sys.executable, str(root / "scripts" / "build_native.py"),
         str(root / "tests" / "native" / "record_factory.cc"), str(output)],
        capture_output=True, text=True,
    )
    if built.returncode != 0:
        pytest.fail(f"building the record factory failed:\n{built.stderr}")
    module_spec = importlib.util.spec_from_file_location("record_factory", built.stdout.strip())
    module = importlib.util.module_from_spec(module_spec)
    module_spec.loader.exec_module(module)
    return module
