"""Reading and writing a large file: navolith_sdk against h5py.

A file of 1,000,000 nav points (every tenth with a satellite report of eight
satellites, 1,000 map markers, a three-component channel of 100,000 samples) is
built once. Then, several times each:

- read: ``NavFile.from_bytes`` plus the seven column methods of ``points``, against
  h5py opening the same bytes and reading the same seven columns into Python lists
  (times as timezone-aware datetimes, absent values as None);
- write: ``NavFile.to_bytes``, against h5py writing every group, dataset and attribute
  of the same file (same chunks, same filters) into memory from ready numpy arrays.

Prints the median of each and the ratios. Run: ``.venv/bin/python bench/read_columns_bench.py``.
"""

from __future__ import annotations

import datetime as dt
import io
import math
import statistics
import sys
import time

import h5py
import numpy as np

from navolith_sdk import (
    Annotation,
    Channel,
    Constellation,
    NavFile,
    NavFileBuilder,
    NavFix,
    Satellite,
    SatelliteReport,
    Unit,
)

POINTS = 1_000_000
RUNS = 5
START = dt.datetime(2024, 1, 1, tzinfo=dt.timezone.utc)
EPOCH = dt.datetime(1970, 1, 1, tzinfo=dt.timezone.utc)
ABSENT = 2**64 - 1


def build_image() -> bytes:
    builder = NavFileBuilder().with_title("bench")
    sats = [
        Satellite(Constellation.GPS, prn, in_fix=prn < 5, elevation=30.0, snr=40.0) for prn in range(1, 9)
    ]
    for i in range(POINTS):
        t = START + dt.timedelta(milliseconds=100 * i)
        builder.add(
            NavFix(
                50.0 + i * 1e-6,
                8.0 + i * 1e-6,
                gps_time=t,
                sys_time=t if i % 3 else None,
                heading=float(i % 360) if i % 7 else None,
                speed_mps=12.5,
                eph_m=None if i % 11 == 0 else 3.0,
            )
        )
        if i % 10 == 0:
            builder.add(SatelliteReport(sats, gps_time=t))
    for k in range(1_000):
        builder.add(Annotation(START + dt.timedelta(seconds=90 * k + 1), label=f"marker {k}"))
    samples = 100_000
    times = [START + dt.timedelta(milliseconds=20 * i) for i in range(samples)]
    values = [math.sin(i / 50) for i in range(3 * samples)]
    builder.add(Channel("accel", times, values, unit=Unit.M_PER_S2, components=["x", "y", "z"]))
    return builder.finish().to_bytes()


def read_with_sdk(image: bytes) -> list[list]:
    points = NavFile.from_bytes(image).points
    return [
        points.latitudes(),
        points.longitudes(),
        points.gps_times(),
        points.sys_times(),
        points.headings(),
        points.speeds_mps(),
        points.eph_m_values(),
    ]


def datetimes(counts: np.ndarray) -> list:
    micros = dt.timedelta(microseconds=1)
    return [
        None if c == ABSENT else EPOCH + micros * (c if c < 2**63 else c - 2**64) for c in counts.tolist()
    ]


def floats_or_none(values: np.ndarray) -> list:
    return [None if v != v else v for v in values.tolist()]


def read_with_h5py(image: bytes) -> list[list]:
    with h5py.File(io.BytesIO(image), "r") as f:
        group = f["nav_points"]
        return [
            group["lat"][()].tolist(),
            group["lon"][()].tolist(),
            datetimes(group["gps_time_us"][()]),
            datetimes(group["sys_time_us"][()]),
            floats_or_none(group["heading"][()]),
            floats_or_none(group["speed_mps"][()]),
            floats_or_none(group["eph_m"][()]),
        ]


def snapshot(image: bytes) -> dict:
    """Every group, dataset (data, chunks, filters) and attribute of the file, ready to write."""
    tree: dict = {"attrs": {}, "items": []}
    with h5py.File(io.BytesIO(image), "r") as f:
        tree["attrs"] = {name: f.attrs[name] for name in f.attrs}

        def visit(name, obj):
            attrs = {key: obj.attrs[key] for key in obj.attrs}
            if isinstance(obj, h5py.Dataset):
                shuffle = obj.shuffle
                tree["items"].append(("dataset", name, obj[()], obj.chunks, shuffle, attrs))
            else:
                tree["items"].append(("group", name, None, None, None, attrs))

        f.visititems(visit)
    return tree


def write_with_h5py(tree: dict) -> bytes:
    buffer = io.BytesIO()
    with h5py.File(buffer, "w") as f:
        f.attrs.update(tree["attrs"])
        for kind, name, data, chunks, shuffle, attrs in tree["items"]:
            if kind == "group":
                obj = f.create_group(name)
            else:
                # h5py refuses a chunk longer than the data unless the dataspace may grow.
                grows = tuple(None for _ in data.shape)
                obj = f.create_dataset(
                    name,
                    data=data,
                    chunks=chunks,
                    maxshape=grows,
                    shuffle=shuffle,
                    compression="gzip",
                    compression_opts=6,
                )
            obj.attrs.update(attrs)
    return buffer.getvalue()


def median_seconds(run) -> float:
    timings = []
    for _ in range(RUNS):
        begin = time.perf_counter()
        run()
        timings.append(time.perf_counter() - begin)
    return statistics.median(timings)


def main() -> None:
    begin = time.perf_counter()
    image = build_image()
    print(
        f"built a file of {POINTS:,} points: {len(image) / 1e6:.1f} MB in {time.perf_counter() - begin:.1f} s"
    )
    sdk_columns, h5py_columns = read_with_sdk(image), read_with_h5py(image)
    if sdk_columns != h5py_columns:
        sys.exit("the two readers disagree")
    nav_file = NavFile.from_bytes(image)
    tree = snapshot(image)

    sdk_read = median_seconds(lambda: read_with_sdk(image))
    h5py_read = median_seconds(lambda: read_with_h5py(image))
    sdk_write = median_seconds(nav_file.to_bytes)
    h5py_write = median_seconds(lambda: write_with_h5py(tree))
    print(f"median of {RUNS} runs")
    print(
        f"  read  (from_bytes + 7 columns): navolith_sdk {sdk_read:.3f} s, h5py {h5py_read:.3f} s, "
        f"ratio {sdk_read / h5py_read:.2f}"
    )
    print(
        f"  write (to_bytes):               navolith_sdk {sdk_write:.3f} s, h5py {h5py_write:.3f} s, "
        f"ratio {sdk_write / h5py_write:.2f}"
    )


if __name__ == "__main__":
    main()
