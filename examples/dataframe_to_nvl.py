"""Record a track from a dataframe, write it, read it back and query it with DuckDB and polars.

Needs polars and duckdb (pip install polars duckdb); navolith_sdk itself needs neither.
Run from any directory: the file is written to the current one.
"""

from __future__ import annotations

import datetime as dt

import duckdb
import numpy as np
import polars as pl

from navolith_sdk import Channel, NavFile, NavFileBuilder

# A log as an analyst has it: one row per fix, some speeds missing.
n = 600
start = dt.datetime(2024, 5, 1, 8, 30, tzinfo=dt.timezone.utc)
log = pl.DataFrame(
    {
        "gps_time": pl.datetime_range(start, start + dt.timedelta(seconds=n - 1), "1s", time_zone="UTC", eager=True),
        "lat": 48.85 + np.arange(n) * 1e-5,
        "lon": 2.35 + np.sin(np.arange(n) / 60) * 1e-3,
        "speed_mps": [None if i % 50 == 0 else 8.0 + (i % 7) for i in range(n)],
    }
)

# Record: the whole frame in one call (through the Arrow interface), and a channel from numpy arrays.
builder = NavFileBuilder().with_title("From a dataframe").add_fixes(log)
times = log["gps_time"].to_numpy()[::10]
builder.add(Channel("heading", times, np.linspace(10.0, 40.0, len(times)), unit="deg", period_deg=360.0))
builder.finish().write_to_file("dataframe")  # writes dataframe.nvl

# Read back: the point columns go to polars and DuckDB without a copy.
track = NavFile.open("dataframe.nvl")
points = track.points
fast = duckdb.sql(
    "select count(*) as fixes, round(avg(speed_mps), 2) as mean_speed from points where speed_mps > 12"
).fetchall()[0]
print(f"{len(points)} fixes, {fast[0]} of them faster than 12 m/s (mean {fast[1]} m/s)")

frame = pl.DataFrame(points).with_columns(pl.col("gps_time").dt.minute().alias("minute"))
print(frame.group_by("minute").agg(pl.col("speed_mps").mean()).sort("minute").head(3))

heading = pl.DataFrame(track.channels[0])
print(heading.tail(2))
