"""Runs each morva function beside the peer a user would pick instead and beside
its floor, in one run, and prints the ratios.

    python benchmarks/run.py --interleaved                 # time, interleaved rounds
    python benchmarks/run.py --fast                        # time, on pyperf
    python benchmarks/run.py --instructions                # callgrind instruction counts
    python benchmarks/run.py --interleaved --instructions  # both, one report
    MORVA_BENCH=safe_float,str_to_date python benchmarks/run.py --instructions

A group holds the cases that do one job: the peers (the standard library,
ciso8601, IntEnum, a frozen slotted dataclass), morva's function, and its
floor, a function of benchmarks/floor/ with the same calling convention that
builds the same kind of result from constants and does nothing else. The
report gives morva's cost as a ratio to each peer and to the floor, with the
goal each ratio aims for.

- Time, --interleaved: the cases of a group take turns in one process, round
  after round, and each keeps its best round; on a busy machine this keeps
  ratios steady. On pyperf (the default; `pip install ".[bench]"`), each case
  runs in its own worker processes and pyperf's options apply.
- --instructions: each statement runs in a timing loop under
  `valgrind --tool=callgrind` at two loop lengths, in a fresh interpreter
  each (hash seed fixed, address randomisation off); the difference divided
  by the difference in length is the cost of one call, and the same for an
  empty statement is taken off. Counts repeat exactly run after run, so they
  decide; times are reported beside them.

The floor is a native module, built here on first use with CMake, for the
running interpreter (into build/floor-<interpreter>).

With --interleaved, benchmarks/columns.py follows (MORVA_BENCH=columns runs
it alone): a million candles in and out of Arrow columns, beside its floor
and its peers, and the peak memory of reading them from Parquet.
"""

from __future__ import annotations

import argparse
import os
import platform
import shutil
import sys
import time
import timeit
from dataclasses import dataclass, field
from datetime import datetime, timezone
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
from callgrind import instructions_of, per_call  # noqa: E402,F401
from cases import (  # noqa: E402
    CANDLE_LISTS, CASES, FLOOR, OURS, PEER, SIZE_GOAL, Case, build_floor,
)


@dataclass
class Measured:
    seconds: dict[Case, float] = field(default_factory=dict)
    instructions: dict[Case, float] = field(default_factory=dict)



def wanted() -> list[str]:
    return [w for w in os.environ.get("MORVA_BENCH", "").split(",") if w]


def available(case: Case) -> bool:
    """Whether the case's setup runs here: a peer may have no wheel for this
    interpreter (ciso8601 and msgspec have none for free-threaded builds)."""
    try:
        exec(case.setup, globals_for_cases())
    except ImportError as missing:
        print(f"  skipped, {missing.name} is not installed: {case.group}: {case.name}")
        return False
    return True


def selected() -> list[Case]:
    return [c for c in CASES
            if (not wanted() or any(w in c.group for w in wanted())) and available(c)]


def globals_for_cases() -> dict[str, object]:
    import morva

    return {**vars(morva), "morva": morva}


def make_timer(case: Case) -> timeit.Timer:
    return timeit.Timer(case.statement, case.setup, globals=globals_for_cases())


def time_interleaved(cases: list[Case], rounds: int = 25, number: int = 100_000) -> dict[Case, float]:
    timers = {case: make_timer(case) for case in cases}
    best = {case: float("inf") for case in cases}
    for round_ in range(rounds):
        for case, timer in timers.items():
            if case.bulk and round_ >= 3:
                continue
            calls = 1 if case.bulk else number
            best[case] = min(best[case], timer.timeit(calls) / calls)
    return best


def time_on_pyperf(cases: list[Case]) -> dict[Case, float] | None:
    import pyperf

    runner = pyperf.Runner()
    results = {}
    for case in cases:
        benchmark = runner.bench_time_func(f"{case.group}: {case.name}", make_timer(case).timeit)
        if benchmark is not None:
            results[case] = benchmark.median()
    return None if runner.args.worker else results  # pyperf's workers only measure


def count_instructions(cases: list[Case]) -> dict[Case, float]:
    if shutil.which("valgrind") is None:
        sys.exit("--instructions needs valgrind (Debian: apt-get install valgrind)")
    empty = per_call("pass", "pass")
    counts = {}
    for case in cases:
        if case.bulk:
            continue
        counts[case] = per_call(case.statement, case.setup) - empty
        print(f"  {case.group:22} {case.name:52} {counts[case]:8.0f} instructions", flush=True)
    return counts


