"""The modules' process-wide state and the interpreters of a process: an
import that an interpreter refuses leaves nothing behind, and a program that
finalizes Python and starts it again gets a clear ImportError instead of the
state of an interpreter that is gone."""

import os
import subprocess
import sys
from pathlib import Path

import pytest

from conftest import build_native

# An isolated subinterpreter (its own GIL, single-phase modules refused) asks
# for morva first; the main interpreter imports it afterwards.
ISOLATED_FIRST = """
try:
    import _interpreters as interpreters
except ImportError:
    import _xxsubinterpreters as interpreters
import sys

interpreter = interpreters.create()
try:
    interpreters.run_string(interpreter, "import {module}")
except Exception:
    pass
finally:
    interpreters.destroy(interpreter)
assert "{module}" not in sys.modules
import {module}
print("imported", {module}.__name__)
"""


@pytest.mark.xfail(
    sys.version_info < (3, 13), strict=True,
    reason="CPython 3.12 runs a single-phase module's init before it refuses it in an isolated "
           "subinterpreter, and no public API tells the init that it will be refused")
@pytest.mark.parametrize("module", ["morva", "morva_records"])
def test_an_import_an_isolated_interpreter_refuses_leaves_nothing_behind(module):
    done = subprocess.run([sys.executable, "-c", ISOLATED_FIRST.format(module=module)],
                          capture_output=True, text=True)
    assert done.returncode == 0, done.stderr
    assert done.stdout == f"imported {module}\n"


RESTARTED = """
import pickle
for name in ("morva", "morva_records"):
    try:
        module = __import__(name)
    except ImportError as error:
        print(round, name, "ImportError:", error)
    else:
        print(round, name, "imported")
if round == 1:
    import morva, morva_records
    moment = morva.str_to_date("2024-01-02T03:04:05Z")
    candle = morva_records.candle(
        kind=0, code="BTC", interval=0, open_time=moment, close_time=moment, open=1.0,
        high=2.0, low=0.5, close=1.5, volume=1.0, amount=1.5, trades=7)
    print(round, morva.date_to_str(pickle.loads(pickle.dumps(candle)).close_time))
"""


def test_a_restarted_python_refuses_the_import_clearly(tmp_path):
    import morva
    import morva_records

    build_native(Path(__file__).resolve().parent / "embedding", tmp_path)
    site = {str(Path(morva.__file__).parent), str(Path(morva_records.__file__).parent.parent)}
    env = {**os.environ, "PYTHONHOME": sys.base_prefix, "PYTHONPATH": os.pathsep.join(site)}
    done = subprocess.run([str(tmp_path / "restart_python"), RESTARTED], env=env,
                          capture_output=True, text=True)
    assert done.returncode == 0, done.stderr
    again = ("cannot be imported again after Py_FinalizeEx(): its state belonged to the "
             "finalized interpreter and lasts as long as the process")
    assert done.stdout.splitlines() == [
        "1 morva imported",
        "1 morva_records imported",
        "1 2024-01-02T03:04:05+00:00",
        f"2 morva ImportError: morva {again}",
        f"2 morva_records ImportError: morva_records {again}",
    ], done.stderr
