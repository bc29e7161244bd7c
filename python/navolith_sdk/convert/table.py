"""CSV out and in: one row per point, columns named with their units.

Out, the header is `gps_time_utc,sys_time_utc,lat_deg,lon_deg,heading_deg,speed_mps,eph_m`:
times in RFC 3339 UTC to the microsecond, numbers in the shortest text that reads back
to the same 64-bit float, an absent value as an empty cell. Read back, it gives the same
points exactly.

In, the core's reader reads the bytes block by block, as Python's csv module reads rows
(the delimiter is the one of `,` `;` and tab the header row holds most often). Columns
are found by name, case-insensitively and with any run of other characters taken as `_`:
a latitude (lat_deg, lat, latitude), a longitude (lon_deg, lon, lng, longitude) and at
least one time (gps_time_utc, gps_time, time_utc, time, timestamp; sys_time_utc,
sys_time) are needed; heading_deg (heading, course), speed_mps (speed) and eph_m are
optional; other columns are left out and named in the log. A time is an RFC 3339 / ISO
8601 text or a number of seconds since 1970-01-01T00:00:00Z (milliseconds in a column
named so, such as `time_ms`, or when the number is 10^11 or more; `epoch`, `unix_time`,
`time_s` name seconds); a text without an offset is refused unless the import assumes UTC
(`assume_utc=True`, `--assume-utc`). A speed column named for its unit (`speed_kmh`,
`speed_mph`, `speed_kn`, ...) is converted to m/s. A row with neither time is an error, as
is a latitude outside [-90, 90] or a longitude outside [-180, 180]. With a group column,
each value's rows become a recording of their own.
"""

from __future__ import annotations

import csv
import datetime as dt
import decimal
import logging
import os
import pathlib
import re
from collections.abc import Callable
from typing import IO

from .._navolith_sdk import Meta, NavFile, _CsvReader
from .columns import FixColumns, ImportedTrack, micros_of, record
from .errors import ConversionError
from .output import replaced_atomically
from .progress import Progress, feed_blocks
from .times import EPOCH, MICROSECOND, UTC, utc_text

log = logging.getLogger("navolith_sdk.convert")

HEADER = ["gps_time_utc", "sys_time_utc", "lat_deg", "lon_deg", "heading_deg", "speed_mps", "eph_m"]

MILLISECONDS_FROM = 1e11  # an epoch number this large counts milliseconds (10^11 s is the year 5138)
READ_CHARS = 1 << 16  # a text stream is read and handed over in pieces of this many characters


def _number(value: float | None) -> str:
    return "" if value is None else repr(value)


def _time(value: dt.datetime | None) -> str:
    return "" if value is None else utc_text(value)


def write_csv(file: NavFile, stream: IO[str], *, progress: Progress | None = None) -> None:
    """Writes one row per point of `file` to a text stream opened with newline=""."""
    points = file.points
    columns = (
        points.gps_times(),
        points.sys_times(),
        points.latitudes(),
        points.longitudes(),
        points.headings(),
        points.speeds_mps(),
        points.eph_m_values(),
    )
    writer = csv.writer(stream, lineterminator="\n")
    writer.writerow(HEADER)
    for i, (gps, sys, lat, lon, heading, speed, eph) in enumerate(zip(*columns)):
        writer.writerow((_time(gps), _time(sys), repr(lat), repr(lon), _number(heading), _number(speed), _number(eph)))
        if progress is not None and i % 8192 == 0:
            progress.advance_to(i)


def export_csv(file: NavFile, target: str | os.PathLike[str], *, progress: Progress | None = None) -> None:
    """Writes `file` as CSV to `target`, replacing it only once every row is written."""
    with replaced_atomically(target, newline="") as stream:
        write_csv(file, stream, progress=progress)


def _epoch_micros(text: str, scale: float | None) -> int | None:
    """Microseconds of a number of seconds (or milliseconds) since the epoch; None when
    the text is no plain decimal number."""
    try:
        value = decimal.Decimal(text)
    except decimal.InvalidOperation:
        return None
    if not value.is_finite():
        return None
    if scale is None:
        scale = 1e-3 if abs(value) >= MILLISECONDS_FROM else 1.0
    factor = decimal.Decimal(1000) if scale == 1e-3 else decimal.Decimal(1_000_000)
    return int((value * factor).to_integral_value(decimal.ROUND_HALF_EVEN))


