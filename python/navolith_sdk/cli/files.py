"""Opening `.nvl` files for a command, with the path in every error."""

from __future__ import annotations

import argparse
import datetime

from .._navolith_sdk import NavFile


class FileProblem(ValueError):
    """A file a command could not read: "{path}: {the reader's message}"."""


def open_nav_file(path: str, start: datetime.datetime | None = None, end: datetime.datetime | None = None) -> NavFile:
    """The file, or its time window [start, end) when either bound is given."""
    try:
        if start is None and end is None:
            return NavFile.open(path)
        return NavFile.open_window(path, start, end)
    except (OSError, ValueError) as error:
        raise FileProblem(f"{path}: {error}") from None


def time_argument(text: str) -> datetime.datetime:
    """An ISO 8601 time with a UTC offset ("2025-06-01T06:00:00Z"), for a command line."""
    try:
        value = datetime.datetime.fromisoformat(text)
    except ValueError:
        raise argparse.ArgumentTypeError(f"not an ISO 8601 time: {text!r}") from None
    if value.tzinfo is None:
        raise argparse.ArgumentTypeError(f"the time {text!r} needs a UTC offset, as 2025-06-01T06:00:00Z")
    return value
