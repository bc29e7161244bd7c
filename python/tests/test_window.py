"""Reading a time window of a file: the window's content equals the whole file cut by
pyarrow (random windows, empty ones, ones before and after the track, ones between a
point and its report), only the chunks holding it are decoded, it writes back as a valid
file, and the hostile reproducers read through a covering window as through `open`. A
dataset's box gives the rows the whole read filtered by pyarrow gives (random boxes and
windows), decoding only the chunks holding the box's points."""

from __future__ import annotations

import datetime as dt
import pathlib
from typing import Any

import numpy as np
import pyarrow as pa
import pyarrow.compute as pc
import pytest
from hypothesis import given, settings
from hypothesis import strategies as st
from navolith_sdk import (
    Annotation,
    Channel,
    Constellation,
    EventMarker,
    NavFile,
    NavFileBuilder,
    NavFix,
    Satellite,
    SatelliteReport,
)

T0 = dt.datetime(2025, 6, 1, 6, 0, tzinfo=dt.UTC)
POINTS = 20_000  # three chunks of each point column
STEP = dt.timedelta(milliseconds=100)
SPAN = POINTS * STEP
REGRESSIONS = pathlib.Path(__file__).parents[2] / "fuzz" / "regressions"


def build_track() -> NavFile:
    """10 Hz fixes, a report of two satellites 40 ms after every fifth, a marker every
    1000 fixes, event markers added out of time order, a 20 Hz channel starting early."""
    builder = NavFileBuilder()
    for i in range(POINTS):
        t = T0 + i * STEP
        builder.add(
            NavFix(
                45.0 + i * 1e-5,
                7.0 + (i % 50) * 1e-4,
                gps_time=t,
                speed_mps=float(i % 30),
            )
        )
        if i % 5 == 0:
            sats = [
                Satellite(Constellation.GPS, 1 + i % 30, in_fix=True, snr=30.0),
                Satellite(Constellation.GALILEO, 4),
            ]
            builder.add(SatelliteReport(sats, gps_time=t + dt.timedelta(milliseconds=40)))
        if i % 1000 == 0:
            builder.add(Annotation(t, label=f"m{i}"))
    for i in range(POINTS - 1, 0, -3000):
        builder.add(EventMarker("stop/red", T0 + i * STEP))
    times = [T0 - 10 * STEP + k * STEP / 2 for k in range(2 * POINTS)]
    builder.add(Channel("wheel", times, [float(k) for k in range(2 * POINTS)], unit="m/s"))
    return builder.finish()


@pytest.fixture(scope="module")
def track_bytes() -> bytes:
    return build_track().to_bytes()


@pytest.fixture(scope="module")
def whole(track_bytes: bytes) -> NavFile:
    return NavFile.from_bytes(track_bytes)


def cut(table: pa.Table, time: Any, start: dt.datetime | None, end: dt.datetime | None) -> pa.Table:
    keep = pc.is_valid(time)
    if start is not None:
        keep = pc.and_(keep, pc.greater_equal(time, pa.scalar(start, pa.timestamp("us", "UTC"))))
    if end is not None:
        keep = pc.and_(keep, pc.less(time, pa.scalar(end, pa.timestamp("us", "UTC"))))
    return table.filter(keep)


def check_window(whole: NavFile, part: NavFile, start: dt.datetime | None, end: dt.datetime | None) -> None:
    points = pa.table(whole.points)
    primary = pc.coalesce(points["gps_time"], points["sys_time"])
    assert pa.table(part.points).equals(cut(points, primary, start, end))
    markers = pa.table(whole.markers)
    assert pa.table(part.markers).equals(cut(markers, markers["time"], start, end))
    events = pa.table(whole.event_markers)
    assert pa.table(part.event_markers).equals(cut(events, events["sys_time"], start, end))
    wheel, part_wheel = whole.channels[0], part.channels[0]
    kept = [
        (t, v) for t, v in zip(wheel.times, wheel.values) if (start is None or t >= start) and (end is None or t < end)
    ]
    assert list(zip(part_wheel.times, part_wheel.values)) == kept
    assert list(part.event_marker_styles) == list(whole.event_marker_styles)


offsets = st.integers(min_value=-200, max_value=POINTS + 200).map(lambda k: T0 + k * STEP / 4)


@settings(max_examples=40, deadline=None)
@given(a=st.none() | offsets, b=st.none() | offsets)
def test_a_window_equals_the_whole_file_cut(track_bytes: bytes, whole: NavFile, a: Any, b: Any) -> None:
    part = NavFile.window_from_bytes(track_bytes, a, b)
    check_window(whole, part, a, b)


