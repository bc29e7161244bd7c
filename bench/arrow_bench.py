"""Columns out and in at scale: numpy and Arrow against h5py, and recording from columns.

A file of 1,000,000 nav points (times, positions, optional heading, speed and accuracy
with absent values, every tenth point with a satellite report of eight satellites) is
recorded once. Then, several times each, side by side in one run:

- numpy: ``NavFile.from_bytes`` plus the seven numeric point columns as numpy arrays
  (``np.asarray(points.column(name))``), against h5py opening the same bytes and reading
  the same seven datasets into numpy arrays;
- arrow: ``NavFile.from_bytes`` plus ``pyarrow.table(f.points)``, against
  ``NavFile.from_bytes`` alone (the export copies no column);
- record: ``NavFileBuilder.add_fixes`` from numpy columns, against building and adding
  one ``NavFix`` per row (the same fixes; ``finish`` is timed apart);
- record with reports: the same plus every tenth row's report of eight satellites, from
  an Arrow ``satellites`` column (a list of satellite structs), against building and
  adding the ``Satellite``, ``SatelliteReport`` and ``NavFix`` objects one by one.

Prints the median of each and the ratios; the two sides of each ratio take turns, so a
change of load on a shared machine falls on both. Run: ``.venv/bin/python bench/arrow_bench.py``.
"""

from __future__ import annotations

import datetime as dt
import io
import statistics
import time

import h5py
import numpy as np
import pyarrow as pa

from navolith_sdk import Constellation, NavFile, NavFileBuilder, NavFix, Satellite, SatelliteReport

POINTS = 1_000_000
RUNS = 5
START_US = int(dt.datetime(2024, 1, 1, tzinfo=dt.timezone.utc).timestamp() * 1_000_000)
NUMERIC = ["gps_time_us", "sys_time_us", "lat", "lon", "heading", "speed_mps", "eph_m"]


def columns() -> dict[str, np.ndarray]:
    i = np.arange(POINTS)
    gps = (START_US + 100_000 * i).astype("datetime64[us]")
    sys = gps.copy()
    sys[i % 3 == 0] = np.datetime64("NaT", "us")
    return {
        "lat": 50.0 + i * 1e-6,
        "lon": 8.0 + i * 1e-6,
        "gps_time": gps,
        "sys_time": sys,
        "heading": (i % 360).astype(np.float64),
        "speed_mps": np.full(POINTS, 12.5),
        "eph_m": np.full(POINTS, 3.0),
    }


def fix_objects(cols: dict[str, np.ndarray]) -> list[NavFix]:
    utc = dt.timezone.utc
    lat, lon, heading, speed, eph = (cols[n].tolist() for n in ("lat", "lon", "heading", "speed_mps", "eph_m"))
    gps = cols["gps_time"].astype(object).tolist()
    sys = cols["sys_time"].astype(object).tolist()
    return [
        NavFix(
            lat[k],
            lon[k],
            gps_time=gps[k].replace(tzinfo=utc),
            sys_time=None if sys[k] is None else sys[k].replace(tzinfo=utc),
            heading=heading[k],
            speed_mps=speed[k],
            eph_m=eph[k],
        )
        for k in range(POINTS)
    ]


def median_seconds(run) -> float:
    return paired_medians(run)[0]


def paired_medians(*runs) -> list[float]:
    """The median time of each run, the runs taking turns: on a machine shared with other
    work, a change of load then falls on all of them alike, which keeps their ratios."""
    times: list[list[float]] = [[] for _ in runs]
    for _ in range(RUNS):
        for run, spent in zip(runs, times):
            start = time.perf_counter()
            run()
            spent.append(time.perf_counter() - start)
    return [statistics.median(spent) for spent in times]


def build_image(cols: dict[str, np.ndarray]) -> bytes:
    builder = NavFileBuilder().with_title("bench").add_fixes(cols)
    sats = [Satellite(Constellation.GPS, prn, in_fix=prn < 5, elevation=30.0, snr=40.0) for prn in range(1, 9)]
    utc = dt.timezone.utc
    for k in range(0, POINTS, 10):
        t = dt.datetime.fromtimestamp((START_US + 100_000 * k) / 1e6, utc)
        builder.add(SatelliteReport(sats, gps_time=t))
    return builder.finish().to_bytes()


def numpy_with_sdk(image: bytes) -> list[np.ndarray]:
    points = NavFile.from_bytes(image).points
    return [np.asarray(points.column(name)) for name in NUMERIC]


