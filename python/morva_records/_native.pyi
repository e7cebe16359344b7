"""The native part of morva_records: records made from Python, and the
reconstructors of pickled members and records."""

from collections.abc import Iterable, Sequence
from datetime import datetime
from typing import Any, Final, Literal, TypeVar, final

from morva import (
    Candle,
    CandleInterval,
    EventType,
    Order,
    OrderStatus,
    Pair,
    Position,
    RunMode,
    TradeKind,
    TradeSide,
    TradeType,
)

_Record = TypeVar("_Record", Pair, Candle, Order, Position)

RECORD_LAYOUT_VERSION: Final[int]

def pair(
    *,
    kind: TradeKind | int,
    code: str,
    base: str,
    quote: str,
    min_volume: float,
    min_price: float,
    min_amount: float,
) -> Pair: ...
def candle(
    *,
    kind: TradeKind | int,
    code: str,
    interval: CandleInterval | int,
    open_time: datetime,
    close_time: datetime,
    open: float,
    high: float,
    low: float,
    close: float,
    volume: float,
    amount: float,
    trades: int,
) -> Candle: ...
def order(
    *,
    id: str,
    kind: TradeKind | int,
    type: TradeType | int,
    side: TradeSide | int,
    code: str,
    status: OrderStatus | int,
    volume: float,
    price: float,
    filled_volume: float,
    filled_price: float,
    fee: float,
    create_time: datetime,
) -> Order: ...
def position(
    *,
    kind: TradeKind | int,
    code: str,
    side: TradeSide | int,
    volume: float,
    price: float,
    leverage: int,
) -> Position: ...
def candles(
    *,
    kind: TradeKind | int,
    code: str,
    interval: CandleInterval | int,
    open_time: Sequence[datetime],
    close_time: Sequence[datetime],
    open: Sequence[float],
    high: Sequence[float],
    low: Sequence[float],
    close: Sequence[float],
    volume: Sequence[float],
    amount: Sequence[float],
    trades: Sequence[int],
) -> list[Candle]: ...
def unpickle_member(
    class_name: str, member_name: str
) -> RunMode | TradeKind | TradeType | TradeSide | OrderStatus | CandleInterval | EventType: ...
def unpickle_pair(data: bytes) -> Pair: ...
def unpickle_candle(data: bytes) -> Candle: ...
def unpickle_order(data: bytes) -> Order: ...
def unpickle_position(data: bytes) -> Position: ...
def fields(
    record_or_class: Pair
    | Candle
    | Order
    | Position
    | type[Pair]
    | type[Candle]
    | type[Order]
    | type[Position],
    /,
) -> tuple[str, ...]: ...
def asdict(record: Pair | Candle | Order | Position, /) -> dict[str, Any]: ...
def astuple(record: Pair | Candle | Order | Position, /) -> tuple[Any, ...]: ...
def replace(record: _Record, /, **changes: Any) -> _Record: ...
def equal(a: Pair | Candle | Order | Position, b: Pair | Candle | Order | Position, /) -> bool: ...
@final
class RecordColumns:
    """The columns of records of one class, in Arrow's layout."""

    @property
    def record(self) -> type[Pair] | type[Candle] | type[Order] | type[Position]: ...
    def __arrow_c_stream__(self, /, requested_schema: object | None = None) -> object: ...
    def __arrow_c_schema__(self, /) -> object: ...
    def __len__(self) -> int: ...
    def to_pyarrow(self, /) -> Any:
        """A pyarrow.Table."""
    def to_pandas(self, /) -> Any:
        """A pandas.DataFrame."""
    def to_polars(self, /) -> Any:
        """A polars.DataFrame."""

def from_arrow(
    data: object,
    record: type[_Record],
    /,
    *,
    naive_as_utc: bool = False,
    time_unit: Literal["s", "ms", "us", "ns"] | None = None,
    nulls_as_nan: bool = False,
    **constants: Any,
) -> list[_Record]: ...
def to_arrow(
    records: Iterable[_Record], record: type[_Record] | None = None
) -> RecordColumns: ...
