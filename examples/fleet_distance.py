"""A fleet as one dataset: distance per vehicle per day, with DuckDB and with Dask.

Writes a small fleet (8 vehicles, 5 days, 6 rides a day: 240 files) into ./fleet/, then
answers "how far did each vehicle drive each day?" twice: with one DuckDB statement over
the files that orders each vehicle's fixes, and with Dask on a local cluster of two worker
processes. Both measure the rides with the SDK's geodesic (`navolith_sdk.track`), each ride
a segment of its own; the two must agree.

Needs duckdb and the extra navolith_sdk[dask] (dask[dataframe], distributed).
Run from any directory: python fleet_distance.py [directory]
"""

from __future__ import annotations

import datetime as dt
import pathlib
import sys
import time

import numpy as np

from navolith_sdk import Meta, NavFileBuilder, track
from navolith_sdk.dataset import Dataset, to_dask

EARTH_RADIUS_M = 6_371_008.8  # only to lay out the synthetic rides
START = dt.datetime(2025, 6, 2, tzinfo=dt.timezone.utc)


def write_fleet(root: pathlib.Path, vehicles: int = 8, days: int = 5, rides: int = 6, points: int = 600) -> list[str]:
    """One file per ride: `points` fixes a second apart, wandering from a depot."""
    rng = np.random.default_rng(7)
    root.mkdir(parents=True, exist_ok=True)
    files = []
    for v in range(vehicles):
        for d in range(days):
            for r in range(rides):
                start = START + dt.timedelta(days=d, hours=6 + 2 * r)
                micros = int(start.timestamp() * 1_000_000) + np.arange(points, dtype=np.int64) * 1_000_000
                speed = rng.uniform(0.0, 25.0, points)
                heading = np.cumsum(rng.normal(0.0, 5.0, points)) % 360.0
                step = speed / EARTH_RADIUS_M  # one second at that speed, in radians
                lat = 45.0 + np.degrees(np.cumsum(step * np.cos(np.radians(heading))))
                lon = 7.0 + np.degrees(np.cumsum(step * np.sin(np.radians(heading)))) / np.cos(np.radians(45.0))
                builder = NavFileBuilder().with_meta(Meta(identity=f"van-{v:02d}", title=f"day {d} ride {r}"))
                builder.add_fixes({"gps_time": micros, "lat": lat, "lon": lon, "heading": heading, "speed_mps": speed})
                path = root / f"van-{v:02d}" / f"{start:%Y-%m-%d}-{r}.nvl"
                path.parent.mkdir(exist_ok=True)
                builder.finish().write_to_file(str(path))
                files.append(str(path))
    return files


FIXES_SQL = """
select meta_identity as vehicle, file, gps_time, lat, lon
from fleet order by vehicle, gps_time
"""


def distance_duckdb(root: pathlib.Path) -> dict[tuple[str, dt.date], float]:
    """DuckDB orders each vehicle's fixes; the SDK measures them, one segment per ride."""
    import duckdb

    fleet = Dataset(root, columns=["gps_time", "lat", "lon"], meta=["meta_identity"])  # noqa: F841
    with duckdb.connect() as con:
        con.execute("set TimeZone = 'UTC'")
        rows = con.sql(FIXES_SQL).fetchnumpy()
    vehicles = np.asarray(rows["vehicle"], dtype=object)
    files = np.asarray(rows["file"], dtype=object)
    times = np.asarray(rows["gps_time"]).astype("datetime64[us]")
    km: dict[tuple[str, dt.date], float] = {}
    for vehicle in np.unique(vehicles):
        mine = np.flatnonzero(vehicles == vehicle)
        first, last = mine[0], mine[-1] + 1
        ride_starts = np.flatnonzero(files[first + 1 : last] != files[first : last - 1]) + 1
        columns = {"time": times[first:last], "lat": rows["lat"][first:last], "lon": rows["lon"][first:last]}
        rides = track.segments(columns, segment_starts=ride_starts)
        for start, metres in zip(rides["start_time"], rides["length_m"]):
            day = start.astype("datetime64[D]").item()
            km[(vehicle, day)] = km.get((vehicle, day), 0.0) + metres / 1000
    return km


def ride_distances(part):
    """Per ride (file) of a partition: its vehicle, day and length in metres."""
    import pandas as pd

    rows = []
    for file, ride in part.groupby("file", sort=False):
        ride = ride.sort_values("gps_time")
        times = ride["gps_time"].dt.tz_localize(None).to_numpy()  # datetime64, read as UTC
        metres = track.length({"time": times, "lat": ride["lat"].to_numpy(), "lon": ride["lon"].to_numpy()})
        rows.append((ride["meta_identity"].iloc[0], ride["gps_time"].iloc[0].date(), metres))
    return pd.DataFrame(rows, columns=["vehicle", "day", "metres"]).astype({"vehicle": "string", "day": "object"})


def distance_dask(root: pathlib.Path) -> dict[tuple[str, dt.date], float]:
    import pandas as pd
    from distributed import Client, LocalCluster

    frame = to_dask(root, columns=["gps_time", "lat", "lon"], meta=["meta_identity"], files_per_partition=10)
    meta = pd.DataFrame({"vehicle": pd.Series(dtype="string"), "day": pd.Series(dtype="object"),
                         "metres": pd.Series(dtype="float64")})
    per_day = frame.map_partitions(ride_distances, meta=meta).groupby(["vehicle", "day"])["metres"].sum(split_out=1) / 1000
    with LocalCluster(n_workers=2, threads_per_worker=1, processes=True, dashboard_address=None) as cluster:
        with Client(cluster):
            result = per_day.compute()
    return {(v, day): km for (v, day), km in result.items()}


def main() -> None:
    root = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else "fleet")
    began = time.perf_counter()
    files = write_fleet(root)
    print(f"wrote {len(files)} files in {time.perf_counter() - began:.1f} s")

    began = time.perf_counter()
    by_duckdb = distance_duckdb(root)
    print(f"DuckDB: {len(by_duckdb)} vehicle-days in {time.perf_counter() - began:.2f} s")
    began = time.perf_counter()
    by_dask = distance_dask(root)
    print(f"Dask (2 workers): {len(by_dask)} vehicle-days in {time.perf_counter() - began:.2f} s")

    assert by_duckdb.keys() == by_dask.keys(), "the two answers cover different vehicle-days"
    for key, km in by_duckdb.items():
        assert abs(km - by_dask[key]) <= 1e-9 * max(1.0, km), f"{key}: {km} km against {by_dask[key]} km"
    for (vehicle, day), km in list(sorted(by_duckdb.items()))[:3]:
        print(f"{vehicle} {day}: {km:.2f} km")
    print("DuckDB and Dask agree on every vehicle-day")


if __name__ == "__main__":
    main()
