"""CSV out and in: one row per point, columns named with their units.

Out, the header is `gps_time_utc,sys_time_utc,lat_deg,lon_deg,heading_deg,speed_mps,eph_m`:
times in RFC 3339 UTC to the microsecond, numbers in the shortest text that reads back
to the same 64-bit float, an absent value as an empty cell. Read back, it gives the same
points exactly.

In, the delimiter is the one of `,` `;` and tab that the header row holds most often.
Columns are found by name, case-insensitively and with any run of other characters
taken as `_` (see COLUMNS and EXTRA_NAMES for the names each field may go by): a
latitude, a longitude and at least one of the two times are needed; the others are
optional; other columns are left out and named in the log. A time is an RFC 3339 / ISO 8601 text or a
number of seconds since 1970-01-01T00:00:00Z (milliseconds in a column named so, such as
`time_ms`, or when the number is 10^11 or more); a text without an offset is refused
unless the import assumes UTC (`assume_utc=True`, `--assume-utc`). A speed column named
for its unit (`speed_kmh`, `speed_mph`, `speed_kn`, ...) is converted to m/s. A row with
neither time is an error, as is a latitude outside [-90, 90] or a longitude outside
[-180, 180]. With a group column, each value's rows become a recording of their own.
"""

from __future__ import annotations

import csv
import datetime as dt
import decimal
import itertools
import logging
import math
import os
import pathlib
import re
from dataclasses import dataclass
from typing import IO

from .._navolith_sdk import Meta, NavFile
from .columns import NO_TIME, NO_VALUE, ImportedTrack, micros_of, record
from .errors import ConversionError
from .output import replaced_atomically
from .progress import Progress
from .times import EPOCH, MICROSECOND, UTC, utc_text

log = logging.getLogger("navolith_sdk.convert")

HEADER = ["gps_time_utc", "sys_time_utc", "lat_deg", "lon_deg", "heading_deg", "speed_mps", "eph_m"]

# The names a column may have in a CSV read in, the first being the one written out.
COLUMNS = {
    "gps_time": ("gps_time_utc", "gps_time", "time_utc", "time", "timestamp"),
    "sys_time": ("sys_time_utc", "sys_time"),
    "lat": ("lat_deg", "lat", "latitude"),
    "lon": ("lon_deg", "lon", "lng", "longitude"),
    "heading": ("heading_deg", "heading", "course"),
    "speed_mps": ("speed_mps", "speed"),
    "eph_m": ("eph_m",),
}


# Further names of the time and speed columns, with the unit of their numbers: seconds
# or milliseconds since the epoch; metres per second per unit of speed.
EXTRA_NAMES: dict[str, dict[str, float]] = {
    "gps_time": {"epoch": 1.0, "epoch_s": 1.0, "unix_time": 1.0, "time_s": 1.0, "timestamp_s": 1.0,
                 "epoch_ms": 1e-3, "unix_ms": 1e-3, "time_ms": 1e-3, "timestamp_ms": 1e-3, "gps_time_ms": 1e-3},
    "sys_time": {"sys_time_s": 1.0, "sys_time_ms": 1e-3},
    "speed_mps": {"speed_m_s": 1.0, "speed_ms": 1.0, "speed_kmh": 1 / 3.6, "speed_km_h": 1 / 3.6,
                  "speed_kph": 1 / 3.6, "speed_mph": 0.44704, "speed_kn": 1852 / 3600, "speed_kt": 1852 / 3600,
                  "speed_kts": 1852 / 3600, "speed_knots": 1852 / 3600},
}  # fmt: skip
MILLISECONDS_FROM = 1e11  # an epoch number this large counts milliseconds (10^11 s is the year 5138)
DELIMITERS = (",", ";", "\t")


@dataclass
class Found:
    """A column found by name: its index, its header text and the unit of its numbers."""

    index: int
    header: str
    scale: float | None = None  # None: the field's own unit (times: texts or seconds)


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


def _name(text: str) -> str:
    """A header cell as a name: lowercase, every run of other characters one "_"."""
    return re.sub(r"[^0-9a-z]+", "_", text.strip().lower()).strip("_")


def _find_columns(header: list[str], source: str) -> dict[str, Found]:
    exact = {text.strip().lower(): index for index, text in reversed(list(enumerate(header)))}
    by_name = {_name(text): index for index, text in reversed(list(enumerate(header)))} | exact
    found: dict[str, Found] = {}
    for field, names in COLUMNS.items():
        at = next((by_name[name] for name in names if name in by_name), None)
        if at is not None:
            found[field] = Found(at, header[at].strip())
            continue
        for name, scale in EXTRA_NAMES.get(field, {}).items():
            if name in by_name:
                found[field] = Found(by_name[name], header[by_name[name]].strip(), scale)
                break
    for field, what in (("lat", "latitude"), ("lon", "longitude")):
        if field not in found:
            raise ConversionError(source, f"no {what} column (one of {', '.join(COLUMNS[field])})", 1)
    if "gps_time" not in found and "sys_time" not in found:
        listed = ", ".join(COLUMNS["gps_time"] + COLUMNS["sys_time"])
        raise ConversionError(source, f"no time column (one of {listed})", 1)
    return found


