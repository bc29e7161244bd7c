"""Whole columns in: NavFileBuilder.add_fixes from mappings, numpy arrays and Arrow
tables, row by row checked as NavFix is, and arrays where Channel takes lists."""

from __future__ import annotations

import array
import datetime as dt

import numpy as np
import pyarrow as pa
import pytest

from navolith_sdk import Channel, NavFile, NavFileBuilder, NavFix
from recording import T0, at

T0_US = int(T0.timestamp() * 1_000_000)


def fixes_of(builder: NavFileBuilder) -> list[tuple]:
    f = builder.finish()
    return [(p.lat, p.lon, p.gps_time, p.sys_time, p.heading, p.speed_mps, p.eph_m) for p in f.points]


def one_by_one(rows: list[dict]) -> list[tuple]:
    builder = NavFileBuilder()
    for row in rows:
        builder.add(NavFix(**row))
    return fixes_of(builder)


ROWS = [
    {"lat": 51.5, "lon": -0.1, "gps_time": at(0), "sys_time": None, "heading": 10.0, "speed_mps": None, "eph_m": 2.0},
    {"lat": 51.6, "lon": -0.2, "gps_time": None, "sys_time": at(1.5), "heading": None, "speed_mps": 3.0, "eph_m": None},
    {"lat": 51.7, "lon": -0.3, "gps_time": at(2), "sys_time": at(2.25), "heading": 0.0, "speed_mps": 0.0, "eph_m": 1.0},
]


def as_columns(rows: list[dict]) -> dict[str, list]:
    return {name: [row[name] for row in rows] for name in rows[0]}


def as_micros(times: list) -> np.ndarray:
    return np.array(
        [np.datetime64("NaT", "us") if t is None else np.datetime64(t.replace(tzinfo=None), "us") for t in times],
        dtype="datetime64[us]",
    )


def numpy_columns(rows: list[dict]) -> dict[str, np.ndarray]:
    columns = as_columns(rows)
    out = {}
    for name, values in columns.items():
        if name.endswith("_time"):
            out[name] = as_micros(values)
        else:
            out[name] = np.array([np.nan if v is None else v for v in values], dtype=np.float64)
    return out


def arrow_table(rows: list[dict]) -> pa.Table:
    columns = as_columns(rows)
    return pa.table(
        {
            name: pa.array(values, type=pa.timestamp("us", tz="UTC") if name.endswith("_time") else pa.float64())
            for name, values in columns.items()
        }
    )


@pytest.mark.parametrize("make", [as_columns, arrow_table, lambda rows: arrow_table(rows).to_batches()[0]])
def test_columns_give_the_fixes_one_by_one_gives(make):
    assert fixes_of(NavFileBuilder().add_fixes(make(ROWS))) == one_by_one(ROWS)


def test_numpy_columns_with_nat_as_absent_time():
    got = fixes_of(NavFileBuilder().add_fixes(numpy_columns(ROWS)))
    expected = one_by_one(ROWS)
    # numpy has no absent float: NaN stays a value, as NavFix(heading=nan) keeps it.
    assert [g[:4] for g in got] == [e[:4] for e in expected]
    assert np.isnan(got[1][4]) and got[0][4] == 10.0


def test_time_encodings_agree():
    micros = np.array([T0_US, T0_US + 1_000_000], dtype=np.int64)
    lat = np.array([1.0, 2.0])
    lon = [3, 4]  # ints and lists mix with arrays
    expected = fixes_of(NavFileBuilder().add_fixes({"lat": lat, "lon": lon, "gps_time": [at(0), at(1)]}))
    for times in (
        micros,
        array.array("q", micros.tolist()),
        micros.astype("datetime64[us]"),
        (micros * 1000).astype("datetime64[ns]"),
        pa.array(micros * 1000, type=pa.timestamp("ns", tz="Europe/Paris")),
    ):
        columns = {"lat": lat, "lon": lon, "gps_time": times}
        source = pa.table(columns) if isinstance(times, pa.Array) else columns
        assert fixes_of(NavFileBuilder().add_fixes(source)) == expected


@pytest.mark.parametrize(
    ("columns", "error", "message", "note"),
    [
        ({"lat": [1.0, 2.0, "x"], "lon": [1.0] * 3, "gps_time": [at(0)] * 3}, TypeError, None, "row 2 of the column 'lat'"),
        ({"lat": [1.0, 2.0], "lon": [1.0, 2.0], "gps_time": [at(0), None]}, ValueError, "^provide gps_time or sys_time", "row 1 of the columns 'gps_time' and 'sys_time'"),
        ({"lat": [1.0, 2.0], "lon": [1.0, 2.0], "gps_time": [at(0), dt.datetime(2024, 1, 1)]}, TypeError, "^expected a datetime with non-None tzinfo", "row 1 of the column 'gps_time'"),
        ({"lat": [1.0, 2.0], "lon": [1.0, 2.0], "sys_time": np.array([0, 2**63 - 1], dtype=np.int64)}, ValueError, "outside the supported range", "row 1 of the column 'sys_time'"),
        (pa.table({"lat": [1.0, None], "lon": [1.0, 2.0], "gps_time": pa.array([T0_US] * 2, pa.int64())}), TypeError, None, "row 1 of the column 'lat'"),
    ],
)
def test_first_bad_row_fails_and_adds_nothing(columns, error, message, note):
    builder = NavFileBuilder().add(NavFix(0.0, 0.0, gps_time=at(-1)))
    with pytest.raises(error, match=message) as raised:
        builder.add_fixes(columns)
    assert any(note in text for text in raised.value.__notes__)
    assert len(builder.finish().points) == 1


