"""Reading and writing a large file: navolith_sdk against h5py.

A file of 1,000,000 nav points (every tenth with a satellite report of eight
satellites, 1,000 map markers, a three-component channel of 100,000 samples) is
built once. Then, several times each:

- read: ``NavFile.from_bytes`` plus the seven column methods of ``points``, against
  h5py opening the same bytes and reading the same seven columns into Python lists
  (times as timezone-aware datetimes, absent values as None);
- write: ``NavFile.to_bytes``, against h5py writing every group, dataset and attribute
  of the same file (same chunks, same filters) into memory from ready numpy arrays.

Prints the median of each and the ratios; then, for scale, how long DEFLATE at level 6
alone takes over the same shuffled chunks (libdeflate through ctypes, and zlib), the
floor under any writer of these files; then the peak memory of each path: every path
runs once more in a fresh interpreter that loads its inputs, resets the kernel's
high-water mark of resident memory and reports how far the path raised it (C++
allocations included, which tracemalloc would miss). The bound for ``to_bytes`` is
the uncompressed columns plus the image plus one chunk.

Run: ``.venv/bin/python bench/read_columns_bench.py``.
"""

from __future__ import annotations

import ctypes
import ctypes.util
import datetime as dt
import io
import gc
import math
import os
import statistics
import subprocess
import sys
import tempfile
import time
import zlib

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
ABSENT = -1  # 2**64 - 1 in a uint64 time column, seen as int64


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
    # The fastest road found from numpy to aware datetimes; the run checks that it
    # agrees with navolith_sdk to the microsecond on this file.
    utc = dt.timezone.utc
    fromtimestamp = dt.datetime.fromtimestamp
    return [None if c == ABSENT else fromtimestamp(c / 1e6, utc) for c in counts.view(np.int64).tolist()]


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


def column_bytes(tree: dict) -> tuple[int, int]:
    """Bytes of every dataset uncompressed, and of the largest chunk."""
    total = largest = 0
    for kind, _, data, chunks, _, _ in tree["items"]:
        if kind == "dataset":
            total += data.nbytes
            largest = max(largest, math.prod(chunks) * data.dtype.itemsize)
    return total, largest


def shuffled_chunks(tree: dict) -> list[bytes]:
    """Every chunk of every dataset as its filters see it: padded whole, byte-shuffled where it is."""
    chunks = []
    for kind, _, data, chunk, shuffle, _ in tree["items"]:
        if kind != "dataset":
            continue
        rows = chunk[0]
        for start in range(0, data.shape[0], rows):
            block = np.zeros((rows, *data.shape[1:]), dtype=data.dtype)
            part = data[start : start + rows]
            block[: part.shape[0]] = part
            raw = block.reshape(-1).view(np.uint8)
            if shuffle and data.dtype.itemsize > 1:
                raw = raw.reshape(-1, data.dtype.itemsize).T
            chunks.append(np.ascontiguousarray(raw).tobytes())
    return chunks


def compression_alone(chunks: list[bytes]) -> tuple[float, float] | None:
    """Median seconds to DEFLATE every chunk at level 6: libdeflate, then zlib; None without libdeflate."""
    name = ctypes.util.find_library("deflate")
    if name is None:
        return None
    lib = ctypes.CDLL(name)
    lib.libdeflate_alloc_compressor.restype = ctypes.c_void_p
    lib.libdeflate_alloc_compressor.argtypes = [ctypes.c_int]
    lib.libdeflate_zlib_compress.restype = ctypes.c_size_t
    lib.libdeflate_zlib_compress.argtypes = [
        ctypes.c_void_p,
        ctypes.c_char_p,
        ctypes.c_size_t,
        ctypes.c_void_p,
        ctypes.c_size_t,
    ]
    lib.libdeflate_free_compressor.argtypes = [ctypes.c_void_p]
    compressor = lib.libdeflate_alloc_compressor(6)
    room = 2 * max(len(c) for c in chunks) + 1024
    out = ctypes.create_string_buffer(room)

    def with_libdeflate() -> None:
        for chunk in chunks:
            if lib.libdeflate_zlib_compress(compressor, chunk, len(chunk), out, room) == 0:
                raise RuntimeError("libdeflate could not compress a chunk")

    def with_zlib() -> None:
        for chunk in chunks:
            zlib.compress(chunk, 6)

    try:
        return median_seconds(with_libdeflate), median_seconds(with_zlib)
    finally:
        lib.libdeflate_free_compressor(compressor)


