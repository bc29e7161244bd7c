"""A track read from another format, held as whole columns until it is recorded."""

from __future__ import annotations

import bisect
import datetime as dt
import enum
import json
import logging
import math
import operator
from array import array
from collections.abc import Buffer, Mapping
from dataclasses import dataclass, field
from typing import Any

from .._navolith_sdk import (
    Annotation,
    Channel,
    ChannelUnit,
    EventMarker,
    Meta,
    NavFile,
    NavFileBuilder,
    marker_icon_from_name,
)
from ..enums import MarkerIcon
from .times import EPOCH, MICROSECOND

log = logging.getLogger("navolith_sdk.convert")

SEGMENTS_CHANNEL = "track_segments"  # one sample per stored segment: see the format reference
WAYPOINTS_CHANNEL = "waypoint_positions"  # the own positions of waypoints kept with Waypoints.KEEP
WAYPOINT_DISTANCE_M = 25.0  # a waypoint farther than this from the track at its time is reported
EARTH_RADIUS_M = 6_371_008.8  # the mean radius: the distance only decides what is reported

NO_TIME = -(2**63)  # an absent time in a time column
NO_VALUE = math.nan  # an absent heading, speed or accuracy


# A column built here, or one a reader of the core made, seen without a copy.
type FloatColumn = array[float] | memoryview[float]
type TimeColumn = array[int] | memoryview[int]


@dataclass
class FixColumns:
    """One entry per fix in each column; times as microseconds since the epoch. A column
    other than lat and lon may be empty instead: absent from every fix."""

    lat: FloatColumn = field(default_factory=lambda: array("d"))
    lon: FloatColumn = field(default_factory=lambda: array("d"))
    gps_time_us: TimeColumn = field(default_factory=lambda: array("q"))
    sys_time_us: TimeColumn = field(default_factory=lambda: array("q"))
    heading: FloatColumn = field(default_factory=lambda: array("d"))
    speed_mps: FloatColumn = field(default_factory=lambda: array("d"))
    eph_m: FloatColumn = field(default_factory=lambda: array("d"))

    def __len__(self) -> int:
        return len(self.lat)

    @classmethod
    def of_buffers(cls, columns: Mapping[str, Buffer]) -> FixColumns:
        """Columns over buffers of the same names and item types, without copies."""
        made = cls()
        for name, values in columns.items():
            setattr(made, name, memoryview(values))
        return made


class Waypoints(enum.Enum):
    """What an import does with a waypoint (an annotation or event marker with a position
    of its own), whose stored position the track gives at its time."""

    PLACE = "place"  # on the track at its time (reported when that is far from its own position)
    SKIP = "skip"  # left out when far from the track or outside its time span; the rest placed
    KEEP = "keep"  # placed, and its own position kept in the channel waypoint_positions


@dataclass
class FixChannel:
    """A value the points carry besides the fix: one entry per fix (NaN where it has none),
    or samples at times of their own."""

    name: str
    unit: str | ChannelUnit | None
    values: FloatColumn
    times: TimeColumn | None = None  # the samples' own times; None: one value per fix


@dataclass
class Place:
    """A waypoint's own position, at its time."""

    time_us: int
    lat: float
    lon: float


@dataclass
class ImportedTrack:
    """What an import found: fixes, annotations, event markers and a title, the channels
    the fixes carry, and the segments and tracks they belong to."""

    fixes: FixColumns = field(default_factory=FixColumns)
    annotations: list[Annotation] = field(default_factory=list)
    event_markers: list[EventMarker] = field(default_factory=list)
    title: str | None = None
    skipped: dict[str, int] = field(default_factory=dict)  # what was left out, and how often
    channels: list[FixChannel] = field(default_factory=list)
    segments: list[tuple[int, int, int]] = field(default_factory=list)  # (track, segment, first row)
    tracks: list[tuple[str | None, str]] = field(default_factory=list)  # (name, element) per track
    places: list[Place] = field(default_factory=list)  # own positions: of the annotations, then the event markers
    meta: Meta | None = None  # in place of a title alone

    def skip(self, what: str) -> None:
        self.skipped[what] = self.skipped.get(what, 0) + 1


def instant_of(micros: int) -> dt.datetime | None:
    return None if micros == NO_TIME else instant_at(micros)


def instant_at(micros: int) -> dt.datetime:
    """The instant of a time that is present."""
    return EPOCH + micros * MICROSECOND