def test_first_bad_row_across_columns():
    # lat fails at row 3, the times at row 1: row 1 is the first bad row.
    columns = {"lat": [0.0, 0.0, 0.0, "x"], "lon": [0.0] * 4, "gps_time": [at(0), None, at(2), at(3)]}
    with pytest.raises(ValueError) as raised:
        NavFileBuilder().add_fixes(columns)
    assert "row 1" in raised.value.__notes__[-1]


@pytest.mark.parametrize(
    ("columns", "error", "message"),
    [
        ({"lat": [1.0], "lon": [1.0], "alt": [3.0]}, ValueError, "^unknown fix column 'alt'"),
        ({"lon": [1.0], "gps_time": [T0]}, ValueError, "^the fix columns need 'lat'$"),
        ({"lat": [1.0, 2.0], "lon": [1.0], "gps_time": [T0, T0]}, ValueError, "^the fix column 'lon' has 1 rows where 'lat' has 2$"),
        ({"lat": np.zeros((2, 2)), "lon": [1.0]}, ValueError, "one-dimensional"),
        ({"lat": [1.0], "lon": [1.0], "gps_time": np.array([1.5])}, TypeError, "time column cannot hold"),
        (pa.table({"lat": [1.0], "lon": [1.0], "gps_time": pa.array([T0_US], pa.timestamp("us"))}), TypeError, "without a time zone"),
        (pa.table({"lat": ["a"], "lon": [1.0]}), TypeError, "cannot hold the Arrow type 'u'"),
        ([1.0, 2.0], TypeError, "neither a mapping"),
    ],
)
def test_bad_columns_are_refused(columns, error, message):
    builder = NavFileBuilder()
    with pytest.raises(error, match=message):
        builder.add_fixes(columns)
    builder.add(NavFix(0.0, 0.0, gps_time=T0))  # still usable, nothing added
    assert len(builder.finish().points) == 1


def test_round_trip_through_arrow():
    f = NavFile.from_bytes(NavFileBuilder().add_fixes(as_columns(ROWS)).finish().to_bytes())
    table = pa.table(f.points).drop_columns(["satellites"])
    again = NavFileBuilder().add_fixes(table).finish()
    assert pa.table(again.points).equals(pa.table(f.points))


def test_channel_takes_arrays_as_lists():
    times = [at(0), at(1), at(2)]
    values = [1.0, 2.5, -3.0]
    expected = Channel("c", times, values)
    micros = np.array([T0_US + i * 1_000_000 for i in range(3)])
    for t in (times, micros, micros.astype("datetime64[us]"), micros.astype("datetime64[us]").astype("datetime64[ms]")):
        for v in (values, np.array(values), np.array(values, dtype=np.float32), array.array("d", values)):
            assert Channel("c", t, v) == expected
    vector = Channel("v", times[:2], np.arange(6.0), components=["x", "y", "z"])
    assert vector.values == [0.0, 1.0, 2.0, 3.0, 4.0, 5.0]
    with pytest.raises(TypeError, match="^'None' is not an instance of 'datetime'") as raised:
        Channel("c", np.array(["2024-01-01", "NaT"], dtype="datetime64[us]"), [1.0, 2.0])
    assert raised.value.__notes__ == ["while processing row 1", "while processing 'times'"]
    with pytest.raises(TypeError, match="^a number column cannot hold elements of the buffer format"):
        Channel("c", times, np.array(["a", "b", "c"]))


def test_dataframe_example_runs(tmp_path, monkeypatch, capsys):
    pytest.importorskip("polars")
    pytest.importorskip("duckdb")
    import pathlib
    import runpy

    monkeypatch.chdir(tmp_path)
    runpy.run_path(str(pathlib.Path(__file__).parents[2] / "examples" / "dataframe_to_nvl.py"))
    assert capsys.readouterr().out.startswith("600 fixes, 168 of them faster than 12 m/s")


def test_journal_records_column_fixes(tmp_path):
    journal = tmp_path / "drive.journal"
    builder = NavFileBuilder().with_journal(str(journal)).add_fixes(as_columns(ROWS))
    with pytest.raises(TypeError):
        builder.add_fixes({"lat": ["x"], "lon": [0.0], "gps_time": [at(9)]})
    del builder
    assert fixes_of(NavFileBuilder.recover(str(journal))) == one_by_one(ROWS)
