"""What a user would write instead of morva's values, for the benchmarks: the
classes live at module level so that pickle finds them by name."""

from dataclasses import dataclass
from datetime import datetime

from morva import CandleInterval, TradeKind


@dataclass(slots=True, frozen=True)
class DataCandle:
    kind: TradeKind
    code: str
    interval: CandleInterval
    open_time: datetime
    close_time: datetime
    open: float
    high: float
    low: float
    close: float
    volume: float
    amount: float
    trades: int
