"""Times each morva function beside the peer a user would pick instead, in one
run, and prints the ratio ours / theirs (below 1 means morva is faster).

    python benchmarks/run.py --fast              # every group
    MORVA_BENCH=safe_float python benchmarks/run.py --fast

Runs on pyperf (`pip install ".[bench]"`): every case is timed in the same
run, on the same machine state, so the ratios are comparable even where the
absolute times are noisy. pyperf's own options (--fast, --rigorous, -o) apply.
"""

from __future__ import annotations

import os
import timeit
from dataclasses import dataclass

import pyperf

import morva


@dataclass(frozen=True)
class Case:
    group: str
    name: str
    statement: str
    setup: str = "pass"
    goal: float | None = None  # the ratio to the group's first case morva aims for



CASES = [
    Case("safe_float", "round(x, 2)", "round(x, 2)", "x = 2.675"),
    Case("safe_float", "morva.safe_float(x, 2)", "safe_float(x, 2)", "x = 2.675", goal=0.5),
    Case("binding", "safe_float(x, 2) by position", "safe_float(x, 2)", "x = 2.675"),
    Case("binding", "safe_float(value=x, decimals=2)", "safe_float(value=x, decimals=2)",
         "x = 2.675"),
]


def selected() -> list[Case]:
    wanted = [w for w in os.environ.get("MORVA_BENCH", "").split(",") if w]
    return [c for c in CASES if not wanted or any(w in c.group for w in wanted)]


def report(results: dict[Case, pyperf.Benchmark]) -> None:
    print("\nRatios, time per call, ours / the group's first case:")
    groups: dict[str, list[Case]] = {}
    for case in results:
        groups.setdefault(case.group, []).append(case)
    for group, members in groups.items():
        baseline = results[members[0]].median()
        print(f"[{group}]")
        for case in members:
            seconds = results[case].median()
            line = f"  {case.name:55} {seconds * 1e9:8.1f} ns"
            if case is not members[0]:
                ratio = seconds / baseline
                line += f"  ratio {ratio:5.2f}"
                if case.goal is not None:
                    line += f"  (goal <= {case.goal}: {'met' if ratio <= case.goal else 'NOT met'})"
            print(line)


def main() -> None:
    runner = pyperf.Runner()
    results = {}
    for case in selected():
        timer = timeit.Timer(
            case.statement, case.setup, globals={**vars(morva), "morva": morva}
        )
        benchmark = runner.bench_time_func(f"{case.group}: {case.name}", timer.timeit)
        if benchmark is not None:
            results[case] = benchmark
    if not runner.args.worker:  # pyperf's worker processes only measure
        report(results)


if __name__ == "__main__":
    main()
