"""Track analysis: distance, segments, moving time, stops, simplification, resampling,
outliers, smoothing, the nearest fix and the bounds, computed by the core over columns.

Every function takes a track as a `NavFile`, its ``points``, a mapping of numpy columns
(``time``, ``lat``, ``lon`` and optionally ``speed_mps``; or ``gps_time_us`` and
``sys_time_us`` as ``points.columns()`` gives them) or an Arrow table with those columns
(read through pyarrow). Rows must be in time order: a row's time is its GPS time, else its
system time. Columns of float64 and int64 (or datetime64[us]) are read in place, without
a copy. Results are numpy arrays over the core's memory, or a `TrackTable` that numpy
and any Arrow library read without a copy.

Segments: every function except `bounds` and `nearest` works segment by segment. A
file's stored segment starts (its ``track_segments`` channel), the rows given as
``segment_starts``, a time step longer than ``max_gap`` and a step faster than
``max_speed_mps`` each start a segment. No step, stop, window or interpolation reaches
across a segment start. Distances are geodesics on the WGS84 ellipsoid.
"""

from __future__ import annotations

import datetime as dt
from collections.abc import Mapping
from dataclasses import dataclass
from typing import Any, NamedTuple, Protocol

import numpy as np
import numpy.typing as npt

from . import _navolith_sdk as _core
from ._navolith_sdk import Channel, NavFile, NavFileBuilder, NavPointSequence

__all__ = [
    "Bounds",
    "MovingSummary",
    "Nearest",
    "TrackColumns",
    "TrackTable",
    "bounds",
    "length",
    "moving",
    "nearest",
    "outliers",
    "quality",
    "resample",
    "resample_channel",
    "segments",
    "simplify",
    "smooth",
    "step_distances",
    "stops",
    "track_columns",
]

SEGMENTS_CHANNEL = "track_segments"
NO_TIME = -1  # the all-ones bit pattern of a stored time: no time in this row

type Floats = npt.NDArray[np.float64]
type Ints = npt.NDArray[np.int64]


class _ArrowSource(Protocol):
    def __arrow_c_stream__(self, requested_schema: object | None = None) -> object: ...


type Source = NavFile | NavPointSequence | Mapping[str, Any] | _ArrowSource | TrackColumns
type Duration = dt.timedelta | float


@dataclass(frozen=True)
class TrackColumns:
    """A track as the columns the core reads: ``time`` in microseconds since the epoch
    (`NO_TIME` in rows whose time is ``fallback_time``'s), ``lat`` and ``lon`` in degrees,
    ``speed_mps`` (NaN where a fix has none), and the stored segment start times."""

    time: Ints
    fallback_time: Ints | None
    lat: Floats
    lon: Floats
    speed_mps: Floats | None
    segment_start_times: Ints

    def __len__(self) -> int:
        return len(self.lat)

    def times(self) -> Ints:
        """Each row's time in microseconds (a new array where a fallback applies)."""
        if self.fallback_time is None:
            return self.time
        return np.where(self.time == NO_TIME, self.fallback_time, self.time)

    def _core(self) -> tuple[Ints, Ints | None, Floats, Floats, Floats | None]:
        return (self.time, self.fallback_time, self.lat, self.lon, self.speed_mps)


def _floats(values: Any) -> Floats:
    return np.ascontiguousarray(values, dtype=np.float64)


def _micros(values: Any) -> Ints:
    """Times as int64 microseconds: datetime64 of any unit, or integers taken as microseconds."""
    array = np.asarray(values)
    if array.dtype.kind == "M":
        if array.dtype != np.dtype("datetime64[us]"):
            array = array.astype("datetime64[us]")
        array = array.view(np.int64)
    elif array.dtype.kind == "u":
        array = array.view(np.int64) if array.dtype.itemsize == 8 else array.astype(np.int64)
    return np.ascontiguousarray(array, dtype=np.int64)


def _stored_segment_starts(file: NavFile) -> Ints:
    for channel in file.channels:
        if channel.name == SEGMENTS_CHANNEL:
            return np.asarray(channel.column("time_us")).view(np.int64)
    return np.empty(0, np.int64)


