"""Fault reports: a broken invariant inside the module ends the process with a
report on standard error. The test-only record factory breaks one on purpose:
it stores a kind that no TradeKind member has, and showing that member
faults."""

import os
import re
import signal
import subprocess
import sys

import pytest

# The interpreter's own C functions, as a trace names them (an optimiser may
# add a suffix such as ".constprop.0" or ".lto_priv.0").
INTERPRETER_FRAME = re.compile(r"(_?Py[A-Z]|builtin_|cfunction_|method_vectorcall)[\w.]*$")

PROGRAM = """
import importlib.util, sys
found = importlib.util.spec_from_file_location("record_factory", sys.argv[1])
factory = importlib.util.module_from_spec(found)
found.loader.exec_module(factory)
pair = factory.pair(0, "BTCUSDT", "BTC", "USDT", 1.0, 1.0, 1.0)
factory.corrupt_pair_kind(pair)
repr(pair.kind)
print("not reached")
"""


def fault_report(record_factory, **switches):
    env = {k: v for k, v in os.environ.items() if not k.startswith("MORVA_")}
    env.update(switches)
    done = subprocess.run(
        [sys.executable, "-c", PROGRAM, record_factory.__file__],
        env=env, capture_output=True, text=True,
    )
    assert done.returncode == -signal.SIGABRT, done.stderr
    assert "not reached" not in done.stdout
    return done.stderr


def test_the_report_without_a_trace_names_the_switch(record_factory):
    report = fault_report(record_factory)
    assert report.startswith("\nthread '<unnamed>' panicked at src/types/enumerations.cc:")
    assert "\nan enumeration member holds no member's value\n" in report
    assert report.endswith("note: run with `MORVA_BACKTRACE=1` environment variable to "
                           "display a backtrace\n")


@pytest.mark.parametrize("style", ["1", "full"])
def test_trace_frames_name_the_modules_own_functions(record_factory, style):
    report = fault_report(record_factory, MORVA_BACKTRACE=style)
    frames = report.split("stack backtrace:\n", 1)[1].splitlines()
    names = [line.split(": ", 1)[1] for line in frames if not line.lstrip().startswith("at ")]
    # The module exports only PyInit_morva: these names come from its symbol
    # table, which the installed module keeps.
    # Every frame inside the module is named, up to the interpreter's call:
    # PyObject_Repr, or on an interpreter built with link-time optimisation
    # (which inlines it) the builtin that called it, or on one whose symbol
    # table keeps only its exported functions (Debian's) an unnamed frame.
    inside = names[:next(i for i, name in enumerate(names)
                         if name == "<unknown>" or INTERPRETER_FRAME.match(name))]
    assert inside, report
    assert any("member_repr<morva::EnumClassOf<morva::TradeKind>::value>" in name for name in inside), report
