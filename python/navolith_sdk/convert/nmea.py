"""NMEA 0183 in and out.

In: the core's parser reads the log block by block; each epoch (the sentences with one
UTC time) becomes one fix and one satellite report. GGA, RMC, GNS, GSA, GSV, VTG, ZDA and
GST of every talker are read; lines with a bad checksum, truncated, unknown or with a
field that does not parse are skipped, counted and logged on `navolith_sdk.convert` with
their first line numbers. A host-time prefix per line ("1700000000123,$GPGGA,..." by
default) becomes the fixes' `sys_time`.

Out: per point with a receiver time and a finite position, RMC and GGA, GST when the
point has an accuracy radius (split evenly between latitude and longitude), ZDA when the
year lies outside RMC's 1980-2079, and for a point with a satellite report GSA (the
satellites used, per constellation, with the NMEA 4.11 system ID) and GSV (every
satellite, by constellation, with signal ID 1). A point with a host time gets it as the
"{ms}," prefix on each of its lines. Positions are written to 1e-8 minute, speeds to
1e-6 knot, so a log that our import read comes back with the same values.
"""

from __future__ import annotations

import datetime as dt
import logging
import math
import os
import pathlib
import struct
from collections.abc import Buffer, Iterator, Sequence
from typing import IO, BinaryIO

from .._navolith_sdk import NavFile, Satellite, _NmeaParser
from ..enums import Constellation
from .errors import ConversionError
from .output import replaced_atomically
from .progress import Progress

log = logging.getLogger("navolith_sdk.convert")

READ_BLOCK = 1 << 20
HOST_TIME = "{ms},"
KNOT_MPS = 1852.0 / 3600.0
SATELLITES_PER_GSV = 4
SATELLITES_PER_GSA = 12

# Talker and NMEA 4.11 system ID per constellation.
TALKERS = {
    Constellation.GPS: ("GP", 1),
    Constellation.GLONASS: ("GL", 2),
    Constellation.GALILEO: ("GA", 3),
    Constellation.BEIDOU: ("GB", 4),
    Constellation.QZSS: ("GQ", 5),
    Constellation.NAVIC: ("GI", 6),
}

# ---- In ----------------------------------------------------------------------------


def read_nmea(
    stream: BinaryIO,
    *,
    source: str = "<stream>",
    title: str | None = None,
    host_time: str = HOST_TIME,
    progress: Progress | None = None,
) -> tuple[NavFile | None, dict[str, object]]:
    """Parses an NMEA log from a binary stream and finishes a recording of it.

    Gives the file (None when no epoch had both a position and a time) and the parser's
    counts: lines, sentences, fixes, reports, skipped (by kind) and epochs left out.
    """
    parser = _NmeaParser(source, host_time)
    done = 0
    while block := stream.read(READ_BLOCK):
        parser.feed(block)
        done += len(block)
        if progress is not None:
            progress.advance_to(done)
    return parser.finish(title)


def import_nmea(
    log_file: str | os.PathLike[str] | Buffer,
    *,
    title: str | None = None,
    host_time: str = HOST_TIME,
    progress: Progress | None = None,
) -> NavFile:
    """Reads an NMEA log (a path, or the log's bytes) and finishes a recording of it.

    The recording's title is `title`, or else the file's stem. `host_time` is the pattern
    of a line's host-time prefix: literal text around one of {ms} (milliseconds since the
    epoch), {s} (seconds, with a fraction) or {iso} (RFC 3339). Raises ConversionError when
    no epoch has a position and a time, OSError when the file cannot be read.
    """
    if isinstance(log_file, (str, os.PathLike)):
        source = os.fspath(log_file)
        with open(source, "rb") as stream:
            file, _ = read_nmea(
                stream, source=source, title=title or pathlib.Path(source).stem, host_time=host_time, progress=progress
            )
    else:
        source = "<bytes>"
        parser = _NmeaParser(source, host_time)
        parser.feed(log_file)
        file, _ = parser.finish(title)
    if file is None:
        raise ConversionError(source, "no epoch with a position and a time")
    return file


# ---- Out ---------------------------------------------------------------------------


def _sentence(body: str) -> str:
    checksum = 0
    for byte in body.encode("ascii"):
        checksum ^= byte
    return f"${body}*{checksum:02X}"


def _angle(value: float, degree_digits: int, positive: str, negative: str) -> tuple[str, str]:
    """ddmm.mmmmmmmm and its hemisphere; 1e-8 minute steps counted as an integer, so a
    rounded minute of 60 carries into the degrees."""
    steps = round(abs(value) * 60 * 10**8)
    degrees, minute_steps = divmod(steps, 60 * 10**8)
    minutes = f"{minute_steps // 10**8:02d}.{minute_steps % 10**8:08d}"
    return f"{degrees:0{degree_digits}d}{minutes}", positive if value >= 0 else negative


def _number(value: float | None) -> str:
    """The shortest text that reads back as `value` (a float64), without an exponent."""
    if value is None or not math.isfinite(value):
        return ""
    text = repr(value)
    return f"{value:.20f}".rstrip("0").rstrip(".") if "e" in text else text