@pytest.mark.parametrize(
    ("start", "end"),
    [
        (
            T0 + 100 * STEP + dt.timedelta(milliseconds=10),
            T0 + 100 * STEP + dt.timedelta(milliseconds=60),
        ),  # splits a report from its point
        (T0 - SPAN, T0 - STEP),  # before the track
        (T0 + 2 * SPAN, T0 + 3 * SPAN),  # after it
        (T0 + 50 * STEP, T0 + 50 * STEP),  # empty
        (T0 + 60 * STEP, T0 + 10 * STEP),  # reversed
        (T0 + 8191 * STEP, T0 + 8193 * STEP),  # across a chunk boundary
    ],
)
def test_edge_windows(track_bytes: bytes, whole: NavFile, start: dt.datetime, end: dt.datetime) -> None:
    check_window(whole, NavFile.window_from_bytes(track_bytes, start, end), start, end)


def test_a_minute_decodes_only_its_chunks_and_writes_back(tmp_path: pathlib.Path, whole: NavFile) -> None:
    path = tmp_path / "day.nvl"
    whole.write_to_file(path)
    start = T0 + 12_000 * STEP
    part = NavFile.open_window(path, start=start, end=start + dt.timedelta(minutes=1))
    assert len(part.points) == 600
    stats = part.read_stats
    assert stats is not None and NavFile.open(path).read_stats is None
    for dataset in (
        "nav_points/lat",
        "sat_reports/gps_time_us",
        "tracked_sats/prn",
        "channels/wheel/value",
    ):
        chunks, inflated = stats[dataset]
        assert 1 <= chunks <= 2 and inflated > 0, dataset
    assert stats["nav_points/time"][0] <= 3  # its first and last chunks, and the one holding the minute
    # A window of a file is a file: written and read back it is the same content.
    again = NavFile.from_bytes(part.to_bytes())
    assert pa.table(again.points).equals(pa.table(part.points))
    assert len(again.channels[0].times) == 1200


def test_bounds_must_be_aware_datetimes(track_bytes: bytes) -> None:
    with pytest.raises(TypeError):
        NavFile.window_from_bytes(track_bytes, "2025-06-01")  # type: ignore[arg-type]
    with pytest.raises(TypeError, match="tzinfo"):
        NavFile.window_from_bytes(track_bytes, end=dt.datetime(2025, 6, 1))
    with pytest.raises(TypeError):
        NavFile.window_from_bytes(bytearray(track_bytes))  # type: ignore[arg-type]


@pytest.mark.parametrize("name", sorted(p.name for p in REGRESSIONS.iterdir() if not p.suffix))
def test_hostile_files_read_through_a_covering_window_as_through_open(
    name: str,
) -> None:
    path = REGRESSIONS / name
    data = path.read_bytes()

    def outcome(read: Any) -> tuple[str, str]:
        try:
            f = read()
        except (OSError, ValueError, TypeError, MemoryError) as error:
            return type(error).__name__, str(error)
        return "ok", repr(f)

    early, late = (
        dt.datetime(1900, 1, 1, tzinfo=dt.UTC),
        dt.datetime(2200, 1, 1, tzinfo=dt.UTC),
    )
    expected = outcome(lambda: NavFile.from_bytes(data))
    assert outcome(lambda: NavFile.window_from_bytes(data, early, late)) == expected
    assert outcome(lambda: NavFile.open_window(path, early, late)) == expected  # the file mapped


# ---- Fleets and the command line --------------------------------------------------------


@pytest.fixture(scope="module")
def hours(tmp_path_factory: pytest.TempPathFactory) -> list[str]:
    """Four files, each an hour of fixes a minute apart, a day apart; the third's
    positions run east across the box of the tests."""
    root = tmp_path_factory.mktemp("hours")
    files = []
    for k in range(4):
        builder = NavFileBuilder()
        for i in range(60):
            builder.add(
                NavFix(
                    45.0,
                    7.0 + i * 0.01,
                    gps_time=T0 + dt.timedelta(days=k, minutes=i),
                    speed_mps=float(k),
                )
            )
        path = root / f"h{k}.nvl"
        builder.finish().write_to_file(path)
        files.append(str(path))
    return files


