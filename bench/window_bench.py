"""Reading part of a file: a time window against Parquet, a whole read, and fleets.

- one day at 10 Hz (864,000 fixes, a report of eight satellites every fifth fix, a 10 Hz
  channel) is written once as ``.nvl`` and as Parquet (zstd, 65,536-row row groups, a
  page index; the points table as ``pa.table(f.points)`` gives it and the channel's
  samples). One minute of it through ``NavFile.open_window`` against
  ``pyarrow.parquet.read_table`` of the same minute with a filter (goal: <= 1.0 x), and
  against ``NavFile.open`` of the whole file (goal: <= 1/20); the chunks the minute
  inflated beyond the search of the time column (goal: <= 2 per dataset); the peak memory
  of the minute against a whole read (goal: <= 1/20), each in a fresh interpreter;
- a fleet's month (1,000 files of one day each, 8,640 fixes a file, 30 vehicles a day):
  a one-hour window that meets 30 files through ``Dataset(start=, end=)`` and DuckDB,
  against the same query without the window (goal: <= 1/10), and what
  ``Dataset.stats`` says was inflated (goal: nothing beyond the first and last time
  chunks of the 970 other files); a ``bbox`` holding about 1% of the month's rows (a
  square round a place one vehicle passes), its time and chunks inflated against the same
  query without it; the same for a box holding 1% of the day's rows;
- small files: 10,000 files of 100 fixes each through ``Dataset`` against the same
  1,000,000 rows in one file (goal: <= 10 x), with two columns chosen and with all.

Prints the median of each and the ratios. Run: ``.venv/bin/python bench/window_bench.py
[--skip-fleet] [--skip-small]``.
"""

from __future__ import annotations

import datetime as dt
import functools
import os
import pathlib
import statistics
import subprocess
import sys
import tempfile
import time
from collections.abc import Callable
from typing import Any

import duckdb
import numpy as np
import pyarrow as pa
import pyarrow.parquet as pq
from navolith_sdk import Channel, NavFile, NavFileBuilder, Unit
from navolith_sdk.dataset import Dataset

DAY_POINTS = 864_000
RUNS = 7
T0 = dt.datetime(2025, 6, 1, tzinfo=dt.UTC)
T0_US = int(T0.timestamp()) * 1_000_000
MINUTE = (T0 + dt.timedelta(hours=13), T0 + dt.timedelta(hours=13, minutes=1))


def satellites_column(rows: int) -> pa.Array:
    """Eight satellites on every fifth row, none on the others."""
    sat = pa.struct(
        [
            ("constellation", pa.string()),
            ("prn", pa.uint32()),
            ("in_fix", pa.bool_()),
            ("snr", pa.float32()),
        ]
    )
    one = [{"constellation": "gps", "prn": p, "in_fix": p < 5, "snr": 40.0} for p in range(1, 9)]
    return pa.array([one if i % 5 == 0 else None for i in range(rows)], pa.list_(sat))


def build_day() -> NavFile:
    i = np.arange(DAY_POINTS, dtype=np.int64)
    rng = np.random.default_rng(3)
    builder = NavFileBuilder().with_title("one day at 10 Hz")
    builder.add_fixes(
        {
            "gps_time": T0_US + i * 100_000,
            "lat": 45.0 + np.cumsum(rng.normal(0, 1e-6, DAY_POINTS)),
            "lon": 7.0 + np.cumsum(rng.normal(0, 1e-6, DAY_POINTS)),
            "heading": rng.uniform(0, 360, DAY_POINTS),
            "speed_mps": rng.uniform(0, 30, DAY_POINTS),
            "eph_m": np.full(DAY_POINTS, 2.5),
            "satellites": satellites_column(DAY_POINTS),
        }
    )
    times = [T0 + dt.timedelta(microseconds=int(k) * 100_000 + 50_000) for k in range(DAY_POINTS)]
    builder.add(Channel("wheel", times, rng.uniform(0, 30, DAY_POINTS).tolist(), unit=Unit.M_PER_S))
    return builder.finish()


def median_seconds(run: Callable[[], Any], runs: int = RUNS) -> float:
    timings = []
    for _ in range(runs):
        began = time.perf_counter()
        run()
        timings.append(time.perf_counter() - began)
    return statistics.median(timings)


# ---- One day ------------------------------------------------------------------------------


def read_minute_nvl(path: str) -> NavFile:
    return NavFile.open_window(path, *MINUTE)


def read_minute_parquet(points: str, channel: str) -> tuple[pa.Table, pa.Table]:
    start, end = (pa.scalar(t, pa.timestamp("us", "UTC")) for t in MINUTE)
    return (
        pq.read_table(points, filters=[("gps_time", ">=", start), ("gps_time", "<", end)]),
        pq.read_table(channel, filters=[("time", ">=", start), ("time", "<", end)]),
    )


def peak_kib(kind: str, path: str) -> int:
    """The peak resident memory a read added, in a fresh interpreter (C++ included)."""
    out = subprocess.run(
        [sys.executable, __file__, "--peak", kind, path],
        check=True,
        capture_output=True,
        text=True,
    )
    return int(out.stdout.split()[0])


