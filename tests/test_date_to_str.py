"""date_to_str: a UTC datetime as RFC 3339 text."""

from datetime import datetime, timezone

import pytest

from morva import date_to_str

UTC = timezone.utc


@pytest.mark.parametrize(
    "moment, text",
    [
        (datetime(2024, 1, 2, 3, 4, 5, tzinfo=UTC), "2024-01-02T03:04:05+00:00"),
        (datetime(2024, 1, 2, 3, 4, 5, 120000, tzinfo=UTC), "2024-01-02T03:04:05.120+00:00"),
        (datetime(2024, 1, 2, 3, 4, 5, 1000, tzinfo=UTC), "2024-01-02T03:04:05.001+00:00"),
        (datetime(2024, 1, 2, 3, 4, 5, 123456, tzinfo=UTC), "2024-01-02T03:04:05.123456+00:00"),
        (datetime(2024, 1, 2, 3, 4, 5, 1, tzinfo=UTC), "2024-01-02T03:04:05.000001+00:00"),
        (datetime(1, 1, 1, tzinfo=UTC), "0001-01-01T00:00:00+00:00"),
        (datetime.max.replace(tzinfo=UTC), "9999-12-31T23:59:59.999999+00:00"),
    ],
)
def test_texts(moment, text):
    result = date_to_str(moment)
    assert result == text
    assert type(result) is str
    assert result.isascii()


def test_keyword_and_fold():
    moment = datetime(2024, 1, 2, 3, 4, 5, tzinfo=UTC)
    assert date_to_str(d=moment) == date_to_str(moment.replace(fold=1))
