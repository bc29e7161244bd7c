"""The columnar content against its floors: reading, writing and memory of a large file.

A file of 1,000,000 fixes (a satellite report of eight satellites on every fifth, 1,000
annotations and 1,000 event markers, a 200,000-sample channel) is built once through
``NavFileBuilder``. Then, each the median of several runs, in one process:

- ``NavFile.from_bytes`` alone, against h5py reading every dataset of the same file into
  numpy, and against inflating every stored chunk of the file with libdeflate on one
  thread and nothing else (the floor under any reader of these chunks);
- ``NavFile.to_bytes``, against DEFLATE level 6 alone (libdeflate, one thread) over the
  same chunks as the filters see them (padded whole, byte-shuffled where they are);
- the peak memory one ``from_bytes`` and one ``to_bytes`` add, each in a fresh
  interpreter, against the bytes of the decoded datasets and against the image.

Prints each figure with its floor and goal side by side. Run it twice for a range:
``.venv/bin/python bench/content_bench.py``.
"""

from __future__ import annotations

import ctypes
import ctypes.util
import datetime as dt
import gc
import io
import math
import mmap
import os
import subprocess
import sys
import tempfile
import time

import h5py
import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from read_columns_bench import (  # noqa: E402
    compression_alone,
    high_water_kib,
    median_seconds,
    reset_high_water,
    resident_kib,
    shuffled_chunks,
    snapshot,
)

from navolith_sdk import (  # noqa: E402
    Annotation,
    Channel,
    Constellation,
    EventMarker,
    NavFile,
    NavFileBuilder,
    NavFix,
    Satellite,
    SatelliteReport,
    Unit,
)

FIXES = 1_000_000
ITEMS = 1_000
SAMPLES = 200_000
RUNS = 5  # as median_seconds of read_columns_bench runs
START = dt.datetime(2024, 1, 1, tzinfo=dt.timezone.utc)


def build_image() -> bytes:
    builder = NavFileBuilder().with_title("content bench")
    sats = [Satellite(Constellation.GPS, prn, in_fix=prn < 5, elevation=30.0, snr=40.0) for prn in range(1, 9)]
    for i in range(FIXES):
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
        if i % 5 == 0:
            builder.add(SatelliteReport(sats, gps_time=t))
    for k in range(ITEMS):
        at = START + dt.timedelta(seconds=90 * k + 1)
        builder.add(Annotation(at, label=f"marker {k}"))
        builder.add(EventMarker("engine/start", at, annotation=f"start {k}"))
    times = [START + dt.timedelta(milliseconds=20 * i) for i in range(SAMPLES)]
    builder.add(Channel("wheel_speed", times, [math.sin(i / 50) for i in range(SAMPLES)], unit=Unit.M_PER_S))
    return builder.finish().to_bytes()


def read_every_dataset_with_h5py(image: bytes) -> list[np.ndarray]:
    arrays = []
    with h5py.File(io.BytesIO(image), "r") as f:
        f.visititems(lambda _, obj: arrays.append(obj[()]) if isinstance(obj, h5py.Dataset) else None)
    return arrays


def stored_chunks(image: bytes) -> tuple[list[bytes], int]:
    """Every stored chunk of every dataset, and the bytes of one chunk decoded."""
    chunks, largest = [], 0
    with h5py.File(io.BytesIO(image), "r") as f:

        def visit(_, obj) -> None:
            nonlocal largest
            if not isinstance(obj, h5py.Dataset) or obj.size == 0:
                return
            largest = max(largest, math.prod(obj.chunks) * obj.dtype.itemsize)
            for index in range(obj.id.get_num_chunks()):
                info = obj.id.get_chunk_info(index)
                chunks.append(obj.id.read_direct_chunk(info.chunk_offset)[1])

        f.visititems(visit)
    return chunks, largest


