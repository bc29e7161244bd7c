"""The points of a GPX document written out: one `<trk>` (or `<rte>`) per stored track
and one `<trkseg>` per stored segment, with every channel sampled at the points written
back into the element or extension it was read from."""

from __future__ import annotations

import datetime as dt
import json
import logging
import math
from collections import defaultdict, deque
from collections.abc import Iterator
from dataclasses import dataclass
from typing import IO
from xml.sax.saxutils import escape

from .._navolith_sdk import Channel, NavFile
from .columns import SEGMENTS_CHANNEL, WAYPOINTS_CHANNEL, micros_of
from .progress import Progress
from .times import utc_text

log = logging.getLogger("navolith_sdk.convert")

TRACK_POINT_EXTENSION = "http://www.garmin.com/xmlschemas/TrackPointExtension/v2"
POWER_EXTENSION = "http://www.garmin.com/xmlschemas/PowerExtension/v1"
NAVOLITH_EXTENSION = "urn:navolith:gpx:1"
NAMESPACES = f' xmlns:gpxtpx="{TRACK_POINT_EXTENSION}" xmlns:gpxpx="{POWER_EXTENSION}" xmlns:nvl="{NAVOLITH_EXTENSION}"'

# Channels written as GPX's own elements, in the order GPX 1.1 gives them; `ele` comes
# before the time.
POINT_ELEMENTS = {"fix_type": "fix", "satellites": "sat", "hdop": "hdop", "vdop": "vdop", "pdop": "pdop"}
FIX_TYPES = {0.0: "none", 2.0: "2d", 3.0: "3d", 4.0: "dgps", 5.0: "pps"}
# Channels written in the track point extension, in its order; speed and course come
# from the fix itself.
TRACK_POINT_VALUES = {
    "air_temperature": "atemp",
    "water_temperature": "wtemp",
    "depth": "depth",
    "heart_rate": "hr",
    "cadence": "cad",
}
RESERVED = {SEGMENTS_CHANNEL, WAYPOINTS_CHANNEL}


def number_text(value: float) -> str:
    """A whole number without a fraction (GPX counts and codes are integers), else repr()."""
    if value.is_integer() and abs(value) < 1e15:
        return str(int(value))
    return repr(value)


@dataclass
class Part:
    """A stored track's segment: its rows [start, end), its track and the track's element."""

    start: int
    end: int
    track: int
    element: str
    name: str | None


def _channel(file: NavFile, name: str) -> Channel | None:
    return next((channel for channel in file.channels if channel.name == name), None)


def parts_of(file: NavFile, times: list[int]) -> list[Part]:
    """The segments of the points: from the channel track_segments, else one."""
    count = len(times)
    channel = _channel(file, SEGMENTS_CHANNEL)
    if channel is None or channel.components != ["track", "segment"] or not len(channel.times) or not count:
        return [Part(0, count, 0, "trk", None)]
    try:
        described = json.loads(channel.description or "[]")
    except ValueError:
        described = []
    tracks = described if isinstance(described, list) else []
    values = channel.values
    starts = sorted((micros_of(time), int(values[2 * i])) for i, time in enumerate(channel.times))
    parts: list[Part] = []
    row = 0
    for index, (time, track) in enumerate(starts):
        while row < count and times[row] < time:
            row += 1
        if index == 0:
            row = 0  # points before the first segment's start belong to it
        if parts:
            parts[-1].end = row
        entry = tracks[track] if 0 <= track < len(tracks) and isinstance(tracks[track], dict) else {}
        element = "rte" if entry.get("element") == "rte" else "trk"
        name = entry.get("name") if isinstance(entry.get("name"), str) else None
        parts.append(Part(row, count, track, element, name))
    return [part for part in parts if part.end > part.start]


class PointValues:
    """The values of the scalar channels sampled at the points, taken at each point's time."""

    def __init__(self, file: NavFile) -> None:
        self.by_channel: dict[str, dict[int, deque[float]]] = {}
        for channel in file.channels:
            if channel.name in RESERVED or channel.is_vector:
                continue
            samples: dict[int, deque[float]] = defaultdict(deque)
            for time, value in zip(channel.times, channel.values):
                samples[micros_of(time)].append(value)
            self.by_channel[channel.name] = samples

    def at(self, time: int) -> dict[str, float]:
        """The values at `time`, each taken once."""
        found = {}
        for name, samples in self.by_channel.items():
            queue = samples.get(time)
            if queue:
                found[name] = queue.popleft()
        return found

    def left_over(self) -> Iterator[tuple[str, int]]:
        """The channels with samples at no point's time, and how many."""
        for name, samples in self.by_channel.items():
            count = sum(len(queue) for queue in samples.values())
            if count:
                yield name, count