def test_a_dataset_window_reads_each_files_rows_of_that_time(hours: list[str]) -> None:
    from navolith_sdk.dataset import Dataset

    start, end = (
        T0 + dt.timedelta(days=2, minutes=10),
        T0 + dt.timedelta(days=2, minutes=25),
    )
    whole = pa.RecordBatchReader.from_stream(Dataset(hours)).read_all()
    part = Dataset(hours, start=start, end=end)
    table = pa.RecordBatchReader.from_stream(part).read_all()
    assert table.equals(cut(whole, whole["gps_time"], start, end))
    assert table.num_rows == 15 and set(table["file"].to_pylist()) == {hours[2]}
    stats = part.stats
    assert stats["files_read"] == 4 and stats["files_outside_window"] == 3
    # Each file of one chunk: the three outside cost that chunk of their time column, the
    # one inside its time and the columns of the table.
    assert stats["chunks_inflated"] == 3 + len(whole.schema) - 1
    box = Dataset(hours, columns=["lon"], bbox=(7.1, 44.0, 7.2, 46.0), start=start, end=end)
    lons = pa.RecordBatchReader.from_stream(box).read_all()["lon"].to_pylist()
    assert lons == [pytest.approx(7.0 + i * 0.01) for i in range(10, 21)]


def test_to_dask_takes_the_window(hours: list[str]) -> None:
    from navolith_sdk.dataset import to_dask

    start, end = T0 + dt.timedelta(days=1, minutes=30), T0 + dt.timedelta(days=3, minutes=5)
    frame = to_dask(hours, columns=["speed_mps"], start=start, end=end).compute()
    assert sorted(frame["speed_mps"].tolist()) == [1.0] * 30 + [2.0] * 60 + [3.0] * 5


def test_cut_and_export_take_a_window(hours: list[str], tmp_path: pathlib.Path) -> None:
    from navolith_sdk.cli import main

    out = tmp_path / "cut.nvl"
    assert (
        main(
            [
                "cut",
                hours[1],
                "--from",
                "2025-06-02T06:05:00Z",
                "--to",
                "2025-06-02T06:07:00+00:00",
                "-o",
                str(out),
            ]
        )
        == 0
    )
    times = [p.gps_time for p in NavFile.open(out).points]
    assert times == [T0 + dt.timedelta(days=1, minutes=m) for m in (5, 6)]
    csv = tmp_path / "part.csv"
    assert (
        main(
            [
                "export",
                hours[1],
                "--to",
                "csv",
                "--from",
                "2025-06-02T06:50:00Z",
                "-o",
                str(csv),
            ]
        )
        == 0
    )
    assert len(csv.read_text().splitlines()) == 1 + 10
    with pytest.raises(SystemExit):
        main(["cut", hours[1], "--from", "2025-06-02T06:05:00", "-o", str(out)])  # no UTC offset


# ---- Boxes ------------------------------------------------------------------------------

CHUNK = 8192
WANDER_POINTS = 6 * CHUNK


def satellites_every(rows: int, every: int) -> pa.Array:
    """One satellite on every `every`-th row."""
    sat = pa.struct([("constellation", pa.string()), ("prn", pa.uint32()), ("in_fix", pa.bool_())])
    return pa.array(
        [
            [{"constellation": "gps", "prn": 1 + i % 30, "in_fix": True}] if i % every == 0 else None
            for i in range(rows)
        ],
        pa.list_(sat),
    )


@pytest.fixture(scope="module")
def wander(tmp_path_factory: pytest.TempPathFactory) -> list[str]:
    """A track of six chunks looping round (7.0, 45.0) many times, with rows without a
    latitude or a longitude and a satellite on every third; a short track far east; a
    track of six chunks, a satellite on each point, that is inside the box (7.0, 45.0,
    7.1, 45.1) in its second and fifth chunks only, east of it elsewhere."""
    root = tmp_path_factory.mktemp("boxes")
    i = np.arange(WANDER_POINTS, dtype=np.int64)
    t0_us = int(T0.timestamp()) * 1_000_000
    lat = 45.0 + 0.1 * np.sin(i * 2 * np.pi / 7000)
    lon = 7.0 + 0.1 * np.cos(i * 2 * np.pi / 11000)
    lat[::97] = np.nan
    lon[::89] = np.nan
    chunk = i // CHUNK
    returns = np.where((chunk == 1) | (chunk == 4), 7.05, 7.5)
    tracks = {
        "loops": (t0_us + i * 100_000, lat, lon, 3),
        "east": (t0_us + i[:300] * 1_000_000, np.full(300, 45.0), np.full(300, 9.0), 3),
        "returns": (t0_us + i * 100_000, np.full(WANDER_POINTS, 45.05), returns, 1),
    }
    files = []
    for name, (times, lats, lons, every) in tracks.items():
        builder = NavFileBuilder()
        builder.add_fixes(
            {
                "gps_time": times,
                "lat": lats,
                "lon": lons,
                "speed_mps": np.arange(len(times), dtype=np.float64) % 30,
                "satellites": satellites_every(len(times), every),
            }
        )
        path = root / f"{name}.nvl"
        builder.finish().write_to_file(path)
        files.append(str(path))
    return files


