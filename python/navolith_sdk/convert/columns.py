"""A track read from another format, held as whole columns until it is recorded."""

from __future__ import annotations

import datetime as dt
import math
from array import array
from collections.abc import Buffer, Mapping
from dataclasses import dataclass, field
from typing import Any

from .._navolith_sdk import Annotation, EventMarker, Meta, NavFile, NavFileBuilder, marker_icon_from_name
from ..enums import MarkerIcon
from .times import EPOCH, MICROSECOND

NO_TIME = -(2**63)  # an absent time in a time column
NO_VALUE = math.nan  # an absent heading, speed or accuracy


@dataclass
class FixColumns:
    """One entry per fix in each column; times as microseconds since the epoch."""

    lat: array[float] = field(default_factory=lambda: array("d"))
    lon: array[float] = field(default_factory=lambda: array("d"))
    gps_time_us: array[int] = field(default_factory=lambda: array("q"))
    sys_time_us: array[int] = field(default_factory=lambda: array("q"))
    heading: array[float] = field(default_factory=lambda: array("d"))
    speed_mps: array[float] = field(default_factory=lambda: array("d"))
    eph_m: array[float] = field(default_factory=lambda: array("d"))

    def __len__(self) -> int:
        return len(self.lat)

    @classmethod
    def of_buffers(cls, columns: Mapping[str, Buffer]) -> FixColumns:
        """Columns copied from buffers of the same names and item types."""
        made = cls()
        for name, values in columns.items():
            getattr(made, name).frombytes(memoryview(values).cast("B"))
        return made

    def append(
        self,
        lat: float,
        lon: float,
        gps_time_us: int = NO_TIME,
        sys_time_us: int = NO_TIME,
        heading: float = NO_VALUE,
        speed_mps: float = NO_VALUE,
        eph_m: float = NO_VALUE,
    ) -> None:
        self.lat.append(lat)
        self.lon.append(lon)
        self.gps_time_us.append(gps_time_us)
        self.sys_time_us.append(sys_time_us)
        self.heading.append(heading)
        self.speed_mps.append(speed_mps)
        self.eph_m.append(eph_m)


@dataclass
class ImportedTrack:
    """What an import found: fixes, annotations, event markers and a title."""

    fixes: FixColumns = field(default_factory=FixColumns)
    annotations: list[Annotation] = field(default_factory=list)
    event_markers: list[EventMarker] = field(default_factory=list)
    title: str | None = None
    skipped: dict[str, int] = field(default_factory=dict)  # what was left out, and how often

    def skip(self, what: str) -> None:
        self.skipped[what] = self.skipped.get(what, 0) + 1


def instant_of(micros: int) -> dt.datetime | None:
    return None if micros == NO_TIME else EPOCH + micros * MICROSECOND


def _time_column(column: array[int]) -> Any:
    """A time column for `add_fixes`: left out when no row has a time, the counts
    themselves when every row has one, else datetime64 (absent rows are NaT) when numpy is
    there, or a list with None for the absent rows."""
    absent = column.count(NO_TIME)
    if absent == len(column):
        return None
    if absent == 0:
        return memoryview(column)
    try:
        import numpy as np
    except ImportError:
        return [instant_of(micros) for micros in column]
    return np.frombuffer(column, dtype="datetime64[us]")  # NO_TIME is NaT's bit pattern


def _number_column(column: array[float]) -> Any:
    """An optional number column for `add_fixes`, where NaN marks an absent value: left
    out when no row has a value, the numbers themselves when every row has one, else a
    list with None for the absent rows."""
    absent = sum(map(math.isnan, column))
    if absent == len(column):
        return None
    if absent == 0:
        return memoryview(column)
    return [None if math.isnan(value) else value for value in column]


def record(track: ImportedTrack) -> NavFile:
    """Finishes a recording of the track's fixes, annotations and event markers.

    The fixes go to the builder as whole columns. Annotations and event markers outside
    the track's time span are placed at its nearer end (with a warning on the builder's
    log) rather than refused.
    """
    builder = NavFileBuilder().with_lenient_errors()
    if track.title is not None:
        builder.with_meta(Meta(title=track.title))
    f = track.fixes
    columns = {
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
    return builder.finish()


def micros_of(instant: dt.datetime) -> int:
    return (instant - EPOCH) // MICROSECOND


def icon_named(name: str | None) -> MarkerIcon:
    """The icon a waypoint symbol names, in any case, or pin for a name this build does not know."""
    if name:
        try:
            return marker_icon_from_name(name.strip().lower().replace(" ", "_"))
        except ValueError:
            pass
    return MarkerIcon.PIN