def _time_column(column: TimeColumn) -> Any:
    """A time column for `add_fixes`: left out when no row has a time, the counts
    themselves when every row has one, else datetime64 (absent rows are NaT) when numpy is
    there, or a list with None for the absent rows."""
    absent = operator.countOf(column, NO_TIME)
    if absent == len(column):
        return None
    if absent == 0:
        return memoryview(column)
    try:
        import numpy as np
    except ImportError:
        return [instant_of(micros) for micros in column]
    return np.frombuffer(column, dtype="datetime64[us]")  # NO_TIME is NaT's bit pattern


def _number_column(column: FloatColumn) -> Any:
    """An optional number column for `add_fixes`, where NaN marks an absent value: left
    out when no row has a value, the numbers themselves when every row has one, else a
    list with None for the absent rows."""
    absent = sum(map(math.isnan, column))
    if absent == len(column):
        return None
    if absent == 0:
        return memoryview(column)
    return [None if math.isnan(value) else value for value in column]


def primary_times(fixes: FixColumns) -> TimeColumn:
    """The time each fix is ordered by: its receiver time, else its host time."""
    gps, sys = fixes.gps_time_us, fixes.sys_time_us
    if not len(sys) or not len(gps):
        return gps if len(gps) else sys
    return array("q", (g if g != NO_TIME else s for g, s in zip(gps, sys)))


def _fix_channel(channel: FixChannel, times: TimeColumn) -> Channel | None:
    """The channel of the fixes that carry a value; None when none does."""
    if channel.times is not None:
        return Channel(channel.name, memoryview(channel.times), memoryview(channel.values), unit=channel.unit)
    rows = [i for i, value in enumerate(channel.values) if not math.isnan(value)]
    if not rows:
        return None
    sample_times = array("q", (times[i] for i in rows))
    values = array("d", (channel.values[i] for i in rows))
    return Channel(channel.name, memoryview(sample_times), memoryview(values), unit=channel.unit)


def segments_channel(track: ImportedTrack, times: TimeColumn) -> Channel | None:
    """The channel track_segments: per segment its track and its place in the track, at the
    time of its first fix; the description holds the tracks' names and elements as JSON."""
    if not track.segments:
        return None
    sample_times = array("q", (times[row] for _, _, row in track.segments))
    values = array("d", (float(part) for track_index, segment, _ in track.segments for part in (track_index, segment)))
    described = [{"element": kind} | ({"name": name} if name is not None else {}) for name, kind in track.tracks]
    return Channel(
        SEGMENTS_CHANNEL,
        memoryview(sample_times),
        memoryview(values),
        components=["track", "segment"],
        description=json.dumps(described, ensure_ascii=False),
    )


def _track_time(fixes: FixColumns, row: int) -> int:
    """The time annotations are placed by: the host time when present, else the receiver time."""
    sys = fixes.sys_time_us[row] if len(fixes.sys_time_us) else NO_TIME
    return sys if sys != NO_TIME or not len(fixes.gps_time_us) else fixes.gps_time_us[row]


def _distance_m(lat1: float, lon1: float, lat2: float, lon2: float) -> float:
    """The great-circle distance on a sphere of the earth's mean radius."""
    p1, p2 = math.radians(lat1), math.radians(lat2)
    a = math.sin((p2 - p1) / 2) ** 2 + math.cos(p1) * math.cos(p2) * math.sin(math.radians(lon2 - lon1) / 2) ** 2
    return 2 * EARTH_RADIUS_M * math.asin(min(1.0, math.sqrt(a)))


def track_position(fixes: FixColumns, time_us: int) -> tuple[float, float] | None:
    """Where the track is at `time_us`, interpolated between fixes as the builder places
    annotations; None outside the track's time span."""
    order = sorted(range(len(fixes)), key=lambda row: _track_time(fixes, row))
    times = [_track_time(fixes, row) for row in order]
    if not times or not times[0] <= time_us <= times[-1]:
        return None
    after = bisect.bisect_left(times, time_us)
    b = order[after]
    if times[after] == time_us:
        return fixes.lat[b], fixes.lon[b]
    a = order[after - 1]
    share = (time_us - times[after - 1]) / (times[after] - times[after - 1])
    lon_step = (fixes.lon[b] - fixes.lon[a] + 180.0) % 360.0 - 180.0  # the short way round
    lon = fixes.lon[a] + share * lon_step
    return fixes.lat[a] + share * (fixes.lat[b] - fixes.lat[a]), (lon + 180.0) % 360.0 - 180.0


