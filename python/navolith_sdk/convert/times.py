"""UTC instants as text and as microsecond counts."""

from __future__ import annotations

import datetime as dt

UTC = dt.timezone.utc
EPOCH = dt.datetime(1970, 1, 1, tzinfo=UTC)
MICROSECOND = dt.timedelta(microseconds=1)


def utc_text(instant: dt.datetime) -> str:
    """RFC 3339 in UTC with a "Z", microseconds only when there are any."""
    text = instant.astimezone(UTC).replace(tzinfo=None).isoformat()
    return text + "Z"


def parse_utc(text: str) -> dt.datetime:
    """An ISO 8601 / RFC 3339 instant; one without an offset is taken as UTC.

    Raises ValueError for text that is no such instant.
    """
    instant = dt.datetime.fromisoformat(text.strip())
    if instant.tzinfo is None:
        return instant.replace(tzinfo=UTC)
    return instant.astimezone(UTC)
