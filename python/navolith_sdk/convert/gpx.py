"""GPX 1.1 out, GPX 1.0 and 1.1 in.

Out: one track of the points in one segment, with each point's time (the receiver's
time, or the host's where the fix has none), speed and heading in the common track point
extension (`speed` in m/s, `course` in degrees), and what GPX has no element for (the
host time, the accuracy radius, which clock the time came from) in our own extension;
markers and event markers as waypoints, told apart by their `type`. Points whose
coordinates are not finite numbers cannot be written in GPX and are left out.

In: track points of every track and segment, then route points, in document order;
waypoints become annotations. Elevations are not kept (a fix has no altitude). A point
without a time cannot be placed on the time line and is left out, as is a waypoint
without one; how many were left out is logged on `navolith_sdk.convert`. Elements
and extensions this reader does not know are skipped. Document type declarations are
refused, so no entity can expand the input.
"""

from __future__ import annotations

import datetime as dt
import logging
import math
import os
import pathlib
from typing import IO, BinaryIO
from xml.sax.saxutils import escape, quoteattr

from .._navolith_sdk import Annotation, EventMarker, NavFile, _GpxParser
from .columns import FixColumns, ImportedTrack, icon_named, micros_of, record
from .errors import ConversionError
from .output import replaced_atomically
from .progress import Progress
from .times import EPOCH, MICROSECOND, parse_utc, point_time, utc_text

log = logging.getLogger("navolith_sdk.convert")

GPX_1_1 = "http://www.topografix.com/GPX/1/1"
TRACK_POINT_EXTENSION = "http://www.garmin.com/xmlschemas/TrackPointExtension/v2"
NAVOLITH_EXTENSION = "urn:navolith:gpx:1"

READ_BLOCK = 1 << 20


# ---- Out ---------------------------------------------------------------------------


def write_gpx(file: NavFile, stream: IO[str], *, progress: Progress | None = None) -> None:
    """Writes `file` as a GPX 1.1 document to a text stream, point by point."""
    stream.write(
        '<?xml version="1.0" encoding="UTF-8"?>\n'
        f'<gpx version="1.1" creator="navolith_sdk" xmlns="{GPX_1_1}"'
        f' xmlns:gpxtpx="{TRACK_POINT_EXTENSION}" xmlns:nvl="{NAVOLITH_EXTENSION}">\n'
    )
    meta = file.meta
    if meta.title:
        stream.write(f"  <metadata><name>{escape(meta.title)}</name></metadata>\n")
    for marker in file.markers:
        _write_waypoint(stream, marker.lat, marker.lon, marker.time, marker.label, "marker", _icon_name(marker.icon))
    for event in file.event_markers:
        _write_waypoint(
            stream, event.lat, event.lon, event.sys_time, event.variant_path, "event_marker", None, event.annotation
        )
    _write_track(stream, file, progress)
    stream.write("</gpx>\n")


def _icon_name(icon: object) -> str | None:
    return None if icon is None else icon.name.lower()  # type: ignore[attr-defined]


def _write_waypoint(
    stream: IO[str],
    lat: float,
    lon: float,
    time: dt.datetime,
    name: str | None,
    kind: str,
    symbol: str | None,
    description: str | None = None,
) -> None:
    if not (math.isfinite(lat) and math.isfinite(lon)):
        log.warning("a %s at %s has no finite position and is left out of the GPX", kind, utc_text(time))
        return
    parts = [f"  <wpt lat={quoteattr(repr(lat))} lon={quoteattr(repr(lon))}><time>{utc_text(time)}</time>"]
    if name:
        parts.append(f"<name>{escape(name)}</name>")
    if description:
        parts.append(f"<desc>{escape(description)}</desc>")
    if symbol:
        parts.append(f"<sym>{escape(symbol)}</sym>")
    parts.append(f"<type>{kind}</type></wpt>\n")
    stream.write("".join(parts))


