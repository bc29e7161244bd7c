"""GPX import against gpxpy, and `navolith info`, on a 1,000,000-point track.

A GPX 1.1 file of 1,000,000 track points (time, elevation, speed, course and heart rate
on each) is written
once with `navolith export`. Then, side by side in one run:

- parse: `navolith_sdk.convert.read_gpx` (the extension's parser, fed block by block,
  into columns) against `gpxpy.parse` of the same file, each in a fresh interpreter that
  reports its time and how far it raised the kernel's high-water mark of resident memory;
- import: `import_gpx`, the parse plus finishing the recording;
- info: `navolith info` of the 1,000,000-point `.nvl` file, the whole command.

Run: ``.venv/bin/python bench/convert_bench.py`` (needs gpxpy: ``pip install gpxpy``).
"""

from __future__ import annotations

import datetime as dt
import json
import os
import subprocess
import sys
import tempfile
import time

POINTS = 1_000_000

MEASURE = """
import json, os, sys, time
def high_water_kib():
    with open("/proc/self/status") as status:
        return next(int(line.split()[1]) for line in status if line.startswith("VmHWM:"))
{imports}
with open("/proc/self/clear_refs", "w") as refs:
    refs.write("5")  # resets the high-water mark to what is resident now
before = high_water_kib()
started = time.perf_counter()
{work}
print(json.dumps({{"seconds": time.perf_counter() - started, "mib": (high_water_kib() - before) / 1024}}))
"""

PATHS = {
    "navolith read_gpx": (
        "from navolith_sdk.convert import read_gpx",
        "with open(sys.argv[1], 'rb') as f: track = read_gpx(f)",
    ),
    "navolith import_gpx": (
        "from navolith_sdk.convert import import_gpx",
        "file = import_gpx(sys.argv[1])",
    ),
    "gpxpy.parse": ("import gpxpy", "with open(sys.argv[1]) as f: track = gpxpy.parse(f)"),
}


def make_files(folder: str) -> tuple[str, str]:
    from array import array

    from navolith_sdk import Channel, NavFileBuilder, NavFix

    t0 = dt.datetime(2024, 5, 1, tzinfo=dt.timezone.utc)
    step = dt.timedelta(seconds=1)
    builder = NavFileBuilder()
    for i in range(POINTS):
        builder.add(NavFix(50.0 + i * 1e-6, 8.0 + i * 1.5e-6, gps_time=t0 + i * step, heading=float(i % 360), speed_mps=12.5))
    # The values an import keeps besides the fix: an elevation and a heart rate at every point.
    times = memoryview(array("q", (int(t0.timestamp() * 1_000_000) + i * 1_000_000 for i in range(POINTS))))
    builder.add(Channel("elevation", times, memoryview(array("d", (400.0 + i % 100 for i in range(POINTS)))), unit="m"))
    builder.add(Channel("heart_rate", times, memoryview(array("d", (float(100 + i % 60) for i in range(POINTS))))))
    nvl = os.path.join(folder, "big.nvl")
    builder.finish().write_to_file(nvl)
    gpx = os.path.join(folder, "big.gpx")
    subprocess.run([navolith(), "export", nvl, "--to", "gpx", "-o", gpx], check=True)
    return nvl, gpx


def navolith() -> str:
    return os.path.join(os.path.dirname(sys.executable), "navolith")


def measure_paths(paths: dict[str, tuple[str, str]], argument: str) -> dict[str, dict]:
    """Each path's time and peak memory, each in a fresh interpreter given `argument`."""
    results = {}
    for name, (imports, work) in paths.items():
        done = subprocess.run(
            [sys.executable, "-c", MEASURE.format(imports=imports, work=work), argument],
            capture_output=True,
            text=True,
            check=True,
        )
        results[name] = json.loads(done.stdout)
    return results


def main() -> None:
    with tempfile.TemporaryDirectory() as folder:
        nvl, gpx = make_files(folder)
        print(f"GPX of {POINTS:,} points: {os.path.getsize(gpx) / 2**20:.0f} MiB")
        results = measure_paths(PATHS, gpx)
        for name, result in results.items():
            print(f"  {name:<22} {result['seconds']:7.2f} s   peak +{result['mib']:7.1f} MiB")
        ours, theirs = results["navolith read_gpx"], results["gpxpy.parse"]
        print(f"  parse: {theirs['seconds'] / ours['seconds']:.1f}x faster than gpxpy, {ours['mib'] / theirs['mib']:.2f}x its memory")
        whole = results["navolith import_gpx"]
        print(f"  import (parse + finish): {theirs['seconds'] / whole['seconds']:.1f}x faster than gpxpy.parse alone")
        started = time.perf_counter()
        subprocess.run([navolith(), "info", nvl], check=True, capture_output=True)
        print(f"navolith info of {POINTS:,} points: {time.perf_counter() - started:.2f} s")


if __name__ == "__main__":
    main()
