"""Track analysis against its references: speed, accuracy and memory.

A synthetic drive of 10,000,000 fixes a second apart (cruising with GNSS noise, standing
still one block in four, a gap of ten minutes every 100,000 fixes) is made once. Then,
each the best of three runs, in one process:

- ``track.step_distances`` against a numpy-vectorised haversine over the same columns,
  and its largest difference from geographiclib's geodesic over the first 100,000 steps;
- ``track.simplify`` (Douglas-Peucker, 10 m) against the ``simplification`` package's
  compiled RDP over the same points projected to a plane outside the timing, and per
  point against gpxpy's ``simplify`` on 100,000 fixes; every dropped point is checked to
  lie within the tolerance of the simplified line (100,000 fixes);
- ``track.stops`` against a plain Python stay-point detection of the documented rule on
  100,000 fixes (the same stops, and the speed ratio);
- ``track.resample`` to a one-second grid against ``numpy.interp`` of lat and lon to
  the same grid;
- the peak memory each call adds, against the bytes of its input columns;
- that a second run gives equal results;
- ``navolith plot`` of an 864,000-fix file (one fix every 0.1 s for a day), its time and
  peak memory in a fresh process, beside a process that only imports what it imports.

Prints each figure beside its reference and goal. Run it twice for a range:
``.venv/bin/python bench/analysis_bench.py``.
"""

from __future__ import annotations

import datetime as dt
import itertools
import math
import os
import sys
import time
from collections.abc import Callable
from typing import Any

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from navolith_sdk import track
from read_columns_bench import high_water_kib, reset_high_water, resident_kib

N = 10_000_000
PEERS = 100_000
RUNS = 3
T0_US = 1_714_550_400_000_000
RADIUS = 6_371_008.771415059


