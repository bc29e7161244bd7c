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

import logging
import math
import os
import pathlib
from typing import IO, BinaryIO
from xml.parsers import expat
from xml.sax.saxutils import escape, quoteattr

from .._navolith_sdk import Annotation, EventMarker, NavFile
from .columns import NO_TIME, NO_VALUE, ImportedTrack, icon_named, instant_of, micros_of, record
from .errors import ConversionError
from .output import replaced_atomically
from .progress import Progress
from .times import parse_utc, utc_text

log = logging.getLogger("navolith_sdk.convert")

GPX_1_1 = "http://www.topografix.com/GPX/1/1"
GPX_1_0 = "http://www.topografix.com/GPX/1/0"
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
        _write_waypoint(stream, event.lat, event.lon, event.sys_time, event.variant_path, "event_marker", None, event.annotation)
    _write_track(stream, file, progress)
    stream.write("</gpx>\n")


def _icon_name(icon: object) -> str | None:
    return None if icon is None else icon.name.lower()  # type: ignore[attr-defined]


def _write_waypoint(stream, lat, lon, time, name, kind, symbol, description=None) -> None:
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
        time = gps[i] if gps[i] is not None else sys[i]
        line = f'      <trkpt lat="{lat[i]!r}" lon="{lon[i]!r}"><time>{utc_text(time)}</time>'
        ours = []
        if gps[i] is None:
            ours.append("<nvl:clock>sys</nvl:clock>")
        elif sys[i] is not None:
            ours.append(f"<nvl:sys_time>{utc_text(sys[i])}</nvl:sys_time>")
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

_POINTS = {"trkpt", "rtept", "wpt"}
_GPX_NAMESPACES = {GPX_1_1, GPX_1_0, ""}
# Texts read inside a point, by local name, whatever their namespace.
_POINT_TEXTS = {"time", "name", "desc", "sym", "type", "speed", "course", "sys_time", "clock", "eph_m"}


class _Point:
    """The attributes and texts of one open point element."""

    __slots__ = ("kind", "line", "fields")

    def __init__(self, kind: str, line: int, fields: dict[str, str]) -> None:
        self.kind, self.line, self.fields = kind, line, fields