def _from_mapping(columns: Mapping[str, Any], segment_start_times: Ints) -> TrackColumns:
    if "time" in columns:
        time, fallback = _micros(columns["time"]), None
    elif "gps_time_us" in columns:
        time = _micros(columns["gps_time_us"])
        fallback = _micros(columns["sys_time_us"]) if "sys_time_us" in columns else None
    else:
        raise KeyError("a track needs a 'time' column (or 'gps_time_us' and 'sys_time_us')")
    speed = columns.get("speed_mps")
    return TrackColumns(
        time,
        fallback,
        _floats(columns["lat"]),
        _floats(columns["lon"]),
        None if speed is None else _floats(speed),
        segment_start_times,
    )


def _from_arrow(source: _ArrowSource) -> TrackColumns:
    try:
        import pyarrow as pa  # type: ignore[import-untyped,unused-ignore]
        import pyarrow.compute as pc  # type: ignore[import-untyped,unused-ignore]
    except ImportError:
        raise TypeError("reading a track from an Arrow table needs pyarrow; pass a mapping of numpy columns") from None
    table = pa.table(source).combine_chunks()
    names = set(table.column_names)

    def column(name: str) -> Any:
        values = table.column(name)
        if pa.types.is_timestamp(values.type):
            values = values.cast(pa.timestamp("us", values.type.tz))
            values = pc.fill_null(values.cast(pa.int64()), NO_TIME)
        elif values.null_count:
            values = pc.fill_null(values.cast(pa.float64()), float("nan"))
        return values.to_numpy()

    mapping: dict[str, Any] = {}
    for name, key in (("time", "time"), ("gps_time", "gps_time_us"), ("sys_time", "sys_time_us")):
        if name in names:
            mapping[key] = column(name)
    for name in ("lat", "lon", "speed_mps"):
        if name in names:
            mapping[name] = column(name)
    return _from_mapping(mapping, np.empty(0, np.int64))


def track_columns(source: Source | TrackColumns) -> TrackColumns:
    """The columns of a track `source`, read in place where their types allow.

    `source` is a `NavFile` (its points, and its stored segment starts), its ``points``,
    a mapping of columns, or an object with ``__arrow_c_stream__`` (read with pyarrow).
    """
    if isinstance(source, TrackColumns):
        return source
    if isinstance(source, NavFile):
        return _from_mapping(source.points.columns(), _stored_segment_starts(source))
    if isinstance(source, NavPointSequence):
        return _from_mapping(source.columns(), np.empty(0, np.int64))
    if isinstance(source, Mapping):
        return _from_mapping(source, np.empty(0, np.int64))
    if hasattr(source, "__arrow_c_stream__"):
        return _from_arrow(source)
    raise TypeError(
        f"a track is a NavFile, its points, a mapping of columns or an Arrow table, not {type(source).__name__}"
    )


def _duration_us(value: Duration, name: str) -> int:
    if isinstance(value, dt.timedelta):
        return value // dt.timedelta(microseconds=1)
    if isinstance(value, (int, float)):
        return round(value * 1_000_000)
    raise TypeError(f"{name} must be a timedelta or a number of seconds")


def _time_us(value: dt.datetime | np.datetime64 | int) -> int:
    if isinstance(value, dt.datetime):
        if value.tzinfo is None:
            raise ValueError("a time must be timezone-aware")
        return (value - dt.datetime(1970, 1, 1, tzinfo=dt.UTC)) // dt.timedelta(microseconds=1)
    if isinstance(value, np.datetime64):
        return int(value.astype("datetime64[us]").astype(np.int64))
    return int(value)


def _segment_starts(
    track: TrackColumns,
    segment_starts: npt.ArrayLike | None,
    max_gap: Duration | None,
    max_speed_mps: float | None,
) -> memoryview:
    rows = np.ascontiguousarray(np.empty(0) if segment_starts is None else segment_starts, dtype=np.int64)
    gap = None if max_gap is None else _duration_us(max_gap, "max_gap")
    result: memoryview = _core._segment_starts(track._core(), track.segment_start_times, rows, gap, max_speed_mps)
    return result