def pickle_sizes() -> tuple[int, int]:
    namespace: dict[str, object] = {}
    exec(CANDLE_LISTS, namespace)
    pickle = namespace["pickle"]
    return (len(pickle.dumps(namespace["records"], 5)),  # type: ignore[attr-defined]
            len(pickle.dumps(namespace["dataclasses"], 5)))  # type: ignore[attr-defined]


def verdict(ratio: float, goal: float | None) -> str:
    if goal is None:
        return ""
    return f" (goal <= {goal}: {'met' if ratio <= goal else 'NOT met'})"


def report(measured: Measured, cases: list[Case]) -> None:
    groups: dict[str, list[Case]] = {}
    for case in cases:
        groups.setdefault(case.group, []).append(case)
    print("\nPer call: time (ns) and instructions. Ratios are morva's cost over the peer's or "
          "the floor's;\nbelow 1 means morva costs less.")
    for group, members in groups.items():
        print(f"\n[{group}]")
        peers = [c for c in members if c.role == PEER]
        floor = next((c for c in members if c.role == FLOOR), None)
        for case in members:
            seconds = measured.seconds.get(case)
            count = measured.instructions.get(case)
            cost = f"{seconds * 1e9:12.1f} ns" if seconds is not None else " " * 15
            cost += f" {count:9.0f} instr" if count is not None else ""
            print(f"  {case.role:5} {case.name:52}{cost}")
        for case in (c for c in members if c.role == OURS):
            # Goals refer to the group's first peer and to the floor.
            for other, label, goals in [
                *((peer, peer.name, (case.time_goal, case.instructions_goal) if i == 0 else
                   (None, None)) for i, peer in enumerate(peers)),
                *([(floor, "floor", (None, case.floor_goal))] if floor is not None else []),
            ]:
                for metric, results, goal in (("time", measured.seconds, goals[0]),
                                              ("instructions", measured.instructions, goals[1])):
                    if case in results and other in results:
                        ratio = results[case] / results[other]
                        print(f"        {metric} vs {label}: {ratio:.3f}{verdict(ratio, goal)}")
    if any(c.group.startswith("pickle") for c in cases):
        ours, theirs = pickle_sizes()
        ratio = ours / theirs
        print(f"\n[pickle size, 100,000 candles, protocol 5]\n"
              f"  morva Candles {ours:,} bytes; frozen slotted dataclasses {theirs:,} bytes\n"
              f"        size vs dataclasses: {ratio:.3f}{verdict(ratio, SIZE_GOAL)}")


def header() -> None:
    cpu = platform.processor() or platform.machine()
    try:
        for line in Path("/proc/cpuinfo").read_text().splitlines():
            if line.startswith("model name"):
                cpu = line.split(":", 1)[1].strip()
                break
    except OSError:
        pass
    print(f"morva benchmarks, {datetime.now(timezone.utc):%Y-%m-%d %H:%M} UTC")
    print(f"Python {platform.python_version()} ({sys.implementation.name}), "
          f"{platform.system()} {platform.machine()}, {os.cpu_count()} cores, {cpu}")


def main() -> None:
    parser = argparse.ArgumentParser(add_help=False)
    parser.add_argument("--interleaved", action="store_true")
    parser.add_argument("--instructions", action="store_true")
    ours, rest = parser.parse_known_args()
    sys.argv = [sys.argv[0], *rest]
    build_floor()
    cases = selected()
    measured = Measured()
    if ours.instructions and not ours.interleaved:
        header()
        measured.instructions = count_instructions(cases)
    elif ours.interleaved:
        header()
        started = time.perf_counter()
        measured.seconds = time_interleaved(cases)
        print(f"timed in {time.perf_counter() - started:.0f} s")
        if ours.instructions:
            measured.instructions = count_instructions(cases)
    else:
        results = time_on_pyperf(cases)
        if results is None:
            return
        header()
        measured.seconds = results
    report(measured, cases)
    # A million candles through Arrow columns: timed only (benchmarks/columns.py).
    if ours.interleaved and (not wanted() or "columns" in wanted()):
        import columns

        if columns.missing():
            print(f"\n[columns] skipped: {columns.missing()} is not installed")
            return

        columns.run()


if __name__ == "__main__":
    main()