class _GpxReader:
    """Expat handlers that fill an ImportedTrack, one point at a time."""

    def __init__(self, source: str) -> None:
        self.source = source
        self.track = ImportedTrack()
        self.parser = expat.ParserCreate(namespace_separator=" ")
        self.parser.buffer_text = True
        self.parser.StartElementHandler = self.start
        self.parser.EndElementHandler = self.end
        self.parser.StartDoctypeDeclHandler = self.refuse_doctype
        self.names: dict[str, tuple[str, str]] = {}  # expanded name -> (namespace, local name)
        self.open_elements: list[str] = []  # local names from the root down
        self.point: _Point | None = None
        self.collecting: str | None = None  # the local name whose text is being read
        self.chunks: list[str] = []

    def fail(self, problem: str, line: int | None = None) -> ConversionError:
        return ConversionError(self.source, problem, self.parser.CurrentLineNumber if line is None else line)

    def refuse_doctype(self, *_: object) -> None:
        raise self.fail("document type declarations are not accepted in GPX")

    def split(self, name: str) -> tuple[str, str]:
        namespace, _, local = name.rpartition(" ")
        self.names[name] = namespace, local
        return namespace, local

    def collect(self, local: str) -> None:
        # Text is only listened to inside an element whose text is wanted: the
        # whitespace between elements then costs no call.
        self.collecting, self.chunks = local, []
        self.parser.CharacterDataHandler = self.chunks.append

    def start(self, name: str, attributes: dict[str, str]) -> None:
        namespace, local = self.names.get(name) or self.split(name)
        self.open_elements.append(local)
        if self.point is not None:
            if local in _POINT_TEXTS:
                self.collect(local)
        elif local in _POINTS and namespace in _GPX_NAMESPACES:
            self.open_point(local, attributes)
        elif len(self.open_elements) == 1:
            if local != "gpx":
                raise self.fail(f"the root element is <{local}>, not <gpx>")
        elif local == "name" and self.open_elements[:-1] in (["gpx"], ["gpx", "metadata"]):
            self.collect(local)

    def open_point(self, kind: str, attributes: dict[str, str]) -> None:
        try:
            fields = {"lat": attributes["lat"], "lon": attributes["lon"]}
        except KeyError as missing:
            raise self.fail(f"<{kind}> without {missing.args[0]}") from None
        self.point = _Point(kind, self.parser.CurrentLineNumber, fields)

    def end(self, name: str) -> None:
        local = self.open_elements.pop()
        if self.collecting == local:
            text = "".join(self.chunks)
            self.collecting = None
            self.parser.CharacterDataHandler = None
            if self.point is not None:
                self.point.fields.setdefault(local, text)
            elif self.track.title is None:
                self.track.title = text.strip() or None
        elif self.point is not None and local == self.point.kind:
            point, self.point = self.point, None
            self.close_point(point)

    def number(self, point: _Point, key: str, low: float = -math.inf, high: float = math.inf) -> float:
        text = point.fields.get(key)
        if text is None:
            return NO_VALUE
        try:
            value = float(text)
        except ValueError:
            raise self.fail(f"<{point.kind}> {key} {text.strip()!r} is not a number", point.line) from None
        if not low <= value <= high:
            raise self.fail(f"<{point.kind}> {key} {value!r} is outside [{low:g}, {high:g}]", point.line)
        return value

    def instant(self, point: _Point, key: str) -> int:
        text = point.fields.get(key)
        if text is None:
            return NO_TIME
        try:
            return micros_of(parse_utc(text))
        except (ValueError, OverflowError):
            raise self.fail(f"<{point.kind}> {key} {text.strip()!r} is not a date and time", point.line) from None

    def close_point(self, point: _Point) -> None:
        lat = self.number(point, "lat", -90.0, 90.0)
        lon = self.number(point, "lon", -180.0, 180.0)
        time = self.instant(point, "time")
        if time == NO_TIME:
            self.track.skip(f"<{point.kind}> without a time")
            return
        if point.kind == "wpt":
            self.add_waypoint(point, time)
            return
        fields, number = point.fields, self.number
        speed = NO_VALUE if "speed" not in fields else number(point, "speed")
        heading = NO_VALUE if "course" not in fields else number(point, "course")
        eph = NO_VALUE if "eph_m" not in fields else number(point, "eph_m")
        if "clock" in fields and fields["clock"].strip() == "sys":
            self.track.fixes.append(lat, lon, NO_TIME, time, heading, speed, eph)
        else:
            sys_time = NO_TIME if "sys_time" not in fields else self.instant(point, "sys_time")
            self.track.fixes.append(lat, lon, time, sys_time, heading, speed, eph)

    def add_waypoint(self, point: _Point, time: int) -> None:
        name = point.fields.get("name", "").strip() or None
        try:
            if point.fields.get("type", "").strip() == "event_marker" and name is not None:
                self.track.event_markers.append(EventMarker(name, instant_of(time), annotation=point.fields.get("desc")))
            else:
                self.track.annotations.append(Annotation(instant_of(time), label=name, icon=icon_named(point.fields.get("sym"))))
        except ValueError as error:
            raise self.fail(f"<wpt> {error}", point.line) from None

    def feed(self, stream: BinaryIO, progress: Progress | None) -> ImportedTrack:
        done = 0
        try:
            while block := stream.read(READ_BLOCK):
                self.parser.Parse(block, False)
                done += len(block)
                if progress is not None:
                    progress.advance_to(done)
            self.parser.Parse(b"", True)
        except expat.ExpatError as error:
            raise ConversionError(self.source, expat.ErrorString(error.code), error.lineno) from None
        return self.track


def read_gpx(stream: BinaryIO, *, source: str = "<stream>", progress: Progress | None = None) -> ImportedTrack:
    """Parses a GPX document from a binary stream into columns. Raises ConversionError."""
    track = _GpxReader(source).feed(stream, progress)
    for what, count in track.skipped.items():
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
