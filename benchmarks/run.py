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
"""

from __future__ import annotations

import argparse
import os
import platform
import re
import shutil
import subprocess
import sys
import sysconfig
import time
import timeit
from dataclasses import dataclass, field
from datetime import datetime, timezone
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
FLOOR_SOURCE = ROOT / "benchmarks" / "floor"
FLOOR_BUILD = ROOT / "build" / f"floor-{sys.implementation.cache_tag}"

PEER, OURS, FLOOR = "peer", "morva", "floor"


@dataclass(frozen=True)
class Case:
    group: str
    role: str  # PEER, OURS or FLOOR
    name: str
    statement: str
    setup: str = "pass"
    # Goals of a morva case: the most its cost may be, as a multiple of the
    # group's first peer (in time and, where given, in instructions) and of
    # its floor (in instructions).
    time_goal: float | None = None
    instructions_goal: float | None = None
    floor_goal: float | None = None
    bulk: bool = False  # one call does much work: timed only, a few rounds


@dataclass
class Measured:
    seconds: dict[Case, float] = field(default_factory=dict)
    instructions: dict[Case, float] = field(default_factory=dict)


DT = "from datetime import datetime, timezone, timedelta\nimport time\n"
MOMENT = DT + "d = datetime(2024, 1, 2, 3, 4, 5, 123000, tzinfo=timezone.utc)\n"
FLOOR_IMPORT = f"import sys\nsys.path.insert(0, {str(FLOOR_BUILD)!r})\nimport morva_floor\n"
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
# The same candle as a record and as the frozen slotted dataclass a user
# would write instead, with the same keyword values.
CANDLE_FIELDS = (
    DT +
    "import sys\n"
    f"sys.path.insert(0, {str(ROOT / 'benchmarks')!r})\n"
    "import morva, morva_records\n"
    "from morva import TradeKind, CandleInterval\n"
    "from peers import DataCandle\n"
    "t0 = datetime(2024, 1, 2, tzinfo=timezone.utc)\n"
    "t1 = datetime(2024, 1, 2, 0, 0, 59, 999000, tzinfo=timezone.utc)\n"
    "k, i = TradeKind.Spot, CandleInterval.Min1\n"
)
CANDLE_KEYWORDS = ("kind=k, code='BTCUSDT', interval=i, open_time=t0, close_time=t1, "
                   "open=37000.0, high=37020.5, low=36990.0, close=37010.25, volume=1.5, "
                   "amount=55515.375, trades=42")
# 100,000 minute candles of a random walk with cent prices, both ways.
CANDLE_LISTS = CANDLE_FIELDS + (
    "import pickle, random\n"
    "rng = random.Random(7)\n"
    "rows = []\n"
    "price = 37000.0\n"
    "for n in range(100_000):\n"
    "    o = price\n"
    "    price = round(price * (1 + rng.gauss(0, 0.002)), 2)\n"
    "    rows.append(dict(kind=k, code='BTCUSDT', interval=i,\n"
    "                     open_time=t0 + timedelta(minutes=n),\n"
    "                     close_time=t0 + timedelta(minutes=n, seconds=59, milliseconds=999),\n"
    "                     open=o, high=max(o, price), low=min(o, price), close=price,\n"
    "                     volume=round(rng.uniform(0.1, 5), 4), amount=round(price * 2, 2),\n"
    "                     trades=rng.randrange(1, 500)))\n"
    "records = [morva_records.candle(**row) for row in rows]\n"
    "dataclasses = [DataCandle(**row) for row in rows]\n"
)

CASES = [
    Case("safe_float", PEER, "round(x, 2)", "round(x, 2)", "x = 2.675"),
    Case("safe_float", OURS, "morva.safe_float(x, 2)", "safe_float(x, 2)", "x = 2.675",
         time_goal=0.2, floor_goal=1.6),
    Case("safe_float", FLOOR, "floor safe_float(x, 2)", "morva_floor.safe_float(x, 2)",
         FLOOR_IMPORT + "x = 2.675"),
    Case("binding", PEER, "safe_float(x, 2) by position", "safe_float(x, 2)", "x = 2.675"),
    Case("binding", OURS, "safe_float(value=x, decimals=2)", "safe_float(value=x, decimals=2)",
         "x = 2.675"),
    Case("str_to_date +08:00", PEER, "ciso8601.parse_rfc3339(s).astimezone(timezone.utc)",
         "parse_rfc3339(s).astimezone(timezone.utc)",
         DT + "from ciso8601 import parse_rfc3339\ns = '2024-01-02T03:04:05+08:00'"),
    Case("str_to_date +08:00", PEER, "datetime.fromisoformat(s).astimezone(timezone.utc)",
         "datetime.fromisoformat(s).astimezone(timezone.utc)",
         DT + "s = '2024-01-02T03:04:05+08:00'"),
    Case("str_to_date +08:00", OURS, "morva.str_to_date(s)", "str_to_date(s)",
         "s = '2024-01-02T03:04:05+08:00'", time_goal=0.2),
    Case("str_to_date +08:00", FLOOR, "floor str_to_date(s)", "morva_floor.str_to_date(s)",
         FLOOR_IMPORT + "s = '2024-01-02T03:04:05+08:00'"),
    Case("str_to_date Z", PEER, "ciso8601.parse_rfc3339(s)", "parse_rfc3339(s)",
         "from ciso8601 import parse_rfc3339\ns = '2024-01-02T03:04:05Z'"),
    Case("str_to_date Z", PEER, "datetime.fromisoformat(s)", "datetime.fromisoformat(s)",
         DT + "s = '2024-01-02T03:04:05Z'"),
    Case("str_to_date Z", OURS, "morva.str_to_date(s)", "str_to_date(s)",
         "s = '2024-01-02T03:04:05Z'", time_goal=0.9, instructions_goal=0.9, floor_goal=1.3),
    Case("str_to_date Z", FLOOR, "floor str_to_date(s)", "morva_floor.str_to_date(s)",
         FLOOR_IMPORT + "s = '2024-01-02T03:04:05Z'"),
    Case("date_to_str", PEER, "d.isoformat()", "d.isoformat()", MOMENT),
    Case("date_to_str", OURS, "morva.date_to_str(d)", "date_to_str(d)", MOMENT, floor_goal=1.5),
    Case("date_to_str", FLOOR, "floor date_to_str(d)", "morva_floor.date_to_str(d)",
         FLOOR_IMPORT + MOMENT),
    Case("ms_to_date", PEER, "datetime.fromtimestamp(ms / 1000, timezone.utc)",
         "datetime.fromtimestamp(ms / 1000, timezone.utc)", DT + "ms = 1700000000123"),
    Case("ms_to_date", OURS, "morva.ms_to_date(ms)", "ms_to_date(ms)", "ms = 1700000000123",
         floor_goal=1.3),
    Case("ms_to_date", FLOOR, "floor ms_to_date(ms)", "morva_floor.ms_to_date(ms)",
         FLOOR_IMPORT + "ms = 1700000000123"),
    Case("truncate_to_day", PEER, "d.replace(hour=0, minute=0, second=0, microsecond=0)",
         "d.replace(hour=0, minute=0, second=0, microsecond=0)", MOMENT),
    Case("truncate_to_day", OURS, "morva.truncate_to_day(d)", "truncate_to_day(d)", MOMENT,
         floor_goal=1.5),
    Case("truncate_to_day", FLOOR, "floor truncate_to_day(d)", "morva_floor.truncate_to_day(d)",
         FLOOR_IMPORT + MOMENT),
    Case("now_ms", PEER, "time.time_ns() // 10**6", "time.time_ns() // 10**6", DT),
    Case("now_ms", OURS, "morva.now_ms()", "now_ms()", floor_goal=1.3),
    Case("now_ms", FLOOR, "floor now_ms()", "morva_floor.now_ms()", FLOOR_IMPORT),
    Case("now_date", PEER, "datetime.now(timezone.utc)", "datetime.now(timezone.utc)", DT),
    Case("now_date", OURS, "morva.now_date()", "now_date()", floor_goal=1.3),
    Case("now_date", FLOOR, "floor now_date()", "morva_floor.now_date()", FLOOR_IMPORT),
    Case("int(member)", PEER, "int(IntEnum member)", "int(m)", INT_ENUM + "m = Status.Filled"),
    Case("int(member)", OURS, "int(OrderStatus.Filled)", "int(m)", "m = OrderStatus.Filled",
         instructions_goal=1.0),
    Case("member == 3", PEER, "IntEnum member == 3", "m == 3", INT_ENUM + "m = Status.Filled"),
    Case("member == 3", OURS, "OrderStatus.Filled == 3", "m == 3", "m = OrderStatus.Filled",
         time_goal=1.2),
    Case("repr(member)", PEER, "repr(IntEnum member)", "repr(m)", INT_ENUM + "m = Status.Filled"),
    Case("repr(member)", OURS, "repr(OrderStatus.Filled)", "repr(m)", "m = OrderStatus.Filled",
         time_goal=0.3),
    Case("record float field", PEER, "__slots__ attribute", "c.close", SLOTS),
    Case("record float field", OURS, "Candle.close", "c.close",
         CANDLE_FIELDS + f"c = morva_records.candle({CANDLE_KEYWORDS})", time_goal=4.0),
    Case("Candle by keyword", PEER, "DataCandle(...) frozen, slotted dataclass",
         f"DataCandle({CANDLE_KEYWORDS})", CANDLE_FIELDS),
    Case("Candle by keyword", OURS, "morva_records.candle(...)",
         f"morva_records.candle({CANDLE_KEYWORDS})", CANDLE_FIELDS, time_goal=0.5),
    Case("pickle 100,000 candles", PEER, "dumps + loads, frozen slotted dataclasses",
         "pickle.loads(pickle.dumps(dataclasses, 5))", CANDLE_LISTS, bulk=True),
    Case("pickle 100,000 candles", OURS, "dumps + loads, morva Candles",
         "pickle.loads(pickle.dumps(records, 5))", CANDLE_LISTS, time_goal=0.7, bulk=True),
]

# Sizes, not times: the bytes of each pickle, ours over the dataclasses'.
SIZE_GOAL = 0.6


def selected() -> list[Case]:
    wanted = [w for w in os.environ.get("MORVA_BENCH", "").split(",") if w]
    return [c for c in CASES if not wanted or any(w in c.group for w in wanted)]


def globals_for_cases() -> dict[str, object]:
    import morva

    return {**vars(morva), "morva": morva}


def build_floor() -> None:
    """Builds morva_floor for this interpreter into FLOOR_BUILD, once."""
    suffix = sysconfig.get_config_var("EXT_SUFFIX")
    if (FLOOR_BUILD / f"morva_floor{suffix}").exists():
        return
    cmake = shutil.which("cmake") or str(Path(sys.executable).parent / "cmake")
    for command in (
        [cmake, "-S", str(FLOOR_SOURCE), "-B", str(FLOOR_BUILD), f"-DPython_EXECUTABLE={sys.executable}"],
        [cmake, "--build", str(FLOOR_BUILD)],
    ):
        subprocess.run(command, check=True, stdout=subprocess.DEVNULL)
    # The build tree holds the module under its full name; the cases import it.
    if not (FLOOR_BUILD / f"morva_floor{suffix}").exists():
        sys.exit(f"building morva_floor left no morva_floor{suffix} in {FLOOR_BUILD}")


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
    cases = selected()
    if any(c.role == FLOOR for c in cases):
        build_floor()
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


if __name__ == "__main__":
    main()
