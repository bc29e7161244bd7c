"""Whole columns in: NavFileBuilder.add_fixes from mappings, numpy arrays and Arrow
tables, row by row checked as NavFix is, and arrays where Channel takes lists."""

from __future__ import annotations

import array
import datetime as dt

import numpy as np
import pyarrow as pa
import pytest

from navolith_sdk import Channel, Constellation, NavFile, NavFileBuilder, NavFix, Satellite, SatelliteReport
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


SATELLITES = [
    [Satellite(Constellation.GPS, 12, in_fix=True, elevation=45.1, azimuth=200.0, snr=38.5)],
    None,
    [Satellite(Constellation.GALILEO, 4, azimuth=12.0), Satellite(Constellation.BEIDOU, 30, snr=0.0)],
]


def points_of(builder: NavFileBuilder) -> list:
    f = builder.finish()
    return [(p.lat, p.gps_time, p.sys_time, p.satellites) for p in f.points]


def with_reports_one_by_one() -> list:
    builder = NavFileBuilder()
    for row, tracked in zip(ROWS, SATELLITES):
        builder.add(NavFix(**row))
        if tracked is not None:
            builder.add(SatelliteReport(tracked, gps_time=row["gps_time"], sys_time=row["sys_time"]))
    return points_of(builder)


def test_satellite_column_gives_each_fix_its_report():
    expected = with_reports_one_by_one()
    assert [p[3] is not None for p in expected] == [True, False, True]
    from_lists = points_of(NavFileBuilder().add_fixes({**as_columns(ROWS), "satellites": SATELLITES}))
    assert from_lists == expected
    # The points' own Arrow table (a list of satellite structs) records the same again.
    f = NavFile.from_bytes(NavFileBuilder().add_fixes({**as_columns(ROWS), "satellites": SATELLITES}).finish().to_bytes())
    assert points_of(NavFileBuilder().add_fixes(pa.table(f.points))) == expected
    assert points_of(NavFileBuilder().add_fixes({**as_columns(ROWS), "satellites": pa.table(f.points)["satellites"]})) == expected


def satellite_table(satellites: pa.Array) -> pa.Table:
    rows = len(satellites)
    return pa.table({"lat": [1.0] * rows, "lon": [2.0] * rows, "gps_time": pa.array([T0_US + k * 1_000_000 for k in range(rows)], pa.timestamp("us", "UTC")), "satellites": satellites})


def satellites_of(*rows, prn_type=pa.int64(), constellation_type=pa.utf8()) -> pa.Array:
    item = pa.struct([("constellation", constellation_type), ("prn", prn_type), ("in_fix", pa.bool_()), ("snr", pa.float64())])
    return pa.array(rows, type=pa.list_(item))


def sat(prn=7, constellation="gps", in_fix=False, snr=None) -> dict:
    return {"constellation": constellation, "prn": prn, "in_fix": in_fix, "snr": snr}


def test_arrow_satellite_encodings_agree():
    expected = points_of(NavFileBuilder().add_fixes(satellite_table(satellites_of([sat(7, "glonass", True, 30.5)], None, []))))
    assert expected[0][3].tracked == [Satellite(Constellation.GLONASS, 7, in_fix=True, snr=30.5)]
    assert expected[1][3] is None and expected[2][3].tracked == []
    for prn_type, constellation_type in [
        (pa.uint8(), pa.large_utf8()),
        (pa.int32(), pa.dictionary(pa.int8(), pa.utf8())),
        (pa.uint32(), pa.dictionary(pa.uint8(), pa.large_utf8())),
    ]:
        satellites = satellites_of([sat(7, "glonass", True, 30.5)], None, [], prn_type=prn_type, constellation_type=constellation_type)
        assert points_of(NavFileBuilder().add_fixes(satellite_table(satellites))) == expected
    # Rows spread over batches and sliced arrays keep their places.
    table = satellite_table(satellites_of([sat(1)], [sat(2)], None, [sat(3), sat(4)]))
    sliced = pa.Table.from_batches([table.slice(0, 1).to_batches()[0], table.slice(1).to_batches()[0]])
    assert points_of(NavFileBuilder().add_fixes(sliced)) == points_of(NavFileBuilder().add_fixes(table))
    assert [len(p[3].tracked) if p[3] else None for p in points_of(NavFileBuilder().add_fixes(sliced))] == [1, 1, None, 2]


