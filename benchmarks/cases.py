"""The benchmark runner's cases: each morva function beside the peers a user
would pick instead and beside its floor (see run.py)."""

from __future__ import annotations

import shutil
import subprocess
import sys
import sysconfig
from dataclasses import dataclass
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


def cmake_dir() -> str:
    """The installed morva CMake package: the floor builds on its record API."""
    done = subprocess.run([sys.executable, "-m", "morva_records", "--cmake-dir"],
                          check=True, capture_output=True, text=True)
    return done.stdout.strip()


def build_floor() -> None:
    """Builds morva_floor for this interpreter into FLOOR_BUILD, once."""
    suffix = sysconfig.get_config_var("EXT_SUFFIX")
    if (FLOOR_BUILD / f"morva_floor{suffix}").exists():
        return
    cmake = shutil.which("cmake") or str(Path(sys.executable).parent / "cmake")
    for command in (
        [cmake, "-S", str(FLOOR_SOURCE), "-B", str(FLOOR_BUILD), f"-DPython_EXECUTABLE={sys.executable}",
         f"-Dmorva_DIR={cmake_dir()}"],
        [cmake, "--build", str(FLOOR_BUILD)],
    ):
        subprocess.run(command, check=True, stdout=subprocess.DEVNULL)
    # The build tree holds the module under its full name; the cases import it.
    if not (FLOOR_BUILD / f"morva_floor{suffix}").exists():
        sys.exit(f"building morva_floor left no morva_floor{suffix} in {FLOOR_BUILD}")
