"""A tour of morva: every class and function, with real output.

Run it with `bash scripts/tour.sh`, which installs morva and builds the native
example (examples/native/candle_feed.cc) before it starts.
"""

import sys
import warnings
from datetime import datetime, timedelta, timezone  # noqa: F401 - used by the shown expressions
from pathlib import Path

import morva
from morva import *  # noqa: F403 - the tour uses every exported name

NATIVE = Path(__file__).resolve().parent.parent / "build" / "examples"


def show(expression: str) -> None:
    try:
        value = eval(expression)
    except Exception as error:  # the tour shows failures as they are raised
        print(f"  {expression:52} raises {type(error).__name__}: {error}")
    else:
        print(f"  {expression:52} -> {value!r}")


def section(title: str) -> None:
    print(f"\n# {title}")


print("morva exports:", ", ".join(morva.__all__))

section("Enumerations: members show, convert to int and compare with ints")
for cls in (RunMode, TradeKind, TradeType, TradeSide, OrderStatus, CandleInterval, EventType):
    members = [name for name, value in vars(cls).items() if isinstance(value, cls)]
    print(f"  {cls.__name__:15} {cls.__doc__:6} {', '.join(members)}")
show("OrderStatus.PartialFilled")
show("int(CandleInterval.Day1)")
show("RunMode.Live == 2")
show("RunMode.Backtest == TradeKind.Spot")
show("RunMode.Backtest < RunMode.Live")
show("RunMode(2)")

section("Time: strict RFC 3339 in, UTC datetime out")
show("str_to_date('2024-01-02T03:04:05+08:00')")
show("str_to_date('2024-01-02 03:04:05.123456789Z')")
show("str_to_date('2024-02-30T00:00:00Z')")
show("str_to_date('2024-01-02T03:04:05')")
moment = datetime(2024, 1, 2, 3, 4, 5, 120000, tzinfo=timezone.utc)
show("date_to_str(moment)")
show("date_to_str(datetime(2024, 1, 2, tzinfo=timezone(timedelta(hours=8))))")
show("truncate_to_day(moment)")
show("truncate_to_day(datetime(1, 1, 1, tzinfo=timezone.utc))")
show("ms_to_date(1700000000123)")
show("ms_to_date(-1)")
show("ms_to_date(10**17)")
print(f"  {'now_date()':52} -> {now_date()!r}")
print(f"  {'now_ms()':52} -> {now_ms()!r}")
with warnings.catch_warnings(record=True) as caught:
    warnings.simplefilter("always")
    show("str_to_date('2016-12-31T23:59:60.5Z')")
print(f"  {'(the leap second warned)':52} -> {str(caught[0].message)!r}")

section("safe_float: rounds the decimal you see, half away from zero")
show("safe_float(2.675, 2)")
show("round(2.675, 2)")
show("safe_float(0.1 + 0.2, 2)")
show("safe_float(-1234.5678, 0)")
show("safe_float(1.0, 2**32)")

section("Records: built by native code, read-only in Python")
for cls in (Pair, Candle, Order, Position):
    fields = [name for name, value in vars(cls).items() if hasattr(value, "__get__") and
              not name.startswith("__")]
    print(f"  {cls.__name__:9} {cls.__doc__:4} {len(fields)} fields")
show("Candle.close.__doc__")
show("Candle()")
sys.path.insert(0, str(NATIVE))
try:
    import candle_feed
except ImportError:
    print(f"  (the native example is not built: see {NATIVE})")
else:
    candles = candle_feed.from_arrays(
        "BTCUSDT", int(CandleInterval.Min1),
        [1700000000000, 1700000060000], [37000.0, 37010.5], [37020.0, 37030.0],
        [36990.0, 37005.0], [37010.5, 37025.0], [1.25, 0.75],
    )
    candle = candles[0]
    show("len(candles)")
    show("candle.code, candle.interval, candle.kind")
    show("candle.open_time")
    show("candle.close_time")
    show("candle.open, candle.high, candle.low, candle.close")
    show("candle.volume, candle.amount, candle.trades")
    show("candle.interval is candle.interval")
    show("setattr(candle, 'close', 0.0)")

section("Records from Python: morva_records, every field by keyword")
import copy  # noqa: E402
import pickle  # noqa: E402

import morva_records  # noqa: E402

bar = morva_records.candle(
    kind=TradeKind.Spot, code="BTCUSDT", interval=CandleInterval.Min1,
    open_time=datetime(2024, 1, 2, 11, 4, tzinfo=timezone(timedelta(hours=8))),
    close_time=datetime(2024, 1, 2, 3, 4, 59, 999000, tzinfo=timezone.utc),
    open=37000.0, high=37020.5, low=36990.0, close=37010.25, volume=1.5, amount=55515.375,
    trades=42,
)
show("bar.open_time, bar.close_time")
show("bar.interval, bar.close, bar.trades")
show("morva_records.candle(kind=7)")
show("morva_records.position(kind=TradeKind.Future, code='ETH', side=TradeSide.Long, "
     "volume=1.0, price=3000, leverage=2**31)")
show("morva_records.order(id='o-1', kind=0, type=TradeType.Limit, side=TradeSide.Short, "
     "code='ETH', status=9, volume=1.0, price=3000.0, filled_volume=0.0, filled_price=0.0, "
     "fee=0.0, create_time=bar.close_time)")

section("What a dataclass user reaches for: fields, asdict, astuple, replace, equal")
show("morva_records.fields(Candle)")
show("morva_records.asdict(bar)")
later = morva_records.replace(bar, close=37011, trades=43)
show("later.close, later.trades, later.open_time == bar.open_time")
show("morva_records.equal(bar, later), morva_records.equal(bar, copy.copy(bar))")
show("morva_records.replace(bar, interval=9)")

section("Pickle, copy and deepcopy: members by name, records by value")
show("pickle.loads(pickle.dumps(OrderStatus.Filled)) is OrderStatus.Filled")
show("pickle.loads(pickle.dumps(bar.interval)) is CandleInterval.Min1")
again = pickle.loads(pickle.dumps(bar, protocol=5))
show("again is bar, again.close_time == bar.close_time, again.code")
show("len(pickle.dumps(bar, protocol=5))")
show("copy.deepcopy(bar).amount")
show("pickle.dumps(bar, protocol=5)[:60]")
