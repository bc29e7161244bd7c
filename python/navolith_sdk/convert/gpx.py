"""GPX 1.1 out, GPX 1.0 and 1.1 in.

Out: one `<trk>` per stored track with one `<trkseg>` per stored segment (routes as
`<rte>`), names kept (the channel `track_segments`; a file without it is one track of
one segment); each point's time (the receiver's time, or the host's where the fix has
none), speed and heading in the common track point extension (`speed` in m/s, `course`
in degrees), the channels sampled at the points in the elements they are read from
(see below), and what GPX has no element for (the host time, the accuracy radius, which
clock the time came from, any other channel) in our own extension; markers and event
markers as waypoints, told apart by their `type`, at their own positions where the
import kept them. Points whose coordinates are not finite numbers cannot be written in
GPX and are left out.

In: track points of every track and segment, then route points, in document order,
with the tracks, routes and segments they belong to and the tracks' names in the channel
`track_segments`; waypoints become annotations. The values a point carries besides the
fix become channels sampled at the fix's time: `<ele>` (elevation, m), `<hdop>`,
`<vdop>`, `<pdop>`, `<sat>` (satellites), `<fix>` (fix_type: none 0, 2d 2, 3d 3, dgps 4,
pps 5), the track point extension's `hr` (heart_rate, bpm), `cad` (cadence, rpm),
`atemp` and `wtemp` (air_temperature, water_temperature, °C), `depth` (m) and `bearing`
(deg), and `power` or `PowerInWatts` (power, W); GPX 1.0's `<speed>` and `<course>` and
the extension's `speed` and `course` are the fix's speed and heading. Numeric elements of
other extensions become channels named by their element only with `keep_unknown`.
A point without a time cannot be placed on the time line and is left out, as is a
waypoint without one; everything left out (points, empty segments, elements and
extensions not kept) is logged with its count on `navolith_sdk.convert`. A waypoint's
stored position is the track's at its time: waypoints farther than 25 m from it, or
outside the track's time span, are reported, and `waypoints` chooses what becomes of them
(`Waypoints`). Document type declarations are refused, so no entity can expand the input.
"""

from __future__ import annotations

import datetime as dt
import logging
import math
import os
import pathlib
from typing import IO, BinaryIO
from xml.sax.saxutils import escape, quoteattr

from .._navolith_sdk import Annotation, ChannelUnit, EventMarker, NavFile, _GpxParser
from .columns import (
    FixChannel,
    FixColumns,
    ImportedTrack,
    Place,
    Waypoints,
    icon_named,
    instant_at,
    micros_of,
    record,
)
from .errors import ConversionError
from .gpx_points import NAMESPACES, OwnPositions
from .gpx_points import write_points as _write_track
from .output import replaced_atomically
from .progress import Progress, feed_blocks
from .times import parse_utc, utc_text

log = logging.getLogger("navolith_sdk.convert")

GPX_1_1 = "http://www.topografix.com/GPX/1/1"


# ---- Out ---------------------------------------------------------------------------


def write_gpx(file: NavFile, stream: IO[str], *, progress: Progress | None = None) -> None:
    """Writes `file` as a GPX 1.1 document to a text stream, point by point."""
    stream.write(
        '<?xml version="1.0" encoding="UTF-8"?>\n'
        f'<gpx version="1.1" creator="navolith_sdk" xmlns="{GPX_1_1}"{NAMESPACES}>\n'
    )
    meta = file.meta
    if meta.title:
        stream.write(f"  <metadata><name>{escape(meta.title)}</name></metadata>\n")
    own = OwnPositions(file)
    for marker in file.markers:
        lat, lon = own.at(marker.time, marker.lat, marker.lon)
        _write_waypoint(stream, lat, lon, marker.time, marker.label, "marker", _icon_name(marker.icon))
    for event in file.event_markers:
        lat, lon = own.at(event.sys_time, event.lat, event.lon)
        _write_waypoint(stream, lat, lon, event.sys_time, event.variant_path, "event_marker", None, event.annotation)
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


def export_gpx(file: NavFile, target: str | os.PathLike[str], *, progress: Progress | None = None) -> None:
    """Writes `file` as GPX to `target`, replacing it only once the whole document is written."""
    with replaced_atomically(target) as stream:
        write_gpx(file, stream, progress=progress)


# ---- In ----------------------------------------------------------------------------


def _micros_of_text(text: str) -> int:
    return micros_of(parse_utc(text))


def read_gpx(
    stream: BinaryIO, *, source: str = "<stream>", progress: Progress | None = None, keep_unknown: bool = False
) -> ImportedTrack:
    """Parses a GPX document from a binary stream into columns. Raises ConversionError.

    The core's reader reads the document block by block into whole columns and calls
    back here for each waypoint. `keep_unknown` keeps numeric extension elements it does
    not know as channels named by their element.
    """
    track = ImportedTrack()
    annotation_places: list[Place] = []
    event_places: list[Place] = []

    def fail(problem: str, line: int) -> ConversionError:
        return ConversionError(source, problem, line)

    def waypoint(texts: dict[str, str], time: int, line: int, lat: float, lon: float) -> None:
        name = texts.get("name", "").strip() or None
        try:
            if texts.get("type", "").strip() == "event_marker" and name is not None:
                track.event_markers.append(EventMarker(name, instant_at(time), annotation=texts.get("desc")))
                event_places.append(Place(time, lat, lon))
            else:
                track.annotations.append(Annotation(instant_at(time), label=name, icon=icon_named(texts.get("sym"))))
                annotation_places.append(Place(time, lat, lon))
        except ValueError as error:
            raise ConversionError(source, f"<wpt> {error}", line) from None

    parser = _GpxParser(fail, waypoint, _micros_of_text, keep_unknown=keep_unknown)
    try:
        feed_blocks(stream, parser.feed, progress)
        track.title, skipped, columns = parser.close()
    except ConversionError:
        raise
    except (LookupError, ValueError) as error:
        # Only the encoding the XML declaration names fails this way (a codec Python does
        # not know, or one of several bytes a character); the declaration is on line 1.
        raise ConversionError(source, f"cannot read the document's encoding: {error}", 1) from None
    track.fixes = FixColumns.of_buffers(columns)
    track.segments, track.tracks, channels = parser.parts()
    track.channels = [
        FixChannel(name, (ChannelUnit.custom(unit) if custom else unit) or None, values)
        for name, unit, custom, values, _ in channels
    ]
    track.places = annotation_places + event_places
    for what, count in skipped.items():
        track.skipped[what] = count
        log.warning("%s: %d %s left out", source, count, what)
    return track


def import_gpx(
    path: str | os.PathLike[str],
    *,
    progress: Progress | None = None,
    keep_unknown: bool = False,
    waypoints: Waypoints | str = Waypoints.PLACE,
) -> NavFile:
    """Reads a GPX file and finishes a recording of its points, waypoints, tracks and
    segments, and the values its points carry.

    The recording's title is the document's name, or else the file's stem. `waypoints`
    ("place", "skip" or "keep") says what becomes of waypoints the track would move (see
    Waypoints). Raises ConversionError for bad input, OSError when the file cannot be read.
    """
    source = os.fspath(path)
    choice = Waypoints(waypoints)
    with open(source, "rb") as stream:
        track = read_gpx(stream, source=source, progress=progress, keep_unknown=keep_unknown)
    if not len(track.fixes):
        raise ConversionError(source, "no track or route point with a time")
    if track.title is None:
        track.title = pathlib.Path(source).stem
    return record(track, waypoints=choice, source=source)