def measure_peak(kind: str, path: str) -> None:
    def status(field: str) -> int:
        with open("/proc/self/status") as f:
            return next(int(line.split()[1]) for line in f if line.startswith(field))

    NavFile.from_bytes(NavFileBuilder().finish().to_bytes())  # the library's own set-up, paid once
    image = pathlib.Path(path).read_bytes() if kind.endswith("bytes") else b""
    with open("/proc/self/clear_refs", "w") as refs:
        refs.write("5")  # resets the high-water mark to the present
    before = status("VmRSS:")
    if kind == "minute":
        result = read_minute_nvl(path)
    elif kind == "minute-bytes":
        result = NavFile.window_from_bytes(image, *MINUTE)
    elif kind == "whole":
        result = NavFile.open(path)
    else:
        result = NavFile.from_bytes(image)
    print(status("VmHWM:") - before, len(result.points))


def day_bench(root: pathlib.Path) -> None:
    began = time.perf_counter()
    day = build_day()
    nvl = str(root / "day.nvl")
    day.write_to_file(nvl)
    points_pq, channel_pq = str(root / "points.parquet"), str(root / "wheel.parquet")
    for table, target in (
        (pa.table(day.points), points_pq),
        (pa.table(day.channels[0]), channel_pq),
    ):
        pq.write_table(
            table,
            target,
            compression="zstd",
            row_group_size=65_536,
            write_page_index=True,
        )
    sizes = ", ".join(
        f"{os.path.basename(p)} {os.path.getsize(p) / 2**20:.1f} MiB" for p in (nvl, points_pq, channel_pq)
    )
    print(f"one day: {DAY_POINTS} fixes, written in {time.perf_counter() - began:.1f} s ({sizes})")
    del day

    minute = read_minute_nvl(nvl)
    points, samples = read_minute_parquet(points_pq, channel_pq)
    assert len(minute.points) == points.num_rows == 600 and len(minute.channels[0].times) == samples.num_rows
    t_window = median_seconds(lambda: read_minute_nvl(nvl))
    t_parquet = median_seconds(lambda: read_minute_parquet(points_pq, channel_pq))
    t_whole = median_seconds(lambda: NavFile.open(nvl), runs=3)
    print(f"  one minute, open_window:           {t_window * 1e3:8.2f} ms")
    ratio = t_window / t_parquet
    print(f"  one minute, Parquet read_table:    {t_parquet * 1e3:8.2f} ms   ratio {ratio:5.2f} x (goal <= 1.0)")
    ratio = t_whole / t_window
    print(f"  whole file, NavFile.open:          {t_whole * 1e3:8.2f} ms   ratio 1/{ratio:5.1f} (goal <= 1/20)")
    box_bench("the day", [nvl], None, 600_000, runs=3)

    stats = minute.read_stats or {}
    searched = {
        "nav_points/time",
        "sat_reports/nav_point_idx",
        "tracked_sats/sat_report_idx",
        "channels/wheel/time",
    }
    others = {path: chunks for path, (chunks, _) in stats.items() if path not in searched}
    print(
        f"  chunks inflated: {sum(c for c, _ in stats.values())} in all, "
        f"{', '.join(f'{p} {stats[p][0]}' for p in sorted(searched) if p in stats)} by the searched columns; "
        f"at most {max(others.values())} per other dataset (goal <= 2)"
    )
    # From the path the window is read by pread, so nothing of the file is mapped into the
    # process (a mapped page would count, in the page cache's folios of up to 2 MiB): as
    # from bytes held already, only what the read allocates counts.
    for label, minute_kind, whole_kind in (
        ("from the path", "minute", "whole"),
        ("from bytes", "minute-bytes", "whole-bytes"),
    ):
        minute_peak, whole_peak = peak_kib(minute_kind, nvl), peak_kib(whole_kind, nvl)
        print(
            f"  peak memory {label}: minute {minute_peak / 1024:.1f} MiB, whole read {whole_peak / 1024:.1f} MiB, "
            f"ratio 1/{whole_peak / max(minute_peak, 1):.0f} (goal <= 1/20)"
        )


# ---- Fleets ---------------------------------------------------------------------------------


def write_files(
    root: pathlib.Path,
    count: int,
    points: int,
    first_us: Callable[[int], int],
    step_us: int,
) -> list[str]:
    rng = np.random.default_rng(5)
    i = np.arange(points, dtype=np.int64)
    files = []
    for k in range(count):
        builder = NavFileBuilder()
        builder.add_fixes(
            {
                "gps_time": first_us(k) + i * step_us,
                # Each of 30 vehicles starts its days from a place of its own.
                "lat": 45.0 + 0.01 * (k % 30) + np.cumsum(rng.normal(0, 1e-5, points)),
                "lon": 7.0 + np.cumsum(rng.normal(0, 1e-5, points)),
                "speed_mps": rng.uniform(0, 30, points),
            }
        )
        path = str(root / f"f{k:05d}.nvl")
        builder.finish().write_to_file(path)
        files.append(path)
    return files


