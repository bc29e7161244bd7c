"""CSV as real exports write it: epoch times, zone-less times refused unless UTC is
assumed, other delimiters, speeds in named units, and one recording per group."""

from __future__ import annotations

import datetime as dt

import pytest
from hypothesis import HealthCheck, given, settings
from hypothesis import strategies as st
from navolith_sdk import NavFile
from navolith_sdk.cli import main
from navolith_sdk.convert import ConversionError, import_csv, import_csv_groups

UTC = dt.UTC
T = dt.datetime(2025, 6, 2, 8, 0, tzinfo=UTC)  # 1748851200


@pytest.mark.parametrize(
    "header, cell, expected",
    [
        ("time", "1748851200", T),
        ("time", "1748851200.25", T + dt.timedelta(milliseconds=250)),
        ("time", "1748851200250", T + dt.timedelta(milliseconds=250)),  # milliseconds by size
        ("time_ms", "1748851200250", T + dt.timedelta(milliseconds=250)),
        ("epoch_ms", "5000", dt.datetime(1970, 1, 1, 0, 0, 5, tzinfo=UTC)),  # milliseconds by name
        ("epoch", "-1.5", dt.datetime(1969, 12, 31, 23, 59, 58, 500000, tzinfo=UTC)),
        ("time", "2025-06-02T10:00:00+02:00", T),
        ("time", "2025-06-02T08:00:00Z", T),
    ],
)
def test_times_as_texts_and_epoch_numbers(tmp_path, header, cell, expected):
    path = tmp_path / "t.csv"
    path.write_text(f"lat,lon,{header}\n1,2,{cell}\n")
    assert import_csv(path).points.gps_times() == [expected]


def test_zone_less_times_are_refused_unless_utc_is_assumed(tmp_path):
    path = tmp_path / "t.csv"
    path.write_text("lat,lon,time\n1,2,2025-06-02 08:00:00\n")
    with pytest.raises(ConversionError) as error:
        import_csv(path)
    assert str(error.value) == (
        f"{path}:2: time '2025-06-02 08:00:00' has no offset from UTC: add one, or assume UTC (--assume-utc)"
    )
    assert import_csv(path, assume_utc=True).points.gps_times() == [T]
    assert main(["import", str(path), "--assume-utc", "-o", str(tmp_path / "t.nvl")]) == 0
    assert main(["import", str(path), "-o", str(tmp_path / "u.nvl")]) == 1


@pytest.mark.parametrize("delimiter", [",", ";", "\t"])
def test_the_delimiter_is_sniffed(tmp_path, delimiter):
    path = tmp_path / "t.csv"
    note = "a b" if delimiter == "," else "a,b"  # a comma in a cell does not mislead
    path.write_text(delimiter.join(["lat", "lon", "time", "note"]) + "\n" + delimiter.join(["50.5", "8.25", "1748851200", note]) + "\n")
    file = import_csv(path)
    assert file.points.latitudes() == [50.5] and file.points.longitudes() == [8.25]


@pytest.mark.parametrize(
    "header, value, mps",
    [
        ("speed", "10", 10.0),
        ("speed_mps", "10", 10.0),
        ("speed_kmh", "36", 10.0),
        ("Speed (km/h)", "36", 10.0),
        ("speed_mph", "10", 4.4704),
        ("speed_kn", "10", 5.144444444444445),
        ("speed_knots", "1", 0.5144444444444445),
    ],
)
def test_speed_columns_named_for_their_unit(tmp_path, header, value, mps):
    path = tmp_path / "t.csv"
    path.write_text(f"lat;lon;time;{header}\n1;2;1748851200;{value}\n")
    assert import_csv(path).points.speeds_mps() == [pytest.approx(mps, rel=1e-12)]


def test_one_recording_per_group(tmp_path):
    path = tmp_path / "fleet.csv"
    path.write_text(
        "vehicle,time,lat,lon\n"
        "van/1,1748851200,50.0,8.0\n"
        "truck 2,1748851200,40.0,-3.0\n"
        "van/1,1748851201,50.001,8.0\n"
        "truck 2,1748851202,40.001,-3.0\n"
        "van/1,1748851202,50.002,8.0\n"
    )
    written = import_csv_groups(path, "Vehicle", tmp_path / "out")
    assert written == [str(tmp_path / "out" / "van_1.nvl"), str(tmp_path / "out" / "truck_2.nvl")]
    van, truck = (NavFile.open(p) for p in written)
    assert van.points.latitudes() == [50.0, 50.001, 50.002] and truck.points.longitudes() == [-3.0, -3.0]
    assert (van.meta.title, van.meta.identity) == ("fleet van/1", "van/1")
    assert main(["import", str(path), "--group", "vehicle", "-o", str(tmp_path / "cli")]) == 0
    assert sorted(p.name for p in (tmp_path / "cli").iterdir()) == ["truck_2.nvl", "van_1.nvl"]
    with pytest.raises(ConversionError, match=r":1: no group column 'driver'$"):
        import_csv_groups(path, "driver", tmp_path / "none")
    assert not (tmp_path / "none").exists()  # nothing written for a refused input


