"""Analyse a track: distance, segments, moving time, stops, a simplified and a resampled copy.

Run with a file: python analyse_track.py drive.nvl
or without one, to analyse a synthetic commute (twenty minutes, a stop at a crossing,
one GNSS jump).
"""

from __future__ import annotations

import datetime as dt
import sys

import numpy as np

from navolith_sdk import NavFile, NavFileBuilder, track


def synthetic_commute() -> NavFile:
    t0 = np.datetime64("2025-06-02T07:30:00", "us")
    n = 1200
    rng = np.random.default_rng(3)
    standing = (np.arange(n) >= 400) & (np.arange(n) < 760)
    speed = np.where(standing, 0.0, 12.0 + rng.normal(0, 1, n))
    progress = np.cumsum(speed)
    lat = 48.137 + (progress + rng.normal(0, 2, n)) / 111_200
    lon = 11.575 + (300 * np.sin(progress / 2400) + rng.normal(0, 2, n)) / 74_400
    lat[900] += 0.02  # a jump
    builder = NavFileBuilder().with_title("Commute")
    builder.add_fixes({"gps_time": t0 + np.arange(n) * np.timedelta64(1, "s"), "lat": lat, "lon": lon, "speed_mps": speed})
    return builder.finish()


def main() -> None:
    drive = NavFile.open(sys.argv[1]) if len(sys.argv) > 1 else synthetic_commute()
    # Split where the receiver jumped or lost the signal for more than a minute.
    split = {"max_speed_mps": 70.0, "max_gap": dt.timedelta(minutes=1)}
    parts = track.segments(drive, **split)
    print(f"{len(drive.points):,} fixes in {len(parts)} segment(s), {parts['length_m'].sum() / 1000:.2f} km")
    motion = track.moving(drive, **split)
    print(f"moving {motion.moving_time_s / 60:.1f} min at {motion.average_speed_mps * 3.6:.1f} km/h on average, "
          f"stopped {motion.stopped_time_s / 60:.1f} min")
    stops = track.stops(drive, radius_m=30.0, min_duration=dt.timedelta(minutes=3), **split)
    for start, end, lat, lon in zip(stops["start_time"], stops["end_time"], stops["lat"], stops["lon"]):
        print(f"stop {start} .. {end} at {lat:.5f}, {lon:.5f}")
    jumps = np.flatnonzero(track.outliers(drive, max_speed_mps=70.0))
    print(f"fixes the speed filter rejects: {jumps.tolist()}")
    kept = track.simplify(drive, 5.0, **split)
    print(f"simplified to 5 m: {len(kept):,} of {len(drive.points):,} fixes")
    grid = track.resample(drive, dt.timedelta(seconds=30), **split)
    print(f"on a 30 s grid: {len(grid)} rows, first at {grid['time'][0]}")


if __name__ == "__main__":
    main()