def check_waypoints(track: ImportedTrack, choice: Waypoints, limit_m: float, source: str) -> None:
    """Reports the waypoints the track would move (farther than `limit_m` from their own
    position, or outside its time span) and applies `choice` to them."""
    items: list[Annotation | EventMarker] = [*track.annotations, *track.event_markers]
    if not track.places or len(track.places) != len(items):
        return
    far: list[int] = []
    outside = 0
    largest = 0.0
    for index, place in enumerate(track.places):
        there = track_position(track.fixes, place.time_us)
        if there is None:
            outside += 1
            far.append(index)
            continue
        distance = _distance_m(place.lat, place.lon, *there)
        if distance > limit_m:
            far.append(index)
            largest = max(largest, distance)
    if not far:
        return
    moved = len(far) - outside
    what = f"{moved} waypoint(s) lie more than {limit_m:g} m from the track at their time (largest {largest:.0f} m)"
    if outside:
        what += f", {outside} outside the track's time span"
    done = {
        Waypoints.PLACE: "placed on the track; choose skip or keep to change that",
        Waypoints.SKIP: "left out",
        Waypoints.KEEP: f"placed on the track, their own positions kept in the channel {WAYPOINTS_CHANNEL}",
    }[choice]
    log.warning("%s: %s: %s", source, what, done)
    if choice is Waypoints.SKIP:
        dropped = set(far)
        kept = [item for index, item in enumerate(items) if index not in dropped]
        track.annotations = [item for item in kept if isinstance(item, Annotation)]
        track.event_markers = [item for item in kept if isinstance(item, EventMarker)]
        track.places = [place for index, place in enumerate(track.places) if index not in dropped]
        track.skip("waypoint(s) far from the track")


def places_channel(track: ImportedTrack) -> Channel | None:
    """The channel waypoint_positions: each waypoint's own latitude and longitude at its time."""
    if not track.places:
        return None
    times = array("q", (place.time_us for place in track.places))
    values = array("d", (part for place in track.places for part in (place.lat, place.lon)))
    return Channel(WAYPOINTS_CHANNEL, memoryview(times), memoryview(values), unit="deg", components=["lat", "lon"])


def record(track: ImportedTrack, *, waypoints: Waypoints = Waypoints.PLACE, source: str = "<track>") -> NavFile:
    """Finishes a recording of the track's fixes, annotations, event markers, channels and
    segments.

    The fixes go to the builder as whole columns. Waypoints the track would move are
    reported and treated as `waypoints` says; annotations and event markers outside the
    track's time span are placed at its nearer end (with a warning on the builder's log)
    rather than refused.
    """
    builder = NavFileBuilder().with_lenient_errors()
    if track.meta is not None:
        builder.with_meta(track.meta)
    elif track.title is not None:
        builder.with_meta(Meta(title=track.title))
    check_waypoints(track, waypoints, WAYPOINT_DISTANCE_M, source)
    f = track.fixes
    columns: dict[str, Any] = {
        "lat": memoryview(f.lat),
        "lon": memoryview(f.lon),
        "gps_time": _time_column(f.gps_time_us),
        "sys_time": _time_column(f.sys_time_us),
        "heading": _number_column(f.heading),
        "speed_mps": _number_column(f.speed_mps),
        "eph_m": _number_column(f.eph_m),
    }
    builder.add_fixes({name: values for name, values in columns.items() if values is not None})
    items: list[Annotation | EventMarker] = [*track.annotations, *track.event_markers]
    for item in items:
        builder.add(item)
    times = primary_times(f)
    made = [_fix_channel(channel, times) for channel in track.channels]
    made.append(segments_channel(track, times))
    if waypoints is Waypoints.KEEP:
        made.append(places_channel(track))
    for channel in made:
        if channel is not None:
            builder.add(channel)
    return builder.finish()


def micros_of(instant: dt.datetime) -> int:
    return int((instant - EPOCH) // MICROSECOND)


def icon_named(name: str | None) -> MarkerIcon:
    """The icon a waypoint symbol names, in any case, or pin for a name this build does not know."""
    if name:
        try:
            return marker_icon_from_name(name.strip().lower().replace(" ", "_"))
        except ValueError:
            pass
    return MarkerIcon.PIN