def test_columns_left_out_are_logged_with_their_rows(tmp_path, caplog):
    path = tmp_path / "t.csv"
    path.write_text("lat,lon,time,altitude,note\n1,2,1748851200,5,a\n1,2,1748851201,6,b\n")
    with caplog.at_level("WARNING", logger="navolith_sdk.convert"):
        import_csv(path)
    assert caplog.messages == [f"{path}: the column(s) altitude, note of 2 row(s) left out"]


SPEED_UNITS = {"speed_mps": 1.0, "speed_kmh": 1 / 3.6, "speed_mph": 0.44704, "speed_kn": 1852 / 3600}


@settings(max_examples=30, deadline=None, suppress_health_check=[HealthCheck.function_scoped_fixture])
@given(
    rows=st.lists(
        st.fixed_dictionaries(
            {
                "lat": st.floats(-90, 90),
                "lon": st.floats(-180, 180),
                "gps": st.integers(0, 4_000_000_000_000_000),
            },
            optional={
                "sys": st.integers(-1_000_000_000_000_000, 4_000_000_000_000_000),
                "heading": st.floats(0, 360, exclude_max=True),
                "speed": st.floats(0, 500),
                "eph": st.floats(0, 1000),
                "note": st.text(alphabet="abc ;,\"\n", max_size=5),
            },
        ),
        min_size=1,
        max_size=8,
        unique_by=lambda row: row["gps"],
    ),
    speed_column=st.sampled_from(sorted(SPEED_UNITS)),
    epoch=st.booleans(),
    delimiter=st.sampled_from([",", ";", "\t"]),
)
def test_no_value_is_lost(tmp_path_factory, caplog, rows, speed_column, epoch, delimiter):
    """Each value of a generated table comes back at its point (times as epoch seconds or
    RFC 3339 texts, speeds converted from their column's unit); the column left out is
    named in the log with its row count."""
    import csv
    import io

    def text(micros: int) -> str:
        instant = dt.datetime(1970, 1, 1, tzinfo=UTC) + dt.timedelta(microseconds=micros)
        size = abs(micros)
        sign = "-" if micros < 0 else ""
        return f"{sign}{size // 1_000_000}.{size % 1_000_000:06d}" if epoch else instant.isoformat()

    out = io.StringIO()
    writer = csv.writer(out, delimiter=delimiter, lineterminator="\r\n")
    writer.writerow(["Latitude", "lon", "epoch" if epoch else "time", "sys_time_s" if epoch else "sys_time",
                     "course", speed_column, "eph_m", "note"])  # fmt: skip
    for row in rows:
        writer.writerow([repr(row["lat"]), repr(row["lon"]), text(row["gps"]),
                         text(row["sys"]) if "sys" in row else "", repr(row.get("heading", "")).strip("'"),
                         repr(row["speed"] / SPEED_UNITS[speed_column]) if "speed" in row else "",
                         repr(row.get("eph", "")).strip("'"), row.get("note", "")])  # fmt: skip
    path = tmp_path_factory.mktemp("gen") / "gen.csv"
    path.write_text(out.getvalue(), newline="")
    caplog.clear()
    with caplog.at_level("WARNING", logger="navolith_sdk.convert"):
        points = import_csv(path).points
    instants = [dt.datetime(1970, 1, 1, tzinfo=UTC) + dt.timedelta(microseconds=r["gps"]) for r in rows]
    order = sorted(range(len(rows)), key=lambda i: instants[i])  # the file orders its points by time
    assert points.gps_times() == [instants[i] for i in order]
    assert points.latitudes() == [rows[i]["lat"] for i in order]
    assert points.longitudes() == [rows[i]["lon"] for i in order]
    assert points.headings() == [rows[i].get("heading") for i in order]
    assert points.eph_m_values() == [rows[i].get("eph") for i in order]
    speeds = [rows[i].get("speed") for i in order]
    assert points.speeds_mps() == [None if v is None else pytest.approx(v, rel=1e-12) for v in speeds]
    sys_times = [dt.datetime(1970, 1, 1, tzinfo=UTC) + dt.timedelta(microseconds=rows[i]["sys"]) if "sys" in rows[i]
                 else None for i in order]  # fmt: skip
    assert points.sys_times() == sys_times
    assert caplog.messages == [f"{path}: the column(s) note of {len(rows)} row(s) left out"]