def point_text(
    element: str,
    lat: float,
    lon: float,
    time: dt.datetime,
    values: dict[str, float],
    fix_parts: tuple[str, ...],
    speed: float | None,
    heading: float | None,
) -> str:
    """One point element with its values in GPX 1.1's order."""
    line = f'      <{element} lat="{lat!r}" lon="{lon!r}">'
    elevation = values.pop("elevation", None)
    if elevation is not None:
        line += f"<ele>{number_text(elevation)}</ele>"
    line += f"<time>{utc_text(time)}</time>"
    for name, tag in POINT_ELEMENTS.items():
        value = values.pop(name, None)
        if value is None:
            continue
        text = FIX_TYPES.get(value) if name == "fix_type" else number_text(value)
        if text is not None:
            line += f"<{tag}>{text}</{tag}>"
    common = [
        f"<gpxtpx:{tag}>{number_text(values.pop(name))}</gpxtpx:{tag}>"
        for name, tag in TRACK_POINT_VALUES.items()
        if name in values
    ]
    if speed is not None:
        common.append(f"<gpxtpx:speed>{speed!r}</gpxtpx:speed>")
    if heading is not None:
        common.append(f"<gpxtpx:course>{heading!r}</gpxtpx:course>")
    if "bearing" in values:
        common.append(f"<gpxtpx:bearing>{number_text(values.pop('bearing'))}</gpxtpx:bearing>")
    power = values.pop("power", None)
    ours = list(fix_parts) + [f"<nvl:{name}>{number_text(value)}</nvl:{name}>" for name, value in values.items()]
    if common or ours or power is not None:
        line += "<extensions>"
        if common:
            line += "<gpxtpx:TrackPointExtension>" + "".join(common) + "</gpxtpx:TrackPointExtension>"
        if power is not None:
            line += f"<gpxpx:PowerInWatts>{number_text(power)}</gpxpx:PowerInWatts>"
        line += "".join(ours) + "</extensions>"
    return line + f"</{element}>\n"


def write_points(stream: IO[str], file: NavFile, progress: Progress | None) -> None:
    """Writes the points as routes, then tracks (GPX's order), each stored segment whole."""
    points = file.points
    lat, lon = points.latitudes(), points.longitudes()
    gps, sys = points.gps_times(), points.sys_times()
    heading, speed, eph = points.headings(), points.speeds_mps(), points.eph_m_values()
    primary = [g if g is not None else s for g, s in zip(gps, sys)]
    times = [micros_of(t) for t in primary if t is not None]
    values = PointValues(file)
    parts = parts_of(file, times)
    left_out = written = 0
    for element in ("rte", "trk"):
        open_track = None
        for part in (p for p in parts if p.element == element):
            if open_track != part.track:
                if open_track is not None:
                    stream.write("    </trkseg>\n  </trk>\n" if element == "trk" else "  </rte>\n")
                stream.write(f"  <{element}>\n")
                if part.name is not None:
                    stream.write(f"    <name>{escape(part.name)}</name>\n")
                open_track = part.track
            elif element == "trk":
                stream.write("    </trkseg>\n")
            if element == "trk":
                stream.write("    <trkseg>\n")
            for i in range(part.start, part.end):
                at = values.at(times[i])
                if not (math.isfinite(lat[i]) and math.isfinite(lon[i])):
                    left_out += 1
                    continue
                ours: list[str] = []
                host_time = sys[i]
                if gps[i] is None:
                    ours.append("<nvl:clock>sys</nvl:clock>")
                elif host_time is not None:
                    ours.append(f"<nvl:sys_time>{utc_text(host_time)}</nvl:sys_time>")
                if eph[i] is not None:
                    ours.append(f"<nvl:eph_m>{eph[i]!r}</nvl:eph_m>")
                point = "rtept" if element == "rte" else "trkpt"
                time = primary[i]
                assert time is not None  # every point has a time
                stream.write(point_text(point, lat[i], lon[i], time, at, tuple(ours), speed[i], heading[i]))
                written += 1
                if progress is not None and written % 8192 == 0:
                    progress.advance_to(written)
        if open_track is not None:
            stream.write("    </trkseg>\n  </trk>\n" if element == "trk" else "  </rte>\n")
    if left_out:
        log.warning("%d point(s) without finite coordinates left out of the GPX", left_out)
    for name, count in values.left_over():
        log.warning("%d sample(s) of the channel %s at no point's time left out of the GPX", count, name)


class OwnPositions:
    """The own positions of waypoints kept by an import (the channel waypoint_positions),
    by time, each taken once."""

    def __init__(self, file: NavFile) -> None:
        self.by_time: dict[int, deque[tuple[float, float]]] = defaultdict(deque)
        channel = _channel(file, WAYPOINTS_CHANNEL)
        if channel is not None and channel.components == ["lat", "lon"]:
            values = channel.values
            for i, time in enumerate(channel.times):
                self.by_time[micros_of(time)].append((values[2 * i], values[2 * i + 1]))

    def at(self, time: dt.datetime, lat: float, lon: float) -> tuple[float, float]:
        """The own position of the waypoint at `time`, else (lat, lon), its place on the track."""
        queue = self.by_time.get(micros_of(time))
        return queue.popleft() if queue else (lat, lon)
