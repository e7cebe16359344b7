"""Type stubs for morva, the shared vocabulary of a trading framework."""

from datetime import datetime
from typing import SupportsFloat, SupportsIndex

__all__ = [
    "safe_float",
    "truncate_to_day",
    "str_to_date",
    "date_to_str",
    "ms_to_date",
    "now_date",
    "now_ms",
]

def safe_float(value: SupportsFloat | SupportsIndex, decimals: SupportsIndex) -> float:
    """安全浮点数

    `value` rounded to `decimals` places (0 to 2**32 - 1), exact on its
    shortest decimal form, ties away from zero.
    """

def truncate_to_day(date: datetime) -> datetime:
    """截断日期到天

    The UTC midnight at or before `date`, whose tzinfo must equal
    datetime.timezone.utc. RuntimeError outside 1677-09-21 to 2262-04-11.
    """

def str_to_date(s: str) -> datetime:
    """字符串转日期

    Strict RFC 3339 text with a zone ("Z" or ±hh:mm) to a datetime in UTC.
    RuntimeError on malformed text.
    """

def date_to_str(d: datetime) -> str:
    """日期转字符串

    RFC 3339 text of a datetime whose tzinfo equals datetime.timezone.utc,
    ending in "+00:00".
    """

def ms_to_date(ts: SupportsIndex) -> datetime:
    """时间戳转日期

    Milliseconds since the Unix epoch to a datetime in UTC.
    """

def now_date() -> datetime:
    """获取当前时间"""

def now_ms() -> int:
    """获取当前时间戳"""