def high_water_kib() -> int:
    with open("/proc/self/status") as status:
        for line in status:
            if line.startswith("VmHWM:"):
                return int(line.split()[1])
    raise RuntimeError("no VmHWM in /proc/self/status")


def resident_kib() -> int:
    with open("/proc/self/status") as status:
        for line in status:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    raise RuntimeError("no VmRSS in /proc/self/status")


def reset_high_water() -> bool:
    try:
        with open("/proc/self/clear_refs", "w") as refs:
            refs.write("5")
        return True
    except OSError:
        return False


PATHS = ("sdk_read", "h5py_read", "sdk_write", "h5py_write")


def measure_peak(path: str, image_file: str) -> None:
    """Runs one path once in this (fresh) interpreter; prints the peak it added, in KiB."""
    with open(image_file, "rb") as f:
        image = f.read()
    if path == "sdk_read":
        run = lambda: read_with_sdk(image)  # noqa: E731
    elif path == "h5py_read":
        run = lambda: read_with_h5py(image)  # noqa: E731
    elif path == "sdk_write":
        run = NavFile.from_bytes(image).to_bytes
    else:
        tree = snapshot(image)
        run = lambda: write_with_h5py(tree)  # noqa: E731
    gc.collect()
    exact = reset_high_water()
    before = resident_kib() if exact else high_water_kib()
    result = run()
    print(high_water_kib() - before, int(exact))
    del result


def peak_mib(path: str, image_file: str) -> tuple[float, bool]:
    out = subprocess.run(
        [sys.executable, __file__, "--peak", path, image_file], check=True, capture_output=True, text=True
    ).stdout.split()
    return int(out[0]) / 1024, out[1] == "1"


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
        f"ratio {sdk_read / h5py_read:.2f} (goal <= 0.70)"
    )
    print(
        f"  write (to_bytes):               navolith_sdk {sdk_write:.3f} s, h5py {h5py_write:.3f} s, "
        f"ratio {sdk_write / h5py_write:.2f} (goal <= 0.30)"
    )

    alone = compression_alone(shuffled_chunks(tree))
    if alone is not None:
        # No writer of these chunks at this level can beat the compression itself.
        print(
            f"  compression alone (the same shuffled chunks, level 6): libdeflate {alone[0]:.3f} s, "
            f"zlib {alone[1]:.3f} s; libdeflate alone is {alone[0] / h5py_write:.2f} x the h5py write"
        )

    columns, chunk = column_bytes(tree)
    del nav_file, tree, sdk_columns, h5py_columns
    with tempfile.TemporaryDirectory() as folder:
        image_file = os.path.join(folder, "bench.nvl")
        with open(image_file, "wb") as f:
            f.write(image)
        peaks = {path: peak_mib(path, image_file) for path in PATHS}
    exact = all(e for _, e in peaks.values())
    where = "" if exact else " (above the load peak)"
    print(f"peak memory added by one run, fresh interpreter each{where}")
    print(f"  read : navolith_sdk {peaks['sdk_read'][0]:.1f} MiB, h5py {peaks['h5py_read'][0]:.1f} MiB")
    bound = (columns + len(image) + chunk) / 2**20
    print(
        f"  write: navolith_sdk {peaks['sdk_write'][0]:.1f} MiB, h5py {peaks['h5py_write'][0]:.1f} MiB; "
        f"bound {bound:.1f} MiB (columns {columns / 2**20:.1f} + image {len(image) / 2**20:.1f} "
        f"+ chunk {chunk / 2**20:.2f})"
    )


if __name__ == "__main__":
    if len(sys.argv) == 4 and sys.argv[1] == "--peak":
        measure_peak(sys.argv[2], sys.argv[3])
    else:
        main()