def numpy_with_h5py(image: bytes) -> list[np.ndarray]:
    with h5py.File(io.BytesIO(image), "r") as f:
        group = f["nav_points"]
        return [group[name][()] for name in NUMERIC]


def main() -> None:
    cols = columns()
    image = build_image(cols)
    print(f"{POINTS:,} points, image {len(image) / 1e6:.1f} MB, median of {RUNS} runs")

    for ours, theirs in zip(numpy_with_sdk(image), numpy_with_h5py(image)):
        assert np.array_equal(ours.view(np.uint8), theirs.view(np.uint8))
    sdk_numpy, h5py_numpy = paired_medians(lambda: numpy_with_sdk(image), lambda: numpy_with_h5py(image))
    print(f"numpy  from_bytes + 7 columns {sdk_numpy * 1e3:8.1f} ms   h5py {h5py_numpy * 1e3:8.1f} ms"
          f"   ratio {sdk_numpy / h5py_numpy:.2f} x (goal <= 1.0)")

    from_bytes, with_table = paired_medians(
        lambda: NavFile.from_bytes(image), lambda: pa.table(NavFile.from_bytes(image).points)
    )
    print(f"arrow  from_bytes + pa.table   {with_table * 1e3:8.1f} ms   from_bytes {from_bytes * 1e3:8.1f} ms"
          f"   adds {100 * (with_table / from_bytes - 1):.1f} % (goal <= 10 %)")

    fixes = fix_objects(cols)

    def one_by_one() -> None:
        builder = NavFileBuilder()
        for fix in fix_objects(cols):
            builder.add(fix)

    from_columns, by_objects = paired_medians(lambda: NavFileBuilder().add_fixes(cols), one_by_one)
    finish = median_seconds(lambda: NavFileBuilder().add_fixes(cols).finish())
    head = {name: column[:1000] for name, column in cols.items()}
    assert pa.table(NavFileBuilder().add_fixes(head).finish().points).equals(
        pa.table(_finished(fixes[:1000]).points)
    )
    print(f"record add_fixes               {from_columns * 1e3:8.1f} ms   NavFix one by one {by_objects * 1e3:8.1f} ms"
          f"   {by_objects / from_columns:.0f} x faster (goal >= 20 x); add_fixes + finish {finish * 1e3:.1f} ms")
    record_with_reports(cols)


def satellite_column() -> pa.Array:
    """Every tenth row's eight satellites as an Arrow list of structs; null elsewhere."""
    has_report = np.arange(POINTS) % 10 == 0
    offsets = np.concatenate([[0], np.cumsum(np.where(has_report, 8, 0))]).astype(np.int32)
    count = int(offsets[-1])
    prn = np.tile(np.arange(1, 9, dtype=np.uint32), count // 8)
    items = pa.StructArray.from_arrays(
        [
            pa.DictionaryArray.from_arrays(np.zeros(count, np.uint8), ["gps"]),
            pa.array(prn),
            pa.array(prn < 5),
            pa.array(np.full(count, 30.0, np.float32)),
            pa.array(np.full(count, 40.0, np.float32)),
        ],
        names=["constellation", "prn", "in_fix", "elevation", "snr"],
    )
    return pa.ListArray.from_arrays(pa.array(offsets), items, mask=pa.array(~has_report))


def record_with_reports(cols: dict[str, np.ndarray]) -> None:
    with_satellites = {**cols, "satellites": satellite_column()}

    def one_by_one() -> None:
        builder = NavFileBuilder()
        for k, fix in enumerate(fix_objects(cols)):
            builder.add(fix)
            if k % 10 == 0:
                sats = [Satellite(Constellation.GPS, prn, in_fix=prn < 5, elevation=30.0, snr=40.0) for prn in range(1, 9)]
                builder.add(SatelliteReport(sats, gps_time=fix.gps_time))

    from_columns, by_objects = paired_medians(lambda: NavFileBuilder().add_fixes(with_satellites), one_by_one)
    print(f"record with reports            {from_columns * 1e3:8.1f} ms   one by one {by_objects * 1e3:8.1f} ms"
          f"   {by_objects / from_columns:.0f} x faster")


def _finished(fixes: list[NavFix]) -> NavFile:
    builder = NavFileBuilder()
    for fix in fixes:
        builder.add(fix)
    return builder.finish()


if __name__ == "__main__":
    main()