def synthetic_track(n: int, seed: int = 1) -> dict[str, np.ndarray[Any, Any]]:
    rng = np.random.default_rng(seed)
    moving = (np.arange(n) // 600) % 4 != 3
    speed = np.where(moving, np.clip(rng.normal(12, 3, n), 0, None), 0.0)
    heading = np.radians(np.cumsum(rng.normal(0, 3, n)))
    north = np.cumsum(speed * np.cos(heading)) + rng.normal(0, 1.5, n)
    east = np.cumsum(speed * np.sin(heading)) + rng.normal(0, 1.5, n)
    seconds = np.arange(n, dtype=np.int64) + (np.arange(n) // 100_000) * 600
    return {
        "time": T0_US + seconds * 1_000_000,
        "lat": 48.1 + (north % 400_000) / 111_200.0,  # folded back into a 400 km square
        "lon": 11.5 + (east % 400_000) / 74_300.0,
        "speed_mps": speed,
    }


def best_seconds(run: Callable[[], object]) -> float:
    timings = []
    for _ in range(RUNS):
        begin = time.perf_counter()
        run()
        timings.append(time.perf_counter() - begin)
    return min(timings)


def added_peak_bytes(run: Callable[[], object]) -> int | None:
    """The memory one call adds at its peak (None where the high-water mark cannot be reset)."""
    if not reset_high_water():
        return None
    before = resident_kib()
    result = run()
    peak = high_water_kib()
    del result
    return (peak - before) * 1024


def haversine(lat: np.ndarray[Any, Any], lon: np.ndarray[Any, Any]) -> np.ndarray[Any, Any]:
    phi, lam = np.radians(lat), np.radians(lon)
    a = np.sin(np.diff(phi) / 2) ** 2 + np.cos(phi[:-1]) * np.cos(phi[1:]) * np.sin(np.diff(lam) / 2) ** 2
    return 2 * RADIUS * np.arcsin(np.sqrt(a))


def plane_distance(lat: Any, lon: Any, a: int, b: int, k: int) -> float:
    r = RADIUS * math.pi / 180
    sx = r * math.cos(math.radians(lat[a]))
    bx, by = (lon[b] - lon[a]) * sx, (lat[b] - lat[a]) * r
    px, py = (lon[k] - lon[a]) * sx, (lat[k] - lat[a]) * r
    length2 = bx * bx + by * by
    f = min(max((px * bx + py * by) / length2, 0.0), 1.0) if length2 else 0.0
    return math.hypot(px - f * bx, py - f * by)


def python_distance(lat1: float, lon1: float, lat2: float, lon2: float) -> float:
    """The core's distance for steps up to 10 km, in plain Python: the chord through the
    ellipsoid lengthened by the arc's curvature."""
    a, f = 6378137.0, 1 / 298.257223563
    e2 = f * (2 - f)

    def point(lat: float, lon: float) -> tuple[float, float, float]:
        p, l_ = math.radians(lat), math.radians(lon)
        n = a / math.sqrt(1 - e2 * math.sin(p) ** 2)
        return n * math.cos(p) * math.cos(l_), n * math.cos(p) * math.sin(l_), n * (1 - e2) * math.sin(p)

    c = math.dist(point(lat1, lon1), point(lat2, lon2))
    return c + c**3 / (24 * RADIUS * RADIUS)


def python_stops(lat: Any, lon: Any, t: Any, radius: float, min_us: int) -> list[tuple[int, int]]:
    found, i, n = [], 0, len(lat)
    while i < n:
        j = i + 1
        while j < n and python_distance(lat[i], lon[i], lat[j], lon[j]) <= radius:
            j += 1
        if j - i > 1 and t[j - 1] - t[i] >= min_us:
            found.append((i, j))
            i = j
        else:
            i += 1
    return found


def row(label: str, ours: str, reference: str, goal: str) -> None:
    print(f"  {label:<34} {ours:>16}   {reference:<40} {goal}")


def main() -> None:
    from geographiclib.geodesic import Geodesic
    from simplification.cutil import simplify_coords_idx

    began = time.perf_counter()
    data = synthetic_track(N)
    columns = track.track_columns(data)
    input_bytes = sum(a.nbytes for a in (data["time"], data["lat"], data["lon"]))
    print(f"{N:,} fixes made in {time.perf_counter() - began:.1f} s; {input_bytes / 2**20:.0f} MiB of time, lat, lon")
    row("", "ours", "reference", "goal")

    # Distances.
    ours = best_seconds(lambda: track.step_distances(columns))
    theirs = best_seconds(lambda: haversine(data["lat"], data["lon"]))
    row("step_distances", f"{ours:.3f} s", f"numpy haversine {theirs:.3f} s", f"{ours / theirs:.2f} x (<= 1.0)")
    lat, lon = data["lat"][: PEERS + 1], data["lon"][: PEERS + 1]
    steps = track.step_distances({"time": data["time"][: PEERS + 1], "lat": lat, "lon": lon})[1:]
    wgs84 = Geodesic.WGS84
    reference = np.array([wgs84.Inverse(lat[i], lon[i], lat[i + 1], lon[i + 1], Geodesic.DISTANCE)["s12"] for i in range(PEERS)])
    error = float(np.max(np.abs(steps - reference)))
    row("  largest error vs geographiclib", f"{error * 1000:.4f} mm", f"over {PEERS:,} steps", "< 1 mm")

    # Simplification.
    tolerance = 10.0
    ours = best_seconds(lambda: track.simplify(columns, tolerance))
    x = (data["lon"] - 11.5) * RADIUS * math.pi / 180 * math.cos(math.radians(48.1))
    y = (data["lat"] - 48.1) * RADIUS * math.pi / 180
    projected = np.column_stack([x, y])
    theirs = best_seconds(lambda: simplify_coords_idx(projected, tolerance))
    row("simplify (10 m)", f"{ours:.3f} s", f"simplification RDP {theirs:.3f} s", f"{ours / theirs:.2f} x (<= 1.0)")
    small = {k: v[:PEERS] for k, v in data.items()}
    ours_small = best_seconds(lambda: track.simplify(small, tolerance))
    import gpxpy.gpx

    segment = gpxpy.gpx.GPXTrackSegment(
        [gpxpy.gpx.GPXTrackPoint(a, o) for a, o in zip(small["lat"].tolist(), small["lon"].tolist())]
    )
    begin = time.perf_counter()
    segment.simplify(tolerance)
    gpx_seconds = time.perf_counter() - begin
    per_ours, per_gpx = ours_small / PEERS * 1e6, gpx_seconds / PEERS * 1e6
    row("  per point", f"{per_ours:.4f} us", f"gpxpy simplify {per_gpx:.3f} us", f"{per_gpx / per_ours:,.0f} x faster (>= 100)")
    kept = track.simplify(small, tolerance)
    worst = max(
        (plane_distance(small["lat"], small["lon"], int(a), int(b), k) for a, b in itertools.pairwise(kept) for k in range(a + 1, b)),
        default=0.0,
    )
    row("  farthest dropped point", f"{worst:.3f} m", f"tolerance {tolerance} m, {len(kept):,} kept", "<= tolerance")

    # Stops.
    stop_args = {"radius_m": 50.0, "min_duration": dt.timedelta(minutes=2)}
    ours_small = best_seconds(lambda: track.stops(small, **stop_args))
    table = track.stops(small, **stop_args)
    lat_l, lon_l, t_l = small["lat"].tolist(), small["lon"].tolist(), small["time"].tolist()
    begin = time.perf_counter()
    expected = python_stops(lat_l, lon_l, t_l, 50.0, 120_000_000)
    python_seconds = time.perf_counter() - begin
    same = list(zip(table["first"].tolist(), table["end"].tolist())) == expected
    row("stops (100,000 fixes)", f"{ours_small * 1000:.1f} ms", f"plain Python {python_seconds:.2f} s", f"{python_seconds / ours_small:,.0f} x faster (>= 100)")
    row("  same stops as the reference", f"{len(expected)} stops", "", "yes" if same else "NO")
    ours = best_seconds(lambda: track.stops(columns, **stop_args))
    row("stops (10,000,000 fixes)", f"{ours:.3f} s", "", "")

    # Resampling.
    every = dt.timedelta(seconds=1)
    # numpy interpolates lat and lon alone: the position-only resampling is its match.
    ours = best_seconds(lambda: track.resample(columns, every, motion=False, max_gap=dt.timedelta(seconds=60)))
    grid = np.arange(data["time"][0], data["time"][-1] + 1, 1_000_000)
    theirs = best_seconds(lambda: (np.interp(grid, data["time"], data["lat"]), np.interp(grid, data["time"], data["lon"])))
    row("resample (1 s, positions)", f"{ours:.3f} s", f"numpy interp lat, lon {theirs:.3f} s", f"{ours / theirs:.2f} x (<= 1.0)")
    with_motion = best_seconds(lambda: track.resample(columns, every, max_gap=dt.timedelta(seconds=60)))
    row("  with speed and heading", f"{with_motion:.3f} s", "", "")

    # Memory.
    for name, call in (
        ("step_distances", lambda: track.step_distances(columns)),
        ("simplify", lambda: track.simplify(columns, tolerance)),
        ("stops", lambda: track.stops(columns, **stop_args)),
        ("resample (positions)", lambda: track.resample(columns, every, motion=False, max_gap=dt.timedelta(seconds=60))),
        ("outliers", lambda: track.outliers(columns, max_speed_mps=70.0)),
        ("smooth", lambda: track.smooth(columns, 5)),
    ):
        added = added_peak_bytes(call)
        text = "n/a" if added is None else f"{added / input_bytes:.2f} x"
        row(f"peak memory {name}", text, f"of {input_bytes / 2**20:.0f} MiB input", "<= 1.5 x")

    plot_figures()

    first = (track.step_distances(small), track.simplify(small, tolerance), track.resample(small, every)["lat"])
    second = (track.step_distances(small), track.simplify(small, tolerance), track.resample(small, every)["lat"])
    equal = all(np.array_equal(a, b) for a, b in zip(first, second))
    row("equal results on a second run", "yes" if equal else "NO", "", "yes")


def timed_process(arguments: list[str]) -> tuple[float, float]:
    """Seconds and peak resident MiB of a fresh process."""
    import subprocess

    begin = time.perf_counter()
    pid = subprocess.Popen(arguments).pid
    _, _, usage = os.wait4(pid, 0)
    return time.perf_counter() - begin, usage.ru_maxrss / 1024


def plot_figures() -> None:
    import tempfile

    from navolith_sdk import NavFileBuilder

    n = 864_000
    data = synthetic_track(n, seed=2)
    builder = NavFileBuilder()
    builder.add_fixes({"gps_time": T0_US + np.arange(n) * 100_000, "lat": data["lat"], "lon": data["lon"],
                       "speed_mps": data["speed_mps"]})
    with tempfile.TemporaryDirectory() as folder:
        path = os.path.join(folder, "day.nvl")
        builder.finish().write_to_file(path)
        navolith = os.path.join(os.path.dirname(sys.executable), "navolith")
        seconds, mib = timed_process([navolith, "plot", path, "-o", os.path.join(folder, "day.png")])
        imports = "import matplotlib; matplotlib.use('Agg'); import matplotlib.figure, navolith_sdk.cli.plot"
        base_seconds, base_mib = timed_process([sys.executable, "-c", imports])
    row("plot 864,000 fixes", f"{seconds:.2f} s {mib:.0f} MiB", f"imports alone {base_seconds:.2f} s {base_mib:.0f} MiB",
        "< 1 s, < 100 MB (before: 8.7 s, 764 MB)")
    row("  beyond the imports", f"{seconds - base_seconds:.2f} s {mib - base_mib:.0f} MiB", "", "")


if __name__ == "__main__":
    main()
