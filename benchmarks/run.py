"""Times each morva function beside the peer a user would pick instead, in one
run, and prints the ratio ours / theirs (below 1 means morva is faster).

    python benchmarks/run.py --fast              # every group, on pyperf
    python benchmarks/run.py --interleaved       # every group, interleaved rounds
    MORVA_BENCH=safe_float python benchmarks/run.py --fast

Two ways to time, both in one run:
- pyperf (`pip install ".[bench]"`), the default: each case in its own worker
  processes; pyperf's options (--fast, --rigorous, -o) apply.
- --interleaved: the cases of a group take turns in one process, round after
  round, and each keeps its best round. On a busy or shared machine, where the
  load drifts between pyperf's workers, this keeps the ratios steady.
The record-field case reads a Candle from the native example, which
`bash scripts/tour.sh` builds into build/examples.
"""

from __future__ import annotations

import os
import sys
import timeit
from pathlib import Path
from dataclasses import dataclass

import pyperf

import morva

# The native example (built by scripts/tour.sh) makes the records the
# record-field case reads.
NATIVE = Path(__file__).resolve().parent.parent / "build" / "examples"


@dataclass(frozen=True)
class Case:
    group: str
    name: str
    statement: str
    setup: str = "pass"
    goal: float | None = None  # the ratio to the group's first case morva aims for



DT = "from datetime import datetime, timezone\nimport time\n"
MOMENT = DT + "d = datetime(2024, 1, 2, 3, 4, 5, 123456, tzinfo=timezone.utc)\n"

INT_ENUM = (
    "import enum\n"
    "class Status(enum.IntEnum):\n"
    "    Created = 0\n    Submitted = 1\n    PartialFilled = 2\n    Filled = 3\n"
)
SLOTS = (
    "class Bar:\n"
    "    __slots__ = ('close',)\n"
    "    def __init__(self, close):\n        self.close = close\n"
    "c = Bar(37010.5)\n"
)
CANDLE = (
    "import sys\n"
    f"sys.path.insert(0, {str(NATIVE)!r})\n"
    "import candle_feed\n"
    "c = candle_feed.from_arrays('BTCUSDT', 0, [1700000000000], [1.0], [2.0], [0.5], [37010.5],"
    " [3.0])[0]\n"
)

CASES = [
    Case("safe_float", "round(x, 2)", "round(x, 2)", "x = 2.675"),
    Case("safe_float", "morva.safe_float(x, 2)", "safe_float(x, 2)", "x = 2.675", goal=0.5),
    Case("binding", "safe_float(x, 2) by position", "safe_float(x, 2)", "x = 2.675"),
    Case("binding", "safe_float(value=x, decimals=2)", "safe_float(value=x, decimals=2)",
         "x = 2.675"),
    Case("str_to_date +08:00", "datetime.fromisoformat(s).astimezone(timezone.utc)",
         "datetime.fromisoformat(s).astimezone(timezone.utc)", DT + "s = '2024-01-02T03:04:05+08:00'"),
    Case("str_to_date +08:00", "morva.str_to_date(s)", "str_to_date(s)",
         DT + "s = '2024-01-02T03:04:05+08:00'", goal=0.20),
    Case("str_to_date Z", "ciso8601.parse_rfc3339(s)", "parse_rfc3339(s)",
         "from ciso8601 import parse_rfc3339\ns = '2024-01-02T03:04:05Z'"),
    Case("str_to_date Z", "datetime.fromisoformat(s)", "datetime.fromisoformat(s)",
         DT + "s = '2024-01-02T03:04:05Z'"),
    Case("str_to_date Z", "morva.str_to_date(s)", "str_to_date(s)", "s = '2024-01-02T03:04:05Z'",
         goal=0.9),
    Case("date_to_str", "d.isoformat()", "d.isoformat()", MOMENT),
    Case("date_to_str", "morva.date_to_str(d)", "date_to_str(d)", MOMENT, goal=0.08),
    Case("ms_to_date", "datetime.fromtimestamp(ms / 1000, timezone.utc)",
         "datetime.fromtimestamp(ms / 1000, timezone.utc)", DT + "ms = 1700000000123"),
    Case("ms_to_date", "morva.ms_to_date(ms)", "ms_to_date(ms)", "ms = 1700000000123", goal=0.20),
    Case("truncate_to_day", "d.replace(hour=0, minute=0, second=0, microsecond=0)",
         "d.replace(hour=0, minute=0, second=0, microsecond=0)", MOMENT),
    Case("truncate_to_day", "morva.truncate_to_day(d)", "truncate_to_day(d)", MOMENT, goal=0.10),
    Case("now_ms", "time.time_ns() // 10**6", "time.time_ns() // 10**6", DT),
    Case("now_ms", "morva.now_ms()", "now_ms()", goal=0.6),
    Case("now_date", "datetime.now(timezone.utc)", "datetime.now(timezone.utc)", DT),
    Case("now_date", "morva.now_date()", "now_date()", goal=0.45),
    Case("member == 3", "IntEnum member == 3", "m == 3", INT_ENUM + "m = Status.Filled"),
    Case("member == 3", "OrderStatus.Filled == 3", "m == 3", "m = OrderStatus.Filled", goal=1.2),
    Case("repr(member)", "repr(IntEnum member)", "repr(m)", INT_ENUM + "m = Status.Filled"),
    Case("repr(member)", "repr(OrderStatus.Filled)", "repr(m)", "m = OrderStatus.Filled",
         goal=0.3),
    Case("record float field", "__slots__ attribute", "c.close", SLOTS),
    Case("record float field", "Candle.close", "c.close", CANDLE, goal=4.0),
]


def selected() -> list[Case]:
    wanted = [w for w in os.environ.get("MORVA_BENCH", "").split(",") if w]
    return [c for c in CASES if not wanted or any(w in c.group for w in wanted)]


def report(results: dict[Case, float]) -> None:
    print("\nRatios, time per call, ours / the group's first case:")
    groups: dict[str, list[Case]] = {}
    for case in results:
        groups.setdefault(case.group, []).append(case)
    for group, members in groups.items():
        baseline = results[members[0]]
        print(f"[{group}]")
        for case in members:
            seconds = results[case]
            line = f"  {case.name:55} {seconds * 1e9:8.1f} ns"
            if case is not members[0]:
                ratio = seconds / baseline
                line += f"  ratio {ratio:5.2f}"
                if case.goal is not None:
                    line += f"  (goal <= {case.goal}: {'met' if ratio <= case.goal else 'NOT met'})"
            print(line)


def make_timer(case: Case) -> timeit.Timer:
    return timeit.Timer(case.statement, case.setup, globals={**vars(morva), "morva": morva})


def interleaved(rounds: int = 25, number: int = 100_000) -> None:
    cases = selected()
    timers = {case: make_timer(case) for case in cases}
    best = {case: float("inf") for case in cases}
    for _ in range(rounds):
        for case, timer in timers.items():
            best[case] = min(best[case], timer.timeit(number) / number)
    report(best)


def main() -> None:
    if "--interleaved" in sys.argv:
        interleaved()
        return
    runner = pyperf.Runner()
    results = {}
    for case in selected():
        benchmark = runner.bench_time_func(f"{case.group}: {case.name}", make_timer(case).timeit)
        if benchmark is not None:
            results[case] = benchmark.median()
    if not runner.args.worker:  # pyperf's worker processes only measure
        report(results)


if __name__ == "__main__":
    main()