def query(
    files: list[str],
    columns: list[str] | None = None,
    start: dt.datetime | None = None,
    end: dt.datetime | None = None,
    bbox: tuple[float, float, float, float] | None = None,
) -> tuple[Any, ...]:
    fleet = Dataset(files, columns=columns, start=start, end=end, bbox=bbox)  # noqa: F841
    relation = duckdb.sql("select count(*), avg(speed_mps) from fleet")
    assert relation is not None
    return tuple(relation.fetchall()[0])


def fleet_bench(root: pathlib.Path) -> None:
    began = time.perf_counter()
    day_us = 86_400_000_000
    files = write_files(root, 1_000, 8_640, lambda k: T0_US + (k // 30) * day_us, 10_000_000)
    print(f"fleet: 1000 files of one day (8640 fixes each), written in {time.perf_counter() - began:.1f} s")
    start, end = T0 + dt.timedelta(days=5, hours=9), T0 + dt.timedelta(days=5, hours=10)
    columns = ["lat", "lon", "speed_mps"]
    query(files, columns)  # the page cache holds the files for both
    windowed = Dataset(files, columns=columns, start=start, end=end)
    pa.RecordBatchReader.from_stream(windowed).read_all()
    stats = windowed.stats
    t_window = median_seconds(lambda: query(files, columns, start, end), runs=3)
    t_all = median_seconds(lambda: query(files, columns), runs=3)
    ratio = t_all / t_window
    print(
        f"  one hour of the month: {t_window:.3f} s, the whole month: {t_all:.3f} s, ratio 1/{ratio:.1f} (goal <= 1/10)"
    )
    outside = stats["files_outside_window"]
    print(
        f"  Dataset.stats: {stats['files_read']} files read, {outside} outside the window, "
        f"{stats['chunks_inflated']} chunks inflated (the outside files' first and last time chunks: {2 * outside})"
    )
    box_bench("the month", files, columns, 500 * 8_640 + 6_000, runs=3)


def box_holding(files: list[str], row: int, share: float) -> tuple[float, float, float, float]:
    """The square round the position of the files' row `row` (counted over all of them)
    holding `share` of their rows."""
    table = pa.RecordBatchReader.from_stream(Dataset(files, columns=["lat", "lon"])).read_all()
    lat, lon = table["lat"].to_numpy(), table["lon"].to_numpy()
    distance = np.maximum(np.abs(lon - lon[row]), np.abs(lat - lat[row]))
    half = float(np.quantile(distance[np.isfinite(distance)], share))
    return (lon[row] - half, lat[row] - half, lon[row] + half, lat[row] + half)


def box_bench(label: str, files: list[str], columns: list[str] | None, row: int, runs: int) -> None:
    box = box_holding(files, row, 0.01)
    boxed, unboxed = Dataset(files, columns=columns, bbox=box), Dataset(files, columns=columns)
    rows = pa.RecordBatchReader.from_stream(boxed).read_all().num_rows
    total = pa.RecordBatchReader.from_stream(unboxed).read_all().num_rows
    files_with_rows = len(duckdb.sql("select distinct file from boxed").fetchall())
    t_box = median_seconds(lambda: query(files, columns, bbox=box), runs=runs)
    t_all = median_seconds(lambda: query(files, columns), runs=runs)
    print(
        f"  {label}: a box holding {rows / total:.2%} of the rows ({files_with_rows} files): {t_box:.3f} s, "
        f"without it {t_all:.3f} s, ratio 1/{t_all / t_box:.1f}; chunks inflated "
        f"{boxed.stats['chunks_inflated']} against {unboxed.stats['chunks_inflated']}"
    )


def small_files_bench(root: pathlib.Path) -> None:
    began = time.perf_counter()
    small = root / "small"
    small.mkdir()
    files = write_files(small, 10_000, 100, lambda k: T0_US + k * 100_000_000, 1_000_000)
    big = write_files(root, 1, 1_000_000, lambda k: T0_US, 1_000_000)
    print(f"small files: 10000 files of 100 fixes, written in {time.perf_counter() - began:.1f} s")
    for label, columns in (
        ("two columns", ["lat", "speed_mps"]),
        ("every column", None),
    ):
        query(files, columns)
        t_many = median_seconds(functools.partial(query, files, columns), runs=3)
        t_one = median_seconds(functools.partial(query, big, columns), runs=3)
        print(
            f"  {label}: 10000 files {t_many:.3f} s ({t_many / 10_000 * 1e3:.3f} ms a file), one file {t_one:.3f} s, "
            f"ratio {t_many / t_one:.1f} x (goal <= 10)"
        )


def main() -> None:
    print(f"window bench, {os.cpu_count()} cores (shared: other builds may run)")
    with tempfile.TemporaryDirectory() as tmp:
        root = pathlib.Path(tmp)
        day_bench(root)
        if "--skip-fleet" not in sys.argv:
            fleet_bench(root)
        if "--skip-small" not in sys.argv:
            small_files_bench(root)


if __name__ == "__main__":
    if len(sys.argv) == 4 and sys.argv[1] == "--peak":
        measure_peak(sys.argv[2], sys.argv[3])
    else:
        main()
