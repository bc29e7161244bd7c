"""CSV out and in: one row per point, columns named with their units.

Out, the header is `gps_time_utc,sys_time_utc,lat_deg,lon_deg,heading_deg,speed_mps,eph_m`:
times in RFC 3339 UTC to the microsecond, numbers in the shortest text that reads back
to the same 64-bit float, an absent value as an empty cell. Read back, it gives the same
points exactly.

In, columns are found by name, case-insensitively (see COLUMNS for the names each
field may go by): a latitude, a longitude and at least one of the two times are needed;
the others are optional and other columns are ignored. A row with neither time is an
error, as is a latitude outside [-90, 90] or a longitude outside [-180, 180].
"""

from __future__ import annotations

import csv
import datetime as dt
import math
import os
import pathlib
from typing import IO

from .._navolith_sdk import NavFile
from .columns import NO_TIME, NO_VALUE, ImportedTrack, micros_of, record
from .errors import ConversionError
from .output import replaced_atomically
from .progress import Progress
from .times import parse_utc, utc_text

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


def _find_columns(header: list[str], source: str) -> dict[str, int]:
    by_name = {name.strip().lower(): index for index, name in reversed(list(enumerate(header)))}
    found = {}
    for field, names in COLUMNS.items():
        index = next((by_name[name] for name in names if name in by_name), None)
        if index is not None:
            found[field] = index
    for field, what in (("lat", "latitude"), ("lon", "longitude")):
        if field not in found:
            raise ConversionError(source, f"no {what} column (one of {', '.join(COLUMNS[field])})", 1)
    if "gps_time" not in found and "sys_time" not in found:
        listed = ", ".join(COLUMNS["gps_time"] + COLUMNS["sys_time"])
        raise ConversionError(source, f"no time column (one of {listed})", 1)
    return found


def read_csv(stream: IO[str], *, source: str = "<stream>") -> ImportedTrack:
    """Parses CSV rows from a text stream opened with newline="" into columns."""
    reader = csv.reader(stream)
    header = next(reader, None)
    if header is None:
        raise ConversionError(source, "empty file: no header row")
    found = _find_columns(header, source)
    header_names = {field: header[index].strip() for field, index in found.items()}
    track = ImportedTrack()

    def cell(row: list[str], field: str) -> str:
        index = found.get(field)
        return row[index].strip() if index is not None and index < len(row) else ""

    def number(row: list[str], field: str, line: int, low: float = -math.inf, high: float = math.inf) -> float:
        text = cell(row, field)
        if not text:
            return NO_VALUE
        try:
            value = float(text)
        except ValueError:
            raise ConversionError(source, f"{header_names[field]} {text!r} is not a number", line) from None
        if not low <= value <= high:
            raise ConversionError(source, f"{header_names[field]} {value!r} is outside [{low:g}, {high:g}]", line)
        return value

    def instant(row: list[str], field: str, line: int) -> int:
        text = cell(row, field)
        if not text:
            return NO_TIME
        try:
            return micros_of(parse_utc(text))
        except (ValueError, OverflowError):
            raise ConversionError(source, f"{header_names[field]} {text!r} is not a date and time", line) from None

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
    return track


def import_csv(path: str | os.PathLike[str]) -> NavFile:
    """Reads a CSV file of points and finishes a recording titled with the file's stem.

    Raises ConversionError for bad input, OSError when the file cannot be read.
    """
    source = os.fspath(path)
    try:
        with open(source, encoding="utf-8-sig", newline="") as stream:
            track = read_csv(stream, source=source)
    except UnicodeDecodeError as error:
        raise ConversionError(source, f"not UTF-8 text ({error.reason} at byte {error.start})") from None
    if not len(track.fixes):
        raise ConversionError(source, "no rows")
    track.title = pathlib.Path(source).stem
    return record(track)
