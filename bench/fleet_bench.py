"""A fleet of files as one dataset: DuckDB over the files, and Dask on one and two workers.

1,000 files of 10,000 nav points each (times, positions, heading, speed) are written to a
temporary directory once. Then the fleet aggregate "per file: points, mean and top speed,
bounding box" is answered:

- duckdb: one statement over ``Dataset(files, columns=[...])``, against reading the same
  files one after another with ``NavFile.from_bytes`` alone (goal: at most 1.5 x);
- dask: ``to_dask`` over the same files, 20 files a partition, computed on a
  ``distributed.LocalCluster`` of two worker processes against one (goal: at most
  0.65 x), the results equal to each other and to DuckDB's.

Prints the median of each and the ratios. The clusters are started before their timing.
Run: ``.venv/bin/python bench/fleet_bench.py [files] [points]``.
"""

from __future__ import annotations

import os
import pathlib
import statistics
import sys
import tempfile
import time

import duckdb
import numpy as np

from navolith_sdk import Meta, NavFile, NavFileBuilder
from navolith_sdk.dataset import Dataset, to_dask

FILES = int(sys.argv[1]) if len(sys.argv) > 1 else 1_000
POINTS = int(sys.argv[2]) if len(sys.argv) > 2 else 10_000
RUNS = 3
COLUMNS = ["lat", "lon", "speed_mps"]
START_US = 1_735_689_600_000_000  # 2025-01-01T00:00:00Z


def write_fleet(root: pathlib.Path) -> list[str]:
    rng = np.random.default_rng(1)
    i = np.arange(POINTS, dtype=np.int64)
    files = []
    for k in range(FILES):
        builder = NavFileBuilder().with_meta(Meta(identity=f"vehicle-{k % 50:02d}"))
        builder.add_fixes(
            {
                "gps_time": START_US + k * 86_400_000_000 // 10 + i * 1_000_000,
                "lat": 45.0 + np.cumsum(rng.normal(0, 1e-5, POINTS)),
                "lon": 7.0 + np.cumsum(rng.normal(0, 1e-5, POINTS)),
                "heading": rng.uniform(0, 360, POINTS),
                "speed_mps": rng.uniform(0, 30, POINTS),
            }
        )
        path = root / f"ride-{k:04d}.nvl"
        builder.finish().write_to_file(str(path))
        files.append(str(path))
    return files


def median_seconds(run, runs: int = RUNS) -> tuple[float, object]:
    times, result = [], None
    for _ in range(runs):
        began = time.perf_counter()
        result = run()
        times.append(time.perf_counter() - began)
    return statistics.median(times), result


def read_all(files: list[str]) -> int:
    rows = 0
    for path in files:
        with open(path, "rb") as f:
            rows += len(NavFile.from_bytes(f.read()).points)
    return rows


def aggregate_duckdb(files: list[str]):
    fleet = Dataset(files, columns=COLUMNS)  # noqa: F841
    return duckdb.sql(
        "select file, count(*), avg(speed_mps), max(speed_mps), min(lat), max(lat), min(lon), max(lon) "
        "from fleet group by file order by file"
    ).fetchall()


def aggregate_dask(frame):
    # One output partition: the per-file results are small, a shuffle would only cost.
    result = frame.groupby("file").agg(
        {"speed_mps": ["count", "mean", "max"], "lat": ["min", "max"], "lon": ["min", "max"]}, split_out=1
    )
    return result.compute().sort_index()


def as_rows(frame) -> list[tuple]:
    return [(file, *values) for file, values in zip(frame.index, frame.itertuples(index=False))]


def close(a: list[tuple], b: list[tuple]) -> bool:
    return len(a) == len(b) and all(
        x[0] == y[0] and x[1] == y[1] and np.allclose(x[2:], y[2:], rtol=1e-12) for x, y in zip(a, b)
    )


def dask_seconds(files: list[str], workers: int) -> tuple[float, object]:
    from distributed import Client, LocalCluster

    frame = to_dask(files, columns=COLUMNS, files_per_partition=20)
    with LocalCluster(n_workers=workers, threads_per_worker=1, processes=True, dashboard_address=None) as cluster:
        with Client(cluster):
            aggregate_dask(frame)  # warm the workers' imports
            return median_seconds(lambda: aggregate_dask(frame))


def main() -> None:
    print(f"fleet bench: {FILES} files x {POINTS} points, {os.cpu_count()} cores (shared: other builds may run)")
    with tempfile.TemporaryDirectory() as tmp:
        began = time.perf_counter()
        files = write_fleet(pathlib.Path(tmp))
        print(f"  wrote the fleet in {time.perf_counter() - began:.1f} s")

        read_all(files)  # the page cache holds the files for both sides
        base, rows = median_seconds(lambda: read_all(files))
        duck, by_duckdb = median_seconds(lambda: aggregate_duckdb(files))
        assert rows == FILES * POINTS and len(by_duckdb) == FILES
        print(f"  from_bytes, file by file:         {base:7.3f} s")
        print(f"  DuckDB over the dataset:          {duck:7.3f} s   {duck / base:.2f} x (goal <= 1.5 x)")

        one, by_one = dask_seconds(files, 1)
        two, by_two = dask_seconds(files, 2)
        equal = by_one.equals(by_two)
        agrees = close(as_rows(by_two), by_duckdb)
        print(f"  Dask, LocalCluster of 1 worker:   {one:7.3f} s")
        print(f"  Dask, LocalCluster of 2 workers:  {two:7.3f} s   {two / one:.2f} x (goal <= 0.65 x)")
        print(f"  results: 2 workers equal 1 worker: {equal}; Dask agrees with DuckDB: {agrees}")


if __name__ == "__main__":
    main()