def _time_of_text(text: str, unit_s: float) -> tuple[int, bool]:
    """The microseconds of a time cell the core's reader leaves to Python (`unit_s` the
    seconds of an epoch number's unit, 0 when the column names none), and whether the text
    gives its offset from UTC (a text without one is read as UTC). ValueError or
    OverflowError when it is no time."""
    micros = _epoch_micros(text, unit_s or None)
    if micros is not None:
        EPOCH + micros * MICROSECOND  # OverflowError outside the calendar
        return micros, True
    instant = dt.datetime.fromisoformat(text)
    if instant.tzinfo is None:
        return micros_of(instant.replace(tzinfo=UTC)), False
    return micros_of(instant), True


def _read(
    feed_all: Callable[[Callable[[bytes], object]], None], source: str, assume_utc: bool, group: str | None
) -> dict[str, ImportedTrack]:
    """The rows of a CSV table, by the value of the group column (all under "" without
    one); `feed_all(feed)` hands the table's bytes to `feed`."""

    def fail(problem: str, line: int | None) -> ConversionError:
        return ConversionError(source, problem, line)

    reader = _CsvReader(fail, _time_of_text, assume_utc=assume_utc, group=group)
    feed_all(reader.feed)
    groups, unused, rows = reader.close()
    tracks = {value: ImportedTrack(fixes=FixColumns.of_buffers(columns)) for value, columns in groups}
    if unused and tracks:
        log.warning("%s: the column(s) %s of %d row(s) left out", source, ", ".join(unused), rows)
    return tracks


def _text_of(stream: IO[str]) -> Callable[[Callable[[bytes], object]], None]:
    """Feeds a text stream as UTF-8, piece by piece (characters a decoder kept as escapes
    go back as the bytes they stand for, which the reader then refuses)."""

    def feed_all(feed: Callable[[bytes], object]) -> None:
        while block := stream.read(READ_CHARS):
            feed(block.encode("utf-8", "surrogateescape"))

    return feed_all


def read_csv(stream: IO[str], *, source: str = "<stream>", assume_utc: bool = False) -> ImportedTrack:
    """Parses CSV rows from a text stream opened with newline="" into columns."""
    return _read(_text_of(stream), source, assume_utc, None).get("", ImportedTrack())


def read_csv_groups(
    stream: IO[str], group: str, *, source: str = "<stream>", assume_utc: bool = False
) -> dict[str, ImportedTrack]:
    """Parses CSV rows into one track per value of the column `group`, in order of appearance."""
    return _read(_text_of(stream), source, assume_utc, group)


def _read_file(
    path: str | os.PathLike[str], assume_utc: bool, group: str | None
) -> tuple[str, dict[str, ImportedTrack]]:
    source = os.fspath(path)
    with open(source, "rb") as stream:
        tracks = _read(lambda feed: feed_blocks(stream, feed, None), source, assume_utc, group)
    if not tracks:
        raise ConversionError(source, "no rows")
    return source, tracks


def import_csv(path: str | os.PathLike[str], *, assume_utc: bool = False) -> NavFile:
    """Reads a CSV file of points and finishes a recording titled with the file's stem.

    A time without an offset is refused unless `assume_utc`. Raises ConversionError for
    bad input, OSError when the file cannot be read.
    """
    source, tracks = _read_file(path, assume_utc, None)
    track = tracks[""]
    track.title = pathlib.Path(source).stem
    return record(track)


def _file_name(value: str, taken: set[str]) -> str:
    """A file name for a group value: its letters, digits, "-", "_" and "."; others as "_"."""
    stem = re.sub(r"[^0-9A-Za-z._-]+", "_", value).strip(".") or "_"
    name, n = stem, 1
    while name.lower() in taken:
        n += 1
        name = f"{stem}_{n}"
    taken.add(name.lower())
    return name + ".nvl"


def import_csv_groups(
    path: str | os.PathLike[str], group: str, directory: str | os.PathLike[str], *, assume_utc: bool = False
) -> list[str]:
    """Reads a CSV file and writes one recording per value of the column `group` (a vehicle,
    a device) into `directory`, named by the value, titled "{stem} {value}" with the value
    as its identity. Every recording is finished before the first is written. Returns the
    files written, in order of the values' first rows.
    """
    source, tracks = _read_file(path, assume_utc, group)
    stem = pathlib.Path(source).stem
    target = pathlib.Path(directory)
    finished = []
    taken: set[str] = set()
    for value, track in tracks.items():
        track.meta = Meta(title=f"{stem} {value}".strip(), identity=value or None)
        finished.append((target / _file_name(value, taken), record(track, source=source)))
    target.mkdir(parents=True, exist_ok=True)
    for file_path, file in finished:
        file.write_to_file(file_path)
    return [str(file_path) for file_path, _ in finished]