class TrackTable:
    """A table of results over the core's memory: ``table["name"]`` is a numpy array
    (times as datetime64[us]), and Arrow libraries read it through ``__arrow_c_stream__``
    (``pyarrow.table(t)``, ``polars.from_arrow(t)``) without a copy."""

    def __init__(self, table: Any) -> None:
        self._table = table
        self._columns: dict[str, np.ndarray[Any, Any]] = {}
        for name, view in table.columns().items():
            array = np.asarray(view)
            self._columns[name] = array.view("datetime64[us]") if name.endswith("time") else array

    @property
    def columns(self) -> dict[str, np.ndarray[Any, Any]]:
        """Every column by name, in order."""
        return dict(self._columns)

    def __getitem__(self, name: str) -> np.ndarray[Any, Any]:
        return self._columns[name]

    def __len__(self) -> int:
        return len(next(iter(self._columns.values()))) if self._columns else 0

    def __repr__(self) -> str:
        return f"TrackTable(rows={len(self)}, columns={list(self._columns)})"

    def __arrow_c_schema__(self) -> object:
        return self._table.__arrow_c_schema__()

    def __arrow_c_stream__(self, requested_schema: object | None = None) -> object:
        return self._table.__arrow_c_stream__(requested_schema)


def step_distances(
    source: Source,
    *,
    segment_starts: npt.ArrayLike | None = None,
    max_gap: Duration | None = None,
    max_speed_mps: float | None = None,
) -> Floats:
    """The geodesic distance in metres from each row's predecessor: 0 for the first row
    of every segment, NaN for a step with a coordinate that is not finite."""
    track = track_columns(source)
    starts = _segment_starts(track, segment_starts, max_gap, max_speed_mps)
    return np.frombuffer(_core._step_distances(track._core(), starts), dtype=np.float64)


def length(
    source: Source,
    *,
    segment_starts: npt.ArrayLike | None = None,
    max_gap: Duration | None = None,
    max_speed_mps: float | None = None,
) -> float:
    """The track's length in metres: the sum of its steps within segments (steps with a
    coordinate that is not finite count nothing)."""
    track = track_columns(source)
    starts = _segment_starts(track, segment_starts, max_gap, max_speed_mps)
    result: float = _core._length(track._core(), starts)
    return result


def segments(
    source: Source,
    *,
    segment_starts: npt.ArrayLike | None = None,
    max_gap: Duration | None = None,
    max_speed_mps: float | None = None,
) -> TrackTable:
    """One row per segment: ``first`` and ``end`` (its rows are first .. end - 1),
    ``start_time``, ``end_time`` and ``length_m``."""
    track = track_columns(source)
    starts = _segment_starts(track, segment_starts, max_gap, max_speed_mps)
    return TrackTable(_core._segments(track._core(), starts))


@dataclass(frozen=True)
class MovingSummary:
    """Moving and stopped time and distance, and the fastest and average moving speed."""

    moving_time_s: float
    moving_distance_m: float
    stopped_time_s: float
    stopped_distance_m: float
    max_speed_mps: float
    average_speed_mps: float


def moving(
    source: Source,
    *,
    min_speed_mps: float = 0.5,
    segment_starts: npt.ArrayLike | None = None,
    max_gap: Duration | None = None,
    max_speed_mps: float | None = None,
) -> MovingSummary:
    """Moving and stopped time and distance. A step (two consecutive rows of a segment) is
    moving when its speed is at least `min_speed_mps`: the mean of its two fixes' speeds
    where both have one, else its distance over its duration. Steps of no duration, and
    steps with a coordinate that is not finite, count nothing. The maximum speed is the
    fastest moving step's; the average is the moving steps' speeds averaged over their
    time (moving distance over moving time where no fix has a speed)."""
    track = track_columns(source)
    starts = _segment_starts(track, segment_starts, max_gap, max_speed_mps)
    return MovingSummary(**_core._moving(track._core(), starts, min_speed_mps))


def stops(
    source: Source,
    *,
    radius_m: float = 50.0,
    min_duration: Duration = dt.timedelta(minutes=5),
    segment_starts: npt.ArrayLike | None = None,
    max_gap: Duration | None = None,
    max_speed_mps: float | None = None,
) -> TrackTable:
    """Stay points: from an anchor row i, the rows i .. j - 1 that follow it in its segment
    while each lies within `radius_m` of row i (geodesic distance). If there are at least
    two and row j - 1's time minus row i's is at least `min_duration`, they are a stop and
    the next anchor is row j; otherwise the next anchor is row i + 1.

    One row per stop: ``first``, ``end`` (rows first .. end - 1), ``start_time``,
    ``end_time``, and ``lat``, ``lon``: the mean of the rows' positions."""
    track = track_columns(source)
    starts = _segment_starts(track, segment_starts, max_gap, max_speed_mps)
    duration = _duration_us(min_duration, "min_duration")
    return TrackTable(_core._stops(track._core(), starts, radius_m, duration))


