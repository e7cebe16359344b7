"""Instruction counts with callgrind: a statement in a timing loop, run in a
fresh interpreter under `valgrind --tool=callgrind` with a fixed
environment, hash seed and address layout, so that the counts repeat
exactly from run to run."""

from __future__ import annotations

import os
import platform
import re
import shutil
import subprocess
import sys

# The program that one callgrind run executes: the case's timing loop, `n`
# times.
LOOP_PROGRAM = """
import sys, timeit
import morva
timer = timeit.Timer({statement!r}, {setup!r}, globals={{**vars(morva), "morva": morva}})
timer.timeit({number})
"""
SHORT_LOOP, LONG_LOOP = 2_000, 22_000


def instructions_of(statement: str, setup: str, number: int) -> int:
    program = LOOP_PROGRAM.format(statement=statement, setup=setup, number=number)
    command = ["valgrind", "--tool=callgrind", "--callgrind-out-file=/dev/null",
               sys.executable, "-c", program]
    if shutil.which("setarch"):
        command = ["setarch", platform.machine(), "-R", *command]
    # The same environment for every run, whatever the runner was started
    # with: its size moves the stack and the heap, and the counts with them.
    env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "LANG": "C.UTF-8",
           "PYTHONHASHSEED": "0"}
    done = subprocess.run(command, env=env, capture_output=True, text=True)
    found = re.search(r"Collected\s*:\s*(\d+)", done.stderr)
    if done.returncode != 0 or found is None:
        sys.exit(f"callgrind failed for {statement!r}:\n{done.stderr[-2000:]}")
    return int(found.group(1))


def per_call(statement: str, setup: str) -> float:
    short = instructions_of(statement, setup, SHORT_LOOP)
    long = instructions_of(statement, setup, LONG_LOOP)
    return (long - short) / (LONG_LOOP - SHORT_LOOP)
