from datetime import timedelta, tzinfo

import pytest

try:
    from hypothesis import HealthCheck, settings
except ImportError:  # the thread stress tests' environment has no hypothesis
    pass
else:
    # Under emulation (the aarch64 wheels' tests, --hypothesis-profile=emulated)
    # code runs an order of magnitude slower: no deadline, no too-slow check,
    # and fewer examples per property, whose full count runs on native builds
    # (a property that wants more than the profile's count asks for a multiple
    # of settings.default.max_examples, which this profile sets).
    settings.register_profile("emulated", deadline=None, max_examples=25,
                              suppress_health_check=[HealthCheck.too_slow])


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


def pytest_addoption(parser):
    parser.addoption(
        "--no-native-builds", action="store_true",
        help="skip the tests that build native code with CMake and a compiler (an emulated "
             "interpreter, which has neither, runs the rest)")


NATIVE_BUILDS = {"on": True}


def pytest_configure(config):
    NATIVE_BUILDS["on"] = not config.getoption("--no-native-builds")


def build_native(source_dir, build_dir, extra_flags=""):
    """Configures and builds a native test project (a module built against
    morva's installed CMake package, or a program that embeds Python) for
    this interpreter. Extra compiler flags come from MORVA_NATIVE_CXXFLAGS
    (the sanitizer run sets them) and `extra_flags`."""
    import os
    import subprocess
    import sys

    import morva_records

    if not NATIVE_BUILDS["on"]:
        pytest.skip("builds native code (--no-native-builds)")

    flags = f"{os.environ.get('MORVA_NATIVE_CXXFLAGS', '')} {extra_flags}".strip()
    configure = [
        "cmake", "-S", str(source_dir), "-B", str(build_dir), "-G", "Ninja",
        f"-Dmorva_DIR={morva_records.get_cmake_dir()}", f"-DPython_EXECUTABLE={sys.executable}",
        f"-DCMAKE_CXX_FLAGS={flags}",
    ]
    for command in (configure, ["cmake", "--build", str(build_dir)]):
        done = subprocess.run(command, capture_output=True, text=True)
        if done.returncode != 0:
            pytest.fail(f"{' '.join(command)} failed:\n{done.stdout}\n{done.stderr}")


def load_record_factory(build_dir, extra_flags=""):
    """The test-only extension that creates records through the installed
    record API, built into `build_dir` and loaded from there."""
    import importlib.util
    from pathlib import Path

    build_native(Path(__file__).resolve().parent / "native", build_dir, extra_flags)
    (built,) = build_dir.glob("record_factory.*.so")
    module_spec = importlib.util.spec_from_file_location("record_factory", built)
    module = importlib.util.module_from_spec(module_spec)
    module_spec.loader.exec_module(module)
    return module


@pytest.fixture(scope="session")
def record_factory(tmp_path_factory):
    """The test-only record factory, built for this interpreter on first use."""
    return load_record_factory(tmp_path_factory.mktemp("native"))
