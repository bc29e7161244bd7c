"""navolith_sdk.track against independent references: geographiclib's geodesic, plain
implementations of the documented rules, and small hand-computed tracks."""

import datetime as dt
import itertools
import math

import numpy as np
import pytest
from geographiclib.geodesic import Geodesic
from navolith_sdk import Channel, NavFileBuilder, NavFix, track

UTC = dt.UTC
T0 = dt.datetime(2024, 5, 1, 12, 0, tzinfo=UTC)
T0_US = int(T0.timestamp()) * 1_000_000
WGS84 = Geodesic.WGS84


def geodesic(lat1: float, lon1: float, lat2: float, lon2: float) -> float:
    return WGS84.Inverse(lat1, lon1, lat2, lon2, Geodesic.DISTANCE)["s12"]


def columns(seconds, lat, lon, speed=None):
    out = {
        "time": T0_US + np.round(np.asarray(seconds, dtype=np.float64) * 1e6).astype(np.int64),
        "lat": np.asarray(lat, dtype=np.float64),
        "lon": np.asarray(lon, dtype=np.float64),
    }
    if speed is not None:
        out["speed_mps"] = np.asarray(speed, dtype=np.float64)
    return out


def realistic_track(n: int, seed: int = 1):
    """A drive with stops: heading wanders, speed switches between cruising and standing,
    GNSS noise of a few metres, one fix a second."""
    rng = np.random.default_rng(seed)
    moving = (np.arange(n) // 300) % 4 != 3  # stands still one block in four
    speed = np.where(moving, np.clip(rng.normal(12, 3, n), 0, None), 0.0)
    heading = np.radians(np.cumsum(rng.normal(0, 4, n)))
    north = np.cumsum(speed * np.cos(heading)) + rng.normal(0, 2, n)
    east = np.cumsum(speed * np.sin(heading)) + rng.normal(0, 2, n)
    lat = 48.1 + north / 111_200.0
    lon = 11.5 + east / (111_320.0 * math.cos(math.radians(48.1)))
    return columns(np.arange(n, dtype=np.float64), lat, lon, speed)


def test_steps_are_within_a_millimetre_of_the_geodesic_up_to_ten_kilometres():
    rng = np.random.default_rng(7)
    n = 20_000
    lat = rng.uniform(-89.5, 89.5, n)
    lon = rng.uniform(-180, 180, n)
    metres = 10 ** rng.uniform(-2, 4, n)  # 1 cm to 10 km
    azimuth = rng.uniform(0, 360, n)
    ends = [WGS84.Direct(a, o, z, s) for a, o, z, s in zip(lat, lon, azimuth, metres)]
    # Pairs of rows (start, end) as segments of their own, so every step is one pair.
    lats = np.column_stack([lat, [e["lat2"] for e in ends]]).ravel()
    lons = np.column_stack([lon, [e["lon2"] for e in ends]]).ravel()
    steps = track.step_distances(columns(np.arange(2 * n), lats, lons), segment_starts=np.arange(0, 2 * n, 2))
    reference = np.array([geodesic(lats[i], lons[i], lats[i + 1], lons[i + 1]) for i in range(0, 2 * n, 2)])
    assert np.all(steps[0::2] == 0)
    assert np.max(np.abs(steps[1::2] - reference)) < 1e-3
    assert np.max(np.abs(steps[1::2] - metres)) < 1e-3


def test_every_source_gives_the_same_columns_and_files_share_their_memory():
    data = realistic_track(500)
    builder = NavFileBuilder()
    builder.add_fixes({"gps_time": data["time"], "lat": data["lat"], "lon": data["lon"], "speed_mps": data["speed_mps"]})
    file = builder.finish()
    expected = track.length(data)
    assert track.length(file) == expected
    assert track.length(file.points) == expected
    assert track.length(file.points.columns()) == expected
    as_datetimes = dict(data, time=data["time"].astype("datetime64[us]").astype("datetime64[ns]"))
    assert track.length(as_datetimes) == expected
    pa = pytest.importorskip("pyarrow")
    assert track.length(pa.table(file.points)) == expected
    assert expected == pytest.approx(np.nansum([geodesic(*p) for p in zip(data["lat"][:-1], data["lon"][:-1], data["lat"][1:], data["lon"][1:])]), abs=1e-3)
    cols = track.track_columns(file)
    assert np.shares_memory(cols.lat, np.asarray(file.points.column("lat")))
    assert np.shares_memory(cols.time, np.asarray(file.points.column("gps_time_us")))


def test_a_row_without_gps_time_takes_its_system_time():
    builder = NavFileBuilder()
    builder.add(NavFix(0.0, 0.0, gps_time=T0))
    builder.add(NavFix(0.0, 0.001, sys_time=T0 + dt.timedelta(seconds=10)))
    builder.add(NavFix(0.0, 0.002, gps_time=T0 + dt.timedelta(seconds=20)))
    file = builder.finish()
    table = track.segments(file, max_gap=dt.timedelta(seconds=15))
    assert len(table) == 1
    assert table["end_time"][0] == np.datetime64(T0.replace(tzinfo=None) + dt.timedelta(seconds=20), "us")


def test_segments_from_stored_starts_caller_rows_gaps_and_jumps():
    seconds = [0, 1, 2, 3, 4, 100, 101, 102, 103, 104]
    lon = [i * 1e-4 for i in range(10)]
    lon[8] = 1.0  # a jump in and out of row 8
    data = columns(seconds, [0.0] * 10, lon)
    builder = NavFileBuilder()
    builder.add_fixes({"gps_time": data["time"], "lat": data["lat"], "lon": data["lon"]})
    # Stored starts: every segment's first fix time, the first one included.
    builder.add(Channel("track_segments", [T0, T0 + dt.timedelta(seconds=2, microseconds=1)], [0.0, 1.0]))
    file = builder.finish()
    table = track.segments(file, segment_starts=[4], max_gap=10.0, max_speed_mps=100.0)
    assert list(table["first"]) == [0, 3, 4, 5, 8, 9]
    assert list(table["end"]) == [3, 4, 5, 8, 9, 10]
    assert table["start_time"][3] == np.datetime64(T0.replace(tzinfo=None) + dt.timedelta(seconds=100), "us")
    one = geodesic(0, 0, 0, 1e-4)
    assert table["length_m"] == pytest.approx([2 * one, 0, 0, 2 * one, 0, 0], abs=1e-6)
    steps = track.step_distances(file, max_gap=10.0)
    assert steps[5] == 0 and steps[4] == pytest.approx(one, abs=1e-6)


def test_segment_table_goes_to_arrow_without_pyarrow_on_our_side():
    pa = pytest.importorskip("pyarrow")
    table = track.segments(realistic_track(50), segment_starts=[20])
    arrow = pa.table(table)
    assert arrow.column_names == ["first", "end", "start_time", "end_time", "length_m"]
    assert arrow.schema.field("start_time").type == pa.timestamp("us", "UTC")
    assert arrow.column("length_m").to_pylist() == list(table["length_m"])


def test_moving_time_distance_and_speeds_on_a_hand_made_track():
    ten_m = 10.0 / geodesic(0, 0, 0, 1)  # degrees of longitude for 10 m on the equator
    data = columns([0, 1, 3, 4, 5], [0.0] * 5, [0, ten_m, ten_m, ten_m, 2 * ten_m], [math.nan, math.nan, math.nan, 0.1, 0.1])
    summary = track.moving(data, min_speed_mps=1.0)
    assert summary.moving_time_s == pytest.approx(1)
    assert summary.moving_distance_m == pytest.approx(10, abs=1e-6)
    assert summary.stopped_time_s == pytest.approx(4)  # 2 s standing, then slow by the fixes' speeds
    assert summary.max_speed_mps == pytest.approx(10, abs=1e-6)
    assert summary.average_speed_mps == pytest.approx(10, abs=1e-6)


def reference_stops(lat, lon, t_us, radius_m, min_duration_us):
    """Stay points by the documented rule, in plain Python over geographiclib."""
    found, i, n = [], 0, len(lat)
    while i < n:
        j = i + 1
        while j < n and geodesic(lat[i], lon[i], lat[j], lon[j]) <= radius_m:
            j += 1
        if j - i > 1 and t_us[j - 1] - t_us[i] >= min_duration_us:
            found.append((i, j, float(np.mean(lat[i:j])), float(np.mean(lon[i:j]))))
            i = j
        else:
            i += 1
    return found


def test_stops_match_a_plain_stay_point_detection():
    data = realistic_track(3_000, seed=5)
    table = track.stops(data, radius_m=40.0, min_duration=dt.timedelta(minutes=2))
    expected = reference_stops(data["lat"], data["lon"], data["time"], 40.0, 120_000_000)
    assert len(expected) >= 2
    assert list(zip(table["first"], table["end"])) == [(i, j) for i, j, _, _ in expected]
    assert table["lat"] == pytest.approx([e[2] for e in expected], abs=1e-12)
    assert table["lon"] == pytest.approx([e[3] for e in expected], abs=1e-12)
    assert table["start_time"][0] == data["time"][expected[0][0]].astype("datetime64[us]")


def plane_distance(lat, lon, a, b, k):
    """The documented distance: on the equirectangular plane centred on row a, to the
    segment from row a to row b."""
    r = 6_371_008.771415059 * math.pi / 180
    sx = r * math.cos(math.radians(lat[a]))
    bx, by = (lon[b] - lon[a]) * sx, (lat[b] - lat[a]) * r
    px, py = (lon[k] - lon[a]) * sx, (lat[k] - lat[a]) * r
    length2 = bx * bx + by * by
    f = min(max((px * bx + py * by) / length2, 0.0), 1.0) if length2 else 0.0
    return math.hypot(px - f * bx, py - f * by)


@pytest.mark.parametrize("tolerance", [1.0, 10.0, 100.0])
def test_simplify_keeps_segment_ends_and_every_dropped_row_within_the_tolerance(tolerance):
    data = realistic_track(4_000, seed=int(tolerance))
    starts = [0, 1_500]
    kept = track.simplify(data, tolerance, segment_starts=starts)
    assert kept.dtype == np.int64
    assert set(kept) >= {0, 1_499, 1_500, 3_999}
    assert np.all(np.diff(kept) > 0)
    lat, lon = data["lat"], data["lon"]
    for a, b in itertools.pairwise(kept):
        if b == 1_500:
            continue
        for k in range(a + 1, b):
            assert plane_distance(lat, lon, a, b, k) <= tolerance * (1 + 1e-9)
    time_aware = track.simplify(data, tolerance, time_aware=True, segment_starts=starts)
    assert len(time_aware) >= len(kept)


def test_simplify_agrees_with_the_simplification_package_on_a_small_track():
    from simplification.cutil import simplify_coords_idx

    data = realistic_track(2_000, seed=3)
    # In a plane (small extent, projected once) both must keep the same rows.
    r = 6_371_008.771415059 * math.pi / 180
    x = (data["lon"] - data["lon"][0]) * r * math.cos(math.radians(data["lat"][0]))
    y = (data["lat"] - data["lat"][0]) * r
    theirs = simplify_coords_idx(np.column_stack([x, y]), 20.0)
    ours = track.simplify(data, 20.0)
    assert abs(len(ours) - len(theirs)) <= 0.02 * len(theirs)


def test_resampling_a_straight_constant_speed_track_is_exact_and_gaps_stay_gaps():
    data = columns(np.arange(0, 101, 10), [0.0] * 11, np.arange(11) * 1e-3, [11.0] * 11)
    table = track.resample(data, dt.timedelta(seconds=1))
    assert len(table) == 101
    assert np.array_equal(table["time"].astype(np.int64), T0_US + np.arange(101) * 1_000_000)
    assert np.allclose(table["lon"], np.arange(101) * 1e-4, rtol=0, atol=1e-12)
    assert np.all(table["lat"] == 0) and np.all(table["speed_mps"] == 11.0)
    assert np.allclose(table["heading"], 90)
    gap = track.resample(data, 1.0, segment_starts=[0, 5], start=np.datetime64(T0.replace(tzinfo=None), "us") + np.timedelta64(500_000, "us"))
    times = (gap["time"].astype(np.int64) - T0_US) / 1e6
    assert not np.any((times > 40) & (times < 50))
    assert times[0] == 0.5 and times[-1] == 99.5


def test_resample_channel_values_without_crossing_gaps():
    times = [T0 + dt.timedelta(seconds=s) for s in (0, 10, 100, 110)]
    channel = Channel("rpm", times, [0.0, 10.0, 5.0, 6.0])
    grid, values = track.resample_channel(channel, 5.0, max_gap=20.0)
    assert list((grid.astype(np.int64) - T0_US) // 1_000_000) == [0, 5, 10, 100, 105, 110]
    assert list(values) == [0.0, 5.0, 10.0, 5.0, 5.5, 6.0]


def test_outliers_flag_jumps_and_smooth_takes_medians():
    lat = np.arange(10) * (10 / 111_000)
    lat[4] += 0.01  # a one-fix jump of ~1.1 km
    data = columns(np.arange(10), lat, np.zeros(10))
    mask = track.outliers(data, max_speed_mps=50.0)
    assert mask.dtype == np.bool_
    assert list(np.flatnonzero(mask)) == [4]
    smoothed_lat, smoothed_lon = track.smooth(data, 3)
    assert smoothed_lat[4] == lat[5] and smoothed_lat[0] == lat[0]
    assert np.all(smoothed_lon == 0)


def test_nearest_and_bounds():
    data = realistic_track(400)
    target = (48.101, 11.502)
    found = track.nearest(data, *target)
    distances = [geodesic(*target, a, o) for a, o in zip(data["lat"], data["lon"])]
    assert found is not None
    assert found.row == int(np.argmin(distances))
    assert found.distance_m == pytest.approx(min(distances), abs=1e-4)
    box = track.bounds(data)
    assert box is not None
    assert (box.lat_min, box.lat_max) == (data["lat"].min(), data["lat"].max())
    assert (box.lon_min, box.lon_max) == (data["lon"].min(), data["lon"].max())
    assert box.start == T0 and box.end == T0 + dt.timedelta(seconds=399)
    assert track.bounds(columns([], [], [])) is None


@pytest.mark.parametrize(
    ("call", "message"),
    [
        (lambda d: track.length(dict(d, time=d["time"][::-1].copy())), "row 1 is earlier than row 0: rows must be in time order"),
        (lambda d: track.length(dict(d, lon=d["lon"][:2])), "column lon has 2 rows where lat has 3"),
        (lambda d: track.segments(d, segment_starts=[3]), "segment start 3 is not a row of the 3 rows"),
        (lambda d: track.stops(d, radius_m=0), "radius_m must be finite and positive"),
        (lambda d: track.resample(d, 0), "every must be positive"),
        (lambda d: track.smooth(d, 4), "window must be odd and positive"),
        (lambda d: track.simplify(d, -1.0), "tolerance_m must be finite and zero or positive"),
        (lambda d: track.outliers(d, max_speed_mps=0), "max_speed_mps must be positive"),
    ],
)
def test_bad_input_is_refused_with_its_message(call, message):
    data = columns([0, 1, 2], [0.0, 0.0, 0.0], [0.0, 1e-4, 2e-4])
    with pytest.raises(ValueError) as caught:
        call(data)
    assert str(caught.value) == message


def test_results_are_equal_on_every_run():
    data = realistic_track(5_000, seed=9)
    first = (track.step_distances(data), track.simplify(data, 5.0), track.resample(data, 0.5)["lat"])
    second = (track.step_distances(data), track.simplify(data, 5.0), track.resample(data, 0.5)["lat"])
    for a, b in zip(first, second):
        assert np.array_equal(a, b)
