"""The trace switches, read once per process: a module error's RuntimeError
text ends with a stack trace only when tracing is on."""

import os
import subprocess
import sys

import pytest

PROGRAM = """
import morva
try:
    morva.str_to_date("x")
except RuntimeError as error:
    print(repr(str(error)))
"""


def error_text(**switches):
    env = {k: v for k, v in os.environ.items() if not k.startswith("MORVA_")}
    env.update(switches)
    done = subprocess.run(
        [sys.executable, "-c", PROGRAM], env=env, capture_output=True, text=True, check=True
    )
    return eval(done.stdout)  # the repr printed above


@pytest.mark.parametrize(
    "switches",
    [{}, {"MORVA_BACKTRACE": "0"}, {"MORVA_LIB_BACKTRACE": "0", "MORVA_BACKTRACE": "1"}],
)
def test_off_gives_the_message_alone(switches):
    assert error_text(**switches) == "premature end of input"


@pytest.mark.parametrize(
    "switches",
    [{"MORVA_BACKTRACE": "1"}, {"MORVA_BACKTRACE": "full"},
     {"MORVA_LIB_BACKTRACE": "1", "MORVA_BACKTRACE": "0"}],
)
def test_on_appends_the_stack(switches):
    text = error_text(**switches)
    assert text.startswith("premature end of input\n\nStack backtrace:\n")
    assert text == text.rstrip()
    assert len(text.splitlines()) > 3