def inflation_alone(chunks: list[bytes], room: int) -> tuple[float, float] | None:
    """Median seconds to inflate every chunk with libdeflate on one thread, into one reused
    buffer and into fresh memory; None without libdeflate."""
    name = ctypes.util.find_library("deflate")
    if name is None:
        return None
    lib = ctypes.CDLL(name)
    lib.libdeflate_alloc_decompressor.restype = ctypes.c_void_p
    lib.libdeflate_zlib_decompress.restype = ctypes.c_int
    lib.libdeflate_zlib_decompress.argtypes = [
        ctypes.c_void_p,
        ctypes.c_char_p,
        ctypes.c_size_t,
        ctypes.c_void_p,
        ctypes.c_size_t,
        ctypes.c_void_p,
    ]
    lib.libdeflate_free_decompressor.argtypes = [ctypes.c_void_p]
    decompressor = lib.libdeflate_alloc_decompressor()
    out = ctypes.create_string_buffer(room)
    size = ctypes.c_size_t()

    def run() -> None:
        for chunk in chunks:
            if lib.libdeflate_zlib_decompress(decompressor, chunk, len(chunk), out, room, ctypes.byref(size)) != 0:
                raise RuntimeError("libdeflate could not inflate a chunk")

    # The same, each chunk inflated into its place in fresh memory the size of all of them:
    # the floor under any reader that hands out new columns (the pages are the kernel's to
    # supply, and the output no longer stays in the cache).
    total = 0
    for chunk in chunks:
        lib.libdeflate_zlib_decompress(decompressor, chunk, len(chunk), out, room, ctypes.byref(size))
        total += size.value

    def run_fresh() -> None:
        columns = mmap.mmap(-1, total + room)
        view = (ctypes.c_char * (total + room)).from_buffer(columns)
        at = ctypes.addressof(view)
        for chunk in chunks:
            if lib.libdeflate_zlib_decompress(decompressor, chunk, len(chunk), at, room, ctypes.byref(size)) != 0:
                raise RuntimeError("libdeflate could not inflate a chunk")
            at += size.value
        del view
        columns.close()

    try:
        return median_seconds(run), median_seconds(run_fresh)
    finally:
        lib.libdeflate_free_decompressor(decompressor)


def measure_peak(path: str, image_file: str) -> None:
    """Runs one path once in this (fresh) interpreter; prints the peak it added, in KiB."""
    with open(image_file, "rb") as f:
        image = f.read()
    if path == "read":
        run = lambda: NavFile.from_bytes(image)  # noqa: E731
    else:
        run = NavFile.from_bytes(image).to_bytes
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


def main() -> None:
    begin = time.perf_counter()
    image = build_image()
    print(f"built a file of {FIXES:,} fixes: {len(image) / 1e6:.1f} MB in {time.perf_counter() - begin:.1f} s")
    nav_file = NavFile.from_bytes(image)
    tree = snapshot(image)
    decoded = sum(data.nbytes for kind, _, data, *_ in tree["items"] if kind == "dataset")
    chunks, largest = stored_chunks(image)

    read = median_seconds(lambda: NavFile.from_bytes(image))
    h5py_read = median_seconds(lambda: read_every_dataset_with_h5py(image))
    inflate = inflation_alone(chunks, largest)
    write = median_seconds(nav_file.to_bytes)
    deflate = compression_alone(shuffled_chunks(tree))
    print(f"median of {RUNS} runs, one process")
    print(
        f"  from_bytes {read:.3f} s; h5py, every dataset into numpy {h5py_read:.3f} s: "
        f"ratio {read / h5py_read:.2f} (goal <= 0.40)"
    )
    if inflate is not None:
        print(
            f"  from_bytes {read:.3f} s; libdeflate inflating the {len(chunks):,} chunks alone {inflate[0]:.3f} s: "
            f"ratio {read / inflate[0]:.2f} (goal <= 1.50)"
        )
        print(
            f"  from_bytes {read:.3f} s; the same inflated into fresh memory {inflate[1]:.3f} s: "
            f"ratio {read / inflate[1]:.2f}"
        )
    if deflate is not None:
        print(
            f"  to_bytes   {write:.3f} s; libdeflate DEFLATE-6 over the same shuffled chunks alone "
            f"{deflate[0]:.3f} s: ratio {write / deflate[0]:.2f} (goal <= 1.15)"
        )

    del nav_file, tree, chunks
    with tempfile.TemporaryDirectory() as folder:
        image_file = os.path.join(folder, "bench.nvl")
        with open(image_file, "wb") as f:
            f.write(image)
        peaks = {path: peak_mib(path, image_file) for path in ("read", "write")}
    where = "" if all(e for _, e in peaks.values()) else " (above the load peak)"
    print(f"peak memory added by one run, fresh interpreter each{where}")
    print(
        f"  from_bytes {peaks['read'][0]:.1f} MiB; decoded datasets {decoded / 2**20:.1f} MiB: "
        f"ratio {peaks['read'][0] * 2**20 / decoded:.2f} (goal <= 1.30)"
    )
    print(
        f"  to_bytes   {peaks['write'][0]:.1f} MiB; image {len(image) / 2**20:.1f} MiB + 1 MiB = "
        f"{len(image) / 2**20 + 1:.1f} MiB (goal: at most that)"
    )


if __name__ == "__main__":
    if len(sys.argv) == 4 and sys.argv[1] == "--peak":
        measure_peak(sys.argv[2], sys.argv[3])
    else:
        main()