def simplify(
    source: Source,
    tolerance_m: float,
    *,
    time_aware: bool = False,
    segment_starts: npt.ArrayLike | None = None,
    max_gap: Duration | None = None,
    max_speed_mps: float | None = None,
) -> Ints:
    """The rows Douglas-Peucker keeps with `tolerance_m`, ascending; the first and last
    row of every segment are always kept. A row's distance is measured in metres on the
    equirectangular plane centred on the line's first row (x = R cos(lat0) dlon,
    y = R dlat, R = 6 371 008.8 m) to the line between the two kept rows; with
    `time_aware`, to where that line is at the row's time (synchronised Euclidean
    distance). Rows with a coordinate that is not finite are dropped unless they end a
    segment."""
    track = track_columns(source)
    starts = _segment_starts(track, segment_starts, max_gap, max_speed_mps)
    return np.frombuffer(_core._simplify(track._core(), starts, tolerance_m, time_aware), dtype=np.int64)


def resample(
    source: Source,
    every: Duration,
    *,
    start: dt.datetime | np.datetime64 | None = None,
    end: dt.datetime | np.datetime64 | None = None,
    motion: bool = True,
    segment_starts: npt.ArrayLike | None = None,
    max_gap: Duration | None = None,
    max_speed_mps: float | None = None,
) -> TrackTable:
    """The track at the times `start`, `start` + `every`, ... up to `end` (by default the
    first and last row's times) that lie within a segment: ``time``, ``lat``, ``lon``
    (latitude linear in time, longitude the short way round, as track assembly places
    items), ``speed_mps`` (interpolated between the fixes' speeds where both have one,
    else the step's distance over its duration) and ``heading`` (the step's initial
    bearing); without `motion`, only ``time``, ``lat`` and ``lon``. Times in a gap between
    segments give no row."""
    track = track_columns(source)
    starts = _segment_starts(track, segment_starts, max_gap, max_speed_mps)
    return TrackTable(
        _core._resample(
            track._core(),
            starts,
            _duration_us(every, "every"),
            None if start is None else _time_us(start),
            None if end is None else _time_us(end),
            motion,
        )
    )


def resample_channel(
    channel: Channel,
    every: Duration,
    *,
    start: dt.datetime | np.datetime64 | None = None,
    end: dt.datetime | np.datetime64 | None = None,
    max_gap: Duration | None = None,
) -> tuple[npt.NDArray[np.datetime64], Floats]:
    """A channel's values on the grid, linear in time: the grid times and the values (one
    row per time, one column per component of a vector channel). No time between two
    samples further apart than `max_gap` gets a value."""
    columns = channel.columns()
    time = np.asarray(columns["time_us"])
    values = np.ascontiguousarray(np.asarray(columns["value"]), dtype=np.float64)
    width = values.shape[1] if values.ndim == 2 else 1
    times, resampled = _core._resample_values(
        time,
        values.reshape(-1),
        width,
        _duration_us(every, "every"),
        None if start is None else _time_us(start),
        None if end is None else _time_us(end),
        None if max_gap is None else _duration_us(max_gap, "max_gap"),
    )
    out = np.frombuffer(resampled, dtype=np.float64)
    grid = np.frombuffer(times, dtype=np.int64).view("datetime64[us]")
    return grid, out.reshape(-1, width) if values.ndim == 2 else out


def outliers(
    source: Source,
    *,
    max_speed_mps: float,
    max_accel_mps2: float | None = None,
    segment_starts: npt.ArrayLike | None = None,
    max_gap: Duration | None = None,
) -> npt.NDArray[np.bool_]:
    """A mask of the rows the speed filter rejects. Walking each segment from its first
    row, a row is an outlier when its speed from the last row kept is above
    `max_speed_mps`, or when that speed differs from the last kept step's by more than
    `max_accel_mps2` times this step's duration. Outliers are not used as the reference
    for later rows; a row with a coordinate that is not finite is an outlier."""
    track = track_columns(source)
    starts = _segment_starts(track, segment_starts, max_gap, None)
    mask = _core._outliers(track._core(), starts, max_speed_mps, max_accel_mps2)
    return np.frombuffer(mask, dtype=np.bool_)