@pytest.mark.parametrize(
    ("satellites", "error", "message", "notes"),
    [
        (satellites_of([sat()], [sat(), sat(-1)]), OverflowError, "can't convert negative int to unsigned", ["while processing the field 'prn'", "while processing satellite 1", "while processing row 1 of the column 'satellites'"]),
        (satellites_of([sat()], [sat(2**32)]), OverflowError, "Python int too large to convert to C unsigned int", ["while processing the field 'prn'", "while processing satellite 0", "while processing row 1 of the column 'satellites'"]),
        (satellites_of([sat(None)]), TypeError, "'NoneType' object cannot be interpreted as an integer", ["while processing the field 'prn'", "while processing satellite 0", "while processing row 0 of the column 'satellites'"]),
        (satellites_of([sat()], [sat(constellation="galileo")], [sat(constellation="mars")]), ValueError, "unknown constellation 'mars'; the constellations are gps, glonass, galileo, beidou, navic and qzss", ["while processing the field 'constellation'", "while processing satellite 0", "while processing row 2 of the column 'satellites'"]),
        (satellites_of([sat(in_fix=None)]), TypeError, None, ["while processing the field 'in_fix'", "while processing satellite 0", "while processing row 0 of the column 'satellites'"]),
        ([[SATELLITES[0][0]], [SATELLITES[0][0], "gps"]], TypeError, "'str' object is not an instance of 'Satellite'", ["while processing satellite 1", "while processing row 1 of the column 'satellites'"]),
        ([[SATELLITES[0][0]], 5], TypeError, None, ["while processing row 1 of the column 'satellites'"]),
    ],
)
def test_first_bad_satellite_fails_and_adds_nothing(satellites, error, message, notes):
    columns = satellite_table(satellites) if isinstance(satellites, pa.Array) else {"lat": [1.0] * len(satellites), "lon": [2.0] * len(satellites), "gps_time": [at(k) for k in range(len(satellites))], "satellites": satellites}
    builder = NavFileBuilder()
    with pytest.raises(error) as raised:
        builder.add_fixes(columns)
    assert message is None or str(raised.value) == message
    assert raised.value.__notes__[-len(notes):] == notes
    assert len(builder.finish().points) == 0


@pytest.mark.parametrize("field", [{"prn": -1}, {"prn": 2**32}, {"prn": None}, {"in_fix": None}])
def test_satellite_checks_match_satellite(field):
    with pytest.raises(Exception) as direct:
        Satellite(Constellation.GPS, **{"prn": 1, **field})
    with pytest.raises(type(direct.value)) as from_columns:
        NavFileBuilder().add_fixes(satellite_table(satellites_of([sat(**field)])))
    assert str(from_columns.value) == str(direct.value)


@pytest.mark.parametrize(
    ("satellites", "message"),
    [
        (pa.array([1, 2]), "must be a list of structs, not of the Arrow type 'l'"),
        (pa.array([[{"constellation": "gps"}]]), "the satellites need the field 'prn'"),
        (pa.array([[{"constellation": "gps", "prn": 1, "alt": 3.0}]]), "unknown satellite field 'alt'"),
        (pa.array([[{"constellation": "gps", "prn": 1.5}]]), "the satellite field 'prn' cannot hold the Arrow type 'g'"),
    ],
)
def test_bad_satellite_columns_are_refused(satellites, message):
    with pytest.raises(TypeError, match=message):
        NavFileBuilder().add_fixes(satellite_table(satellites))


def test_journal_records_column_reports(tmp_path):
    journal = tmp_path / "drive.journal"
    NavFileBuilder().with_journal(str(journal)).add_fixes({**as_columns(ROWS), "satellites": SATELLITES})
    assert points_of(NavFileBuilder.recover(str(journal))) == with_reports_one_by_one()