def sniff_delimiter(line: str) -> str:
    """The delimiter of a header row: the one of `,` `;` and tab it holds most often."""
    return max(DELIMITERS, key=line.count) if any(d in line for d in DELIMITERS) else ","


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


def _micros_of_text(text: str, scale: float | None, assume_utc: bool) -> int:
    """Microseconds of a time cell; ValueError or OverflowError when it is none, and
    ZoneMissing for a text without an offset that is not assumed to be UTC."""
    micros = _epoch_micros(text, scale)
    if micros is not None:
        (EPOCH + micros * MICROSECOND)
        return micros
    instant = dt.datetime.fromisoformat(text)
    if instant.tzinfo is None:
        if not assume_utc:
            raise ZoneMissing
        instant = instant.replace(tzinfo=UTC)
    return micros_of(instant)


class ZoneMissing(Exception):
    """A time text without an offset, where none is assumed."""


def _read(stream: IO[str], source: str, assume_utc: bool, group: str | None) -> dict[str, ImportedTrack]:
    """The rows of a CSV text, by the value of the group column (all under "" without one)."""
    first = stream.readline()
    if not first:
        raise ConversionError(source, "empty file: no header row")
    reader = csv.reader(itertools.chain([first], stream), delimiter=sniff_delimiter(first))
    header = next(reader)
    found = _find_columns(header, source)
    group_index = None
    if group is not None:
        names = [_name(text) for text in header]
        if _name(group) not in names:
            raise ConversionError(source, f"no group column {group!r}", 1)
        group_index = names.index(_name(group))
    tracks: dict[str, ImportedTrack] = {}
    used = {column.index for column in found.values()} | ({group_index} if group_index is not None else set())
    unused = [text.strip() for index, text in enumerate(header) if index not in used and text.strip()]

    def cell(row: list[str], field: str) -> str:
        column = found.get(field)
        return row[column.index].strip() if column is not None and column.index < len(row) else ""

    def number(row: list[str], field: str, line: int, low: float = -math.inf, high: float = math.inf) -> float:
        text = cell(row, field)
        if not text:
            return NO_VALUE
        header_name = found[field].header
        try:
            value = float(text)
        except ValueError:
            raise ConversionError(source, f"{header_name} {text!r} is not a number", line) from None
        if not low <= value <= high:
            raise ConversionError(source, f"{header_name} {value!r} is outside [{low:g}, {high:g}]", line)
        scale = found[field].scale
        return value if scale is None else value * scale

    def instant(row: list[str], field: str, line: int) -> int:
        text = cell(row, field)
        if not text:
            return NO_TIME
        header_name = found[field].header
        try:
            return _micros_of_text(text, found[field].scale, assume_utc)
        except ZoneMissing:
            problem = f"{header_name} {text!r} has no offset from UTC: add one, or assume UTC (--assume-utc)"
            raise ConversionError(source, problem, line) from None
        except (ValueError, OverflowError):
            raise ConversionError(source, f"{header_name} {text!r} is not a date and time", line) from None

    try:
        for row in reader:
            line = reader.line_num
            if not any(value.strip() for value in row):
                continue
            for field, what in (("lat", "latitude"), ("lon", "longitude")):
                if not cell(row, field):
                    raise ConversionError(source, f"no {what}", line)
            lat = number(row, "lat", line, -90.0, 90.0)
            lon = number(row, "lon", line, -180.0, 180.0)
            gps, sys = instant(row, "gps_time", line), instant(row, "sys_time", line)
            if gps == NO_TIME and sys == NO_TIME:
                raise ConversionError(source, "no time: a point needs a GPS or a system time", line)
            key = "" if group_index is None else (row[group_index].strip() if group_index < len(row) else "")
            track = tracks.get(key)
            if track is None:
                track = tracks[key] = ImportedTrack()
            track.fixes.append(
                lat,
                lon,
                gps,
                sys,
                number(row, "heading", line),
                number(row, "speed_mps", line),
                number(row, "eph_m", line),
            )
    except csv.Error as error:
        raise ConversionError(source, str(error), reader.line_num) from None
    if unused and tracks:
        rows = sum(len(track.fixes) for track in tracks.values())
        log.warning("%s: the column(s) %s of %d row(s) left out", source, ", ".join(unused), rows)
    return tracks


def read_csv(stream: IO[str], *, source: str = "<stream>", assume_utc: bool = False) -> ImportedTrack:
    """Parses CSV rows from a text stream opened with newline="" into columns."""
    return _read(stream, source, assume_utc, None).get("", ImportedTrack())


def read_csv_groups(
    stream: IO[str], group: str, *, source: str = "<stream>", assume_utc: bool = False
) -> dict[str, ImportedTrack]:
    """Parses CSV rows into one track per value of the column `group`, in order of appearance."""
    return _read(stream, source, assume_utc, group)


def _read_file(
    path: str | os.PathLike[str], assume_utc: bool, group: str | None
) -> tuple[str, dict[str, ImportedTrack]]:
    source = os.fspath(path)
    try:
        with open(source, encoding="utf-8-sig", newline="") as stream:
            tracks = _read(stream, source, assume_utc, group)
    except UnicodeDecodeError as error:
        raise ConversionError(source, f"not UTF-8 text ({error.reason} at byte {error.start})") from None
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
