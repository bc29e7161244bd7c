"""Fix-quality columns: the dilutions of precision against a plain numpy reference of the
documented formula on 10,000 random sky geometries (degenerate ones included), the counts
and C/N0, and the sources `track.quality` takes."""

from __future__ import annotations

import datetime as dt
from typing import Any

import numpy as np
import pytest
from navolith_sdk import NavFileBuilder, Satellite, track
from navolith_sdk.enums import Constellation

T0 = dt.datetime(2024, 5, 1, tzinfo=dt.UTC)
CONSTELLATIONS = list(Constellation)


def reference_dops(sky: list[tuple[float, float, int]]) -> np.ndarray:
    """(hdop, vdop, pdop, gdop, tdop) of (elevation, azimuth, constellation) rows: the
    geometry matrix with one clock column per constellation, inverted as a whole."""
    systems = sorted({c for _, _, c in sky})
    if len(sky) < 3 + len(systems):
        return np.full(5, np.nan)
    el = np.radians([e for e, _, _ in sky])
    az = np.radians([a for _, a, _ in sky])
    g = np.zeros((len(sky), 3 + len(systems)))
    g[:, 0], g[:, 1], g[:, 2] = -np.cos(el) * np.sin(az), -np.cos(el) * np.cos(az), -np.sin(el)
    for row, (_, _, c) in enumerate(sky):
        g[row, 3 + systems.index(c)] = 1.0
    _, singular, vt = np.linalg.svd(g, full_matrices=False)
    if singular[-1] <= singular[0] * max(g.shape) * np.finfo(float).eps:
        return np.full(5, np.nan)
    q = np.diag(vt.T @ np.diag(singular**-2) @ vt)  # (G^T G)^-1 without squaring G's condition
    clock = q[3:].sum()
    return np.sqrt([q[0] + q[1], q[2], q[:3].sum(), q.sum(), clock])


def random_skies(rng: np.random.Generator, count: int) -> list[list[Satellite]]:
    skies = []
    for i in range(count):
        kind = i % 10
        systems = rng.choice(len(CONSTELLATIONS), size=rng.integers(1, 4), replace=False)
        n = int(rng.integers(0, 16))
        el = rng.uniform(0, 90, n).astype(np.float32)
        az = rng.uniform(0, 360, n).astype(np.float32)
        if kind == 7:  # one cone around the vertical: up and clock cannot be told apart
            el[:] = np.float32(rng.uniform(5, 85))
            systems = systems[:1]
        elif kind == 8:  # every satellite in one direction
            el[:], az[:] = el[:1], az[:1]
        used = rng.random(n) < 0.8
        snr = rng.uniform(15, 55, n).astype(np.float32)
        sats = []
        for k in range(n):
            constellation = CONSTELLATIONS[int(systems[k % len(systems)])]
            measured = kind != 9 or k % 3  # some used satellites without a direction
            sats.append(
                Satellite(
                    constellation,
                    k + 1,
                    in_fix=bool(used[k]),
                    elevation=float(el[k]) if measured else None,
                    azimuth=float(az[k]) if measured else None,
                    snr=float(snr[k]) if k % 4 else None,
                )
            )
        skies.append(sats)
    return skies


def file_of(skies: list[list[Satellite] | None]) -> Any:
    times = [T0 + dt.timedelta(seconds=i) for i in range(len(skies))]
    columns = {"lat": [0.0] * len(skies), "lon": [0.0] * len(skies), "gps_time": times, "satellites": skies}
    return NavFileBuilder().add_fixes(columns).finish()


def test_dops_match_a_numpy_reference_on_random_skies() -> None:
    rng = np.random.default_rng(30)
    skies = random_skies(rng, 10_000)
    table = track.quality(file_of(skies))
    got = np.column_stack([table[name] for name in ("hdop", "vdop", "pdop", "gdop", "tdop")])
    want = np.array([
        reference_dops([
            (s.elevation, s.azimuth, int(s.constellation))
            for s in sky
            if s.in_fix and s.elevation is not None and s.azimuth is not None
        ])
        for sky in skies
    ])
    assert np.array_equal(np.isnan(got), np.isnan(want))
    finite = ~np.isnan(want)
    assert np.all(np.abs(got[finite] - want[finite]) <= 1e-9 * np.maximum(1.0, np.abs(want[finite])))
    assert finite.any(axis=1).sum() > 4_000 and (~finite).all(axis=1).sum() > 1_000  # both kinds were tried


def test_counts_and_cn0_per_fix() -> None:
    gps, glonass, galileo = Constellation.GPS, Constellation.GLONASS, Constellation.GALILEO
    skies: list[list[Satellite] | None] = [
        [
            Satellite(gps, 1, in_fix=True, elevation=90, azimuth=0, snr=40),
            Satellite(gps, 2, in_fix=True, elevation=0, azimuth=0, snr=30),
            Satellite(glonass, 3, in_fix=True, elevation=0, azimuth=120, snr=99),  # the no-data sentinel
            Satellite(galileo, 4, in_fix=False, elevation=20, azimuth=240, snr=50),
        ],
        None,
        [],
    ]
    table = track.quality(file_of(skies))
    assert table["has_report"].tolist() == [True, False, True]
    assert table["tracked"].tolist() == [4, 0, 0]
    assert table["used"].tolist() == [3, 0, 0]
    assert (table["tracked_gps"].tolist(), table["used_glonass"].tolist(), table["used_galileo"].tolist()) == (
        [2, 0, 0],
        [1, 0, 0],
        [0, 0, 0],
    )
    assert table["cn0_mean"][0] == 35.0 and table["cn0_min"][0] == 30.0 and table["cn0_max"][0] == 40.0
    assert np.isnan(table["cn0_mean"][1:]).all() and np.isnan(table["hdop"]).all()  # 3 used, 2 clocks


def test_sources_points_mapping_and_arrow() -> None:
    pa = pytest.importorskip("pyarrow")
    skies = random_skies(np.random.default_rng(1), 50)
    file = file_of(skies)
    expected = track.quality(file)
    assert pa.table(expected).column_names[:3] == ["has_report", "tracked", "used"]
    times = np.datetime64("2024-05-01T00:00:00", "us") + np.arange(50) * np.timedelta64(1, "s")
    mapping = {"lat": np.zeros(50), "lon": np.zeros(50), "time": times, "satellites": skies}
    for source in (file.points, pa.table(file.points), mapping):
        got = track.quality(source)
        assert len(got) == 50 and list(got.columns) == list(expected.columns)
        for name, column in expected.columns.items():
            np.testing.assert_array_equal(got[name], column)