def _write_track(stream: IO[str], file: NavFile, progress: Progress | None) -> None:
    points = file.points
    lat, lon = points.latitudes(), points.longitudes()
    gps, sys = points.gps_times(), points.sys_times()
    heading, speed, eph = points.headings(), points.speeds_mps(), points.eph_m_values()
    stream.write("  <trk>\n    <trkseg>\n")
    left_out = 0
    for i in range(len(lat)):
        if not (math.isfinite(lat[i]) and math.isfinite(lon[i])):
            left_out += 1
            continue
        time = point_time(gps[i], sys[i])
        line = f'      <trkpt lat="{lat[i]!r}" lon="{lon[i]!r}"><time>{utc_text(time)}</time>'
        ours = []
        if gps[i] is None:
            ours.append("<nvl:clock>sys</nvl:clock>")
        elif (sys_time := sys[i]) is not None:
            ours.append(f"<nvl:sys_time>{utc_text(sys_time)}</nvl:sys_time>")
        if eph[i] is not None:
            ours.append(f"<nvl:eph_m>{eph[i]!r}</nvl:eph_m>")
        common = []
        if speed[i] is not None:
            common.append(f"<gpxtpx:speed>{speed[i]!r}</gpxtpx:speed>")
        if heading[i] is not None:
            common.append(f"<gpxtpx:course>{heading[i]!r}</gpxtpx:course>")
        if common or ours:
            line += "<extensions>"
            if common:
                line += "<gpxtpx:TrackPointExtension>" + "".join(common) + "</gpxtpx:TrackPointExtension>"
            line += "".join(ours) + "</extensions>"
        stream.write(line + "</trkpt>\n")
        if progress is not None and i % 8192 == 0:
            progress.advance_to(i)
    stream.write("    </trkseg>\n  </trk>\n")
    if left_out:
        log.warning("%d point(s) without finite coordinates left out of the GPX", left_out)


def export_gpx(file: NavFile, target: str | os.PathLike[str], *, progress: Progress | None = None) -> None:
    """Writes `file` as GPX to `target`, replacing it only once the whole document is written."""
    with replaced_atomically(target) as stream:
        write_gpx(file, stream, progress=progress)


# ---- In ----------------------------------------------------------------------------


def _micros_of_text(text: str) -> int:
    return micros_of(parse_utc(text))


def read_gpx(stream: BinaryIO, *, source: str = "<stream>", progress: Progress | None = None) -> ImportedTrack:
    """Parses a GPX document from a binary stream into columns. Raises ConversionError.

    The extension's parser reads the document block by block into whole columns and
    calls back here for each waypoint.
    """
    track = ImportedTrack()

    def fail(problem: str, line: int) -> ConversionError:
        return ConversionError(source, problem, line)

    def waypoint(texts: dict[str, str], time: int, line: int) -> None:
        name = texts.get("name", "").strip() or None
        instant = EPOCH + time * MICROSECOND  # the parser calls only for a waypoint with a time
        try:
            if texts.get("type", "").strip() == "event_marker" and name is not None:
                track.event_markers.append(EventMarker(name, instant, annotation=texts.get("desc")))
            else:
                track.annotations.append(Annotation(instant, label=name, icon=icon_named(texts.get("sym"))))
        except ValueError as error:
            raise ConversionError(source, f"<wpt> {error}", line) from None

    parser = _GpxParser(fail, waypoint, _micros_of_text)
    done = 0
    try:
        while block := stream.read(READ_BLOCK):
            parser.feed(block)
            done += len(block)
            if progress is not None:
                progress.advance_to(done)
        track.title, skipped, columns = parser.close()
    except ConversionError:
        raise
    except (LookupError, ValueError) as error:
        # Only the encoding the XML declaration names fails this way (a codec Python does
        # not know, or one of several bytes a character); the declaration is on line 1.
        raise ConversionError(source, f"cannot read the document's encoding: {error}", 1) from None
    track.fixes = FixColumns.of_buffers(columns)
    for what, count in skipped.items():
        track.skipped[what] = count
        log.warning("%s: %d %s left out", source, count, what)
    return track


def import_gpx(path: str | os.PathLike[str], *, progress: Progress | None = None) -> NavFile:
    """Reads a GPX file and finishes a recording of its points and waypoints.

    The recording's title is the document's name, or else the file's stem. Raises
    ConversionError for bad input, OSError when the file cannot be read.
    """
    source = os.fspath(path)
    with open(source, "rb") as stream:
        track = read_gpx(stream, source=source, progress=progress)
    if not len(track.fixes):
        raise ConversionError(source, "no track or route point with a time")
    if track.title is None:
        track.title = pathlib.Path(source).stem
    return record(track)