def filtered(table: pa.Table, box: tuple[float, float, float, float]) -> pa.Table:
    """The rows of `table` inside `box`, borders included (NaN is never inside)."""
    min_lon, min_lat, max_lon, max_lat = box
    lon, lat = table["lon"], table["lat"]
    keep = pc.and_(
        pc.and_(pc.greater_equal(lon, min_lon), pc.less_equal(lon, max_lon)),
        pc.and_(pc.greater_equal(lat, min_lat), pc.less_equal(lat, max_lat)),
    )
    return table.filter(keep)


def read_all(dataset: Any) -> pa.Table:
    return pa.RecordBatchReader.from_stream(dataset).read_all()


def check_box(
    files: list[str],
    box: tuple[float, float, float, float],
    start: dt.datetime | None,
    end: dt.datetime | None,
    table: str = "points",
) -> pa.Table:
    from navolith_sdk.dataset import Dataset

    whole = read_all(Dataset(files, table=table, start=start, end=end))  # type: ignore[arg-type]
    part = read_all(Dataset(files, table=table, start=start, end=end, bbox=box))  # type: ignore[arg-type]
    assert part.equals(filtered(whole, box))
    return part


coordinates = st.floats(min_value=-0.15, max_value=0.15)
instants = st.none() | st.integers(min_value=-100, max_value=WANDER_POINTS + 100).map(lambda k: T0 + k * STEP)


@settings(max_examples=30, deadline=None)
@given(lons=st.tuples(coordinates, coordinates), lats=st.tuples(coordinates, coordinates), a=instants, b=instants)
def test_a_box_gives_the_rows_a_whole_read_filtered_gives(
    wander: list[str], lons: tuple[float, float], lats: tuple[float, float], a: Any, b: Any
) -> None:
    # The bounds as drawn: some boxes are empty (a minimum past its maximum).
    check_box(wander, (7.0 + lons[0], 45.0 + lats[0], 7.0 + lons[1], 45.0 + lats[1]), a, b)


NAN = float("nan")


@pytest.mark.parametrize(
    ("box", "rows"),
    [
        ((-180.0, -90.0, 180.0, 90.0), None),  # everything with a position
        ((7.1, 45.1, 6.9, 44.9), 0),  # empty: minima past the maxima
        ((0.0, 0.0, 1.0, 1.0), 0),  # no row inside
        ((NAN, NAN, NAN, NAN), 0),  # NaN bounds hold nothing
        ((7.09, 44.9, 7.2, 45.2), None),  # scattered over many chunks of the loops
        ((9.0, 45.0, 9.0, 45.0), 300),  # one place, on every border
    ],
)
def test_edge_boxes(wander: list[str], box: tuple[float, float, float, float], rows: int | None) -> None:
    part = check_box(wander, box, None, None)
    if rows is not None:
        assert part.num_rows == rows
    assert not pc.any(pc.or_(pc.is_nan(part["lat"]), pc.is_nan(part["lon"]))).as_py()  # never inside


def test_a_box_filters_markers_as_the_whole_read(tmp_path: pathlib.Path, whole: NavFile) -> None:
    path = tmp_path / "track.nvl"
    whole.write_to_file(path)
    box = (6.9, 45.0, 7.1, 45.1)
    check_box([str(path)], box, None, None, table="markers")
    check_box([str(path)], box, T0 + 5000 * STEP, None, table="event_markers")
    check_box([str(path)], box, T0 + 5000 * STEP, T0 + 9000 * STEP)


def test_a_small_box_inflates_the_chunks_holding_its_points(wander: list[str]) -> None:
    from navolith_sdk.dataset import Dataset

    returns = wander[2]
    box = (7.0, 45.0, 7.1, 45.1)
    unboxed, boxed = Dataset([returns]), Dataset([returns], bbox=box)
    table = read_all(boxed)
    read_all(unboxed)
    assert table.num_rows == 2 * CHUNK and set(table["lon"].to_pylist()) == {7.05}
    # The positions are read whole to find the box's points, every other column in the
    # two chunks of six holding them.
    assert boxed.stats["chunks_inflated"] < unboxed.stats["chunks_inflated"] / 2