def _float32(value: float | None) -> str:
    """The shortest text that reads back as the float32 `value`."""
    if value is None or not math.isfinite(value):
        return ""
    if value == int(value):
        return str(int(value))
    for digits in range(1, 10):
        text = f"{value:.{digits}f}"
        if struct.unpack("f", struct.pack("f", float(text)))[0] == value:
            return text
    return repr(value)


def _time_of_day(instant: dt.datetime) -> str:
    micros = instant.microsecond
    fraction = f"{micros // 10000:02d}" if micros % 10000 == 0 else f"{micros:06d}".rstrip("0")
    return f"{instant:%H%M%S}.{fraction}"


def _satellite_number(satellite: Satellite) -> int:
    prn = satellite.prn
    if satellite.constellation == Constellation.GLONASS and 1 <= prn <= 32:
        return prn + 64  # GLONASS slots are numbered 65-96 in NMEA
    return prn


def _gsa(satellites: Sequence[Satellite]) -> Iterator[str]:
    if not satellites:
        yield "GNGSA,A,1,,,,,,,,,,,,,,,,1"  # an empty report reads back as one
        return
    used: dict[Constellation, list[int]] = {}
    for satellite in satellites:
        if satellite.in_fix:
            used.setdefault(satellite.constellation, []).append(_satellite_number(satellite))
    for constellation, numbers in used.items():
        system = TALKERS[constellation][1]
        for start in range(0, len(numbers), SATELLITES_PER_GSA):
            chunk = [str(n) for n in numbers[start : start + SATELLITES_PER_GSA]]
            chunk += [""] * (SATELLITES_PER_GSA - len(chunk))
            yield f"GNGSA,A,3,{','.join(chunk)},,,,{system:X}"


def _gsv(satellites: Sequence[Satellite]) -> Iterator[str]:
    """GSV sentences for each run of one constellation, so the order reads back as it was."""
    run_start = 0
    while run_start < len(satellites):
        constellation = satellites[run_start].constellation
        run_end = run_start
        while run_end < len(satellites) and satellites[run_end].constellation == constellation:
            run_end += 1
        run = satellites[run_start:run_end]
        talker = TALKERS[constellation][0]
        total = (len(run) + SATELLITES_PER_GSV - 1) // SATELLITES_PER_GSV
        for index in range(total):
            groups = []
            for satellite in run[index * SATELLITES_PER_GSV : (index + 1) * SATELLITES_PER_GSV]:
                fields = (satellite.elevation, satellite.azimuth, satellite.snr)
                groups.append(f"{_satellite_number(satellite)},{','.join(_float32(v) for v in fields)}")
            yield f"{talker}GSV,{total},{index + 1},{len(run)},{','.join(groups)},1"
        run_start = run_end


def write_nmea(file: NavFile, stream: IO[str], *, progress: Progress | None = None) -> None:
    """Writes the points of `file` as NMEA sentences to a text stream, point by point."""
    no_time = no_position = 0
    for i, fix in enumerate(file.points):
        if fix.gps_time is None:
            no_time += 1
            continue
        if not (math.isfinite(fix.lat) and math.isfinite(fix.lon)):
            no_position += 1
            continue
        prefix = "" if fix.sys_time is None else f"{_millis(fix.sys_time)},"
        when = fix.gps_time.astimezone(dt.UTC)
        time = _time_of_day(when)
        lat, north_south = _angle(fix.lat, 2, "N", "S")
        lon, east_west = _angle(fix.lon, 3, "E", "W")
        knots = "" if fix.speed_mps is None or not math.isfinite(fix.speed_mps) else f"{fix.speed_mps / KNOT_MPS:.6f}"
        report = fix.satellites
        satellites = [] if report is None else report.tracked
        used = sum(1 for s in satellites if s.in_fix)
        course = _number(fix.heading)
        bodies = [
            f"GNRMC,{time},A,{lat},{north_south},{lon},{east_west},{knots},{course},{when:%d%m%y},,,A,V",
            f"GNGGA,{time},{lat},{north_south},{lon},{east_west},1,{used:02d},,,M,,M,,",
        ]
        if not 1980 <= when.year <= 2079:
            bodies.append(f"GNZDA,{time},{when:%d},{when:%m},{when.year:04d},,")
        if fix.eph_m is not None and math.isfinite(fix.eph_m):
            deviation = _number(fix.eph_m / math.sqrt(2))
            bodies.append(f"GNGST,{time},,,,,{deviation},{deviation},")
        if report is not None:
            bodies.extend(_gsa(satellites))
            bodies.extend(_gsv(satellites))
        stream.write("".join(f"{prefix}{_sentence(body)}\r\n" for body in bodies))
        if progress is not None and i % 8192 == 0:
            progress.advance_to(i)
    if no_time:
        log.warning("%d point(s) without a receiver time left out of the NMEA", no_time)
    if no_position:
        log.warning("%d point(s) without finite coordinates left out of the NMEA", no_position)


def _millis(instant: dt.datetime) -> int:
    return (instant - dt.datetime(1970, 1, 1, tzinfo=dt.UTC)) // dt.timedelta(milliseconds=1)


def export_nmea(file: NavFile, target: str | os.PathLike[str], *, progress: Progress | None = None) -> None:
    """Writes `file` as NMEA to `target`, replacing it only once the whole log is written."""
    with replaced_atomically(target, newline="") as stream:
        write_nmea(file, stream, progress=progress)
