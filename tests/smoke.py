"""The smoke set for a released wheel that shares its code and compiler with
one that runs the whole suite: both modules import, and a record of each
class comes back whole through pickle and through Arrow columns (morva's
own, read back with no Arrow library installed).

    python tests/smoke.py
"""

import pickle
import sys
from datetime import datetime, timezone

import morva
import morva_records
from morva import Candle, Order, Pair, Position

T0 = datetime(2024, 1, 2, 3, 4, 5, 678901, tzinfo=timezone.utc)
RECORDS = [
    morva_records.pair(kind=0, code="BTCUSDT", base="BTC", quote="USDT", min_volume=0.001,
                       min_price=0.01, min_amount=5.0),
    morva_records.candle(kind=1, code="ETH-永续", interval=4, open_time=T0, close_time=T0,
                         open=1.5, high=2.5, low=0.5, close=2.0, volume=-0.0,
                         amount=float("nan"), trades=2**63 - 1),
    morva_records.order(id="o-1", kind=0, type=1, side=1, code="X", status=3, volume=1.0,
                        price=2.0, filled_volume=1.0, filled_price=2.0, fee=0.1, create_time=T0),
    morva_records.position(kind=0, code="X", side=0, volume=3.0, price=4.0, leverage=-(2**31)),
]


def main() -> None:
    assert morva.__all__[7:11] == ["Pair", "Candle", "Order", "Position"]
    assert morva.str_to_date(morva.date_to_str(T0)) == T0
    for record, cls in zip(RECORDS, (Pair, Candle, Order, Position)):
        back = pickle.loads(pickle.dumps(record, protocol=5))
        assert type(back) is cls and morva_records.equal(back, record), cls
        (column_back,) = morva_records.from_arrow(morva_records.to_arrow([record]), cls)
        assert morva_records.equal(column_back, record), cls
    print(f"smoke: morva {sys.version.split()[0]}: imports, pickle and Arrow round trips pass")


if __name__ == "__main__":
    main()