def smooth(
    source: Source,
    window: int = 5,
    *,
    segment_starts: npt.ArrayLike | None = None,
    max_gap: Duration | None = None,
    max_speed_mps: float | None = None,
) -> tuple[Floats, Floats]:
    """Latitudes and longitudes after a median filter: each row's value is the median of
    the `window` rows centred on it (odd), the window shortened symmetrically at a
    segment's ends; values that are not finite are left out of a median."""
    track = track_columns(source)
    starts = _segment_starts(track, segment_starts, max_gap, max_speed_mps)
    lat, lon = _core._smooth(track._core(), starts, window)
    return np.frombuffer(lat, dtype=np.float64), np.frombuffer(lon, dtype=np.float64)


class Nearest(NamedTuple):
    """The row nearest to a location and its geodesic distance in metres."""

    row: int
    distance_m: float


def nearest(source: Source, lat: float, lon: float) -> Nearest | None:
    """The row nearest to (`lat`, `lon`) by geodesic distance (the first of equals), or
    None when no row has finite coordinates."""
    track = track_columns(source)
    found = _core._nearest(track._core(), lat, lon)
    return None if found is None else Nearest(*found)


@dataclass(frozen=True)
class Bounds:
    """The extremes of a track's finite coordinates and its first and last time."""

    lat_min: float
    lat_max: float
    lon_min: float
    lon_max: float
    start: dt.datetime
    end: dt.datetime


def bounds(source: Source) -> Bounds | None:
    """The bounding box and time span, or None when no row has finite coordinates."""
    track = track_columns(source)
    found = _core._bounds(track._core())
    if found is None:
        return None
    epoch = dt.datetime(1970, 1, 1, tzinfo=dt.UTC)
    lat_min, lat_max, lon_min, lon_max, start, end = found
    return Bounds(
        lat_min,
        lat_max,
        lon_min,
        lon_max,
        epoch + dt.timedelta(microseconds=start),
        epoch + dt.timedelta(microseconds=end),
    )


# ---- Fix quality ---------------------------------------------------------------------

FIX_COLUMNS = ("lat", "lon", "gps_time", "sys_time", "heading", "speed_mps", "eph_m", "satellites")


def _file_with_reports(source: Source) -> NavFile:
    """A file of the fixes and satellite reports of `source`, row for row when its rows
    are in time order."""
    builder = NavFileBuilder().with_lenient_errors()
    if isinstance(source, NavPointSequence):
        builder.add_fixes(source)  # its Arrow stream holds every fix column
    elif isinstance(source, Mapping):
        track = track_columns(source)
        columns: dict[str, Any] = {"lat": track.lat, "lon": track.lon, "gps_time": track.times()}
        if "satellites" in source:
            columns["satellites"] = source["satellites"]
        builder.add_fixes(columns)
    elif hasattr(source, "__arrow_c_stream__"):
        import pyarrow as pa

        table = pa.table(source)
        builder.add_fixes(table.select([name for name in table.column_names if name in FIX_COLUMNS]))
    else:
        raise TypeError(
            f"a track is a NavFile, its points, a mapping of columns or an Arrow table, not {type(source).__name__}"
        )
    return builder.finish()


def quality(source: Source) -> TrackTable:
    """Per fix, what its satellite report says of the fix: one row per point, in order.

    Columns: ``has_report``; ``tracked`` and ``used`` satellites, in total and per
    constellation (``tracked_gps``, ``used_glonass``, ...); ``cn0_mean``, ``cn0_min`` and
    ``cn0_max`` of the used satellites' SNR (dB-Hz, the 99 no-data sentinel left out);
    ``hdop``, ``vdop``, ``pdop``, ``gdop`` and ``tdop`` of the used satellites' geometry,
    with one receiver clock per constellation (TDOP sums their variances). Counts are 0 and
    the figures NaN for a point without a report; the dilutions are NaN with fewer used
    satellites (with elevation and azimuth) than 3 plus the number of constellations, or
    for a geometry that fixes no position.

    `source` is a `NavFile`, its ``points``, an Arrow table with the points' columns, or a
    mapping of ``lat``, ``lon``, a time and a ``satellites`` column (lists of `Satellite`);
    anything but a file is recorded first, so its rows must be in time order.
    """
    file = source if isinstance(source, NavFile) else _file_with_reports(source)
    return TrackTable(_core._FixQuality(file))
