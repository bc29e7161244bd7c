"""GPX, GeoJSON and CSV: round trips, what imports accept and how they refuse bad input."""

from __future__ import annotations

import datetime as dt
import io
import json
import logging

import pytest

from navolith_sdk import MarkerIcon, NavFile
from navolith_sdk.convert import (
    ConversionError,
    export_csv,
    export_geojson,
    export_gpx,
    import_csv,
    import_gpx,
    read_gpx,
    write_geojson,
)
from recording import full_builder

UTC = dt.timezone.utc
POINT_COLUMNS = ("latitudes", "longitudes", "gps_times", "sys_times", "headings", "speeds_mps", "eph_m_values")


@pytest.fixture(scope="module")
def recorded() -> NavFile:
    return full_builder().finish()


def columns(file: NavFile) -> dict[str, list]:
    return {name: getattr(file.points, name)() for name in POINT_COLUMNS}


@pytest.mark.parametrize("export, import_", [(export_gpx, import_gpx), (export_csv, import_csv)], ids=["gpx", "csv"])
def test_points_round_trip_exactly(tmp_path, recorded, export, import_):
    target = tmp_path / f"track.{'gpx' if export is export_gpx else 'csv'}"
    export(recorded, target)
    assert columns(import_(target)) == columns(recorded)


def test_gpx_round_trip_keeps_markers_and_event_markers(tmp_path, recorded):
    export_gpx(recorded, tmp_path / "t.gpx")
    back = import_gpx(tmp_path / "t.gpx")
    assert [(m.time, m.label, m.icon, m.lat, m.lon) for m in back.markers] == [
        (m.time, m.label, m.icon, m.lat, m.lon) for m in recorded.markers
    ]
    assert [(e.variant_path, e.sys_time, e.annotation) for e in back.event_markers] == [
        (e.variant_path, e.sys_time, e.annotation) for e in recorded.event_markers
    ]
    assert back.meta.title == recorded.meta.title


def test_geojson_structure(recorded):
    from geojson_pydantic import FeatureCollection

    stream = io.StringIO()
    write_geojson(recorded, stream)
    document = json.loads(stream.getvalue())
    FeatureCollection.model_validate(document)  # RFC 7946 structure
    track, *places = document["features"]
    assert track["geometry"]["type"] == "LineString"
    lat, lon = recorded.points.latitudes(), recorded.points.longitudes()
    assert track["geometry"]["coordinates"] == [[x, y] for x, y in zip(lon, lat)]  # longitude first
    assert len(track["properties"]["times"]) == len(lat)
    kinds = [p["properties"]["kind"] for p in places]
    assert kinds == ["marker"] * len(recorded.markers) + ["event_marker"] * len(recorded.event_markers)


def test_geojson_of_short_tracks(tmp_path):
    from navolith_sdk import NavFileBuilder, NavFix

    t0 = dt.datetime(2024, 5, 1, tzinfo=UTC)
    for fixes, geometry in [(0, None), (1, "Point")]:
        builder = NavFileBuilder()
        for i in range(fixes):
            builder.add(NavFix(1.0, 2.0, gps_time=t0 + dt.timedelta(seconds=i)))
        export_geojson(builder.finish(), tmp_path / "short.geojson")
        features = json.loads((tmp_path / "short.geojson").read_text())["features"]
        assert [f["geometry"]["type"] for f in features] == ([geometry] if geometry else [])


GPX_1_0 = """<?xml version="1.0"?>
<gpx version="1.0" creator="x" xmlns="http://www.topografix.com/GPX/1/0">
  <name>Old style</name>
  <trk><trkseg>
    <trkpt lat="10.5" lon="20.25"><ele>12</ele><time>2024-05-01T10:00:00Z</time><course>90.5</course><speed>3.5</speed></trkpt>
    <trkpt lat="10.6" lon="20.35"><time>2024-05-01T12:00:01.250+02:00</time></trkpt>
  </trkseg></trk>
</gpx>
"""

GPX_1_1 = """\ufeff<?xml version="1.0" encoding="UTF-8"?>
<g:gpx version="1.1" creator="y" xmlns:g="http://www.topografix.com/GPX/1/1" xmlns:other="urn:other">
  <g:metadata><g:name>Several parts</g:name><g:author><g:name>not the title</g:name></g:author></g:metadata>
  <g:wpt lat="1.05" lon="2.05"><g:time>2024-05-01T10:00:00.5Z</g:time><g:name>Cafe</g:name><g:sym>Warning</g:sym></g:wpt>
  <g:wpt lat="1.0" lon="2.0"><g:name>timeless</g:name></g:wpt>
  <g:trk><g:name>first</g:name>
    <g:trkseg><g:trkpt lat="1.0" lon="2.0"><g:time>2024-05-01T10:00:00Z</g:time></g:trkpt></g:trkseg>
    <g:trkseg>
      <g:trkpt lat="1.1" lon="2.1"><g:time>2024-05-01T10:00:01Z</g:time><other:unknown>x</other:unknown></g:trkpt>
      <g:trkpt lat="1.15" lon="2.15"><g:ele>3</g:ele></g:trkpt>
    </g:trkseg>
  </g:trk>
  <g:trk><g:trkseg><g:trkpt lat="1.2" lon="2.2"><g:time>2024-05-01T10:00:02Z</g:time>
    <g:extensions><other:TrackPointExtension><other:speed>7.25</other:speed><other:course>45</other:course></other:TrackPointExtension></g:extensions>
  </g:trkpt></g:trkseg></g:trk>
  <g:rte><g:rtept lat="1.3" lon="2.3"><g:time>2024-05-01T10:00:03Z</g:time></g:rtept></g:rte>
</g:gpx>
"""


def test_gpx_1_0_with_course_speed_and_offsets():
    track = read_gpx(io.BytesIO(GPX_1_0.encode()))
    assert track.title == "Old style"
    assert list(track.fixes.lat) == [10.5, 10.6] and list(track.fixes.lon) == [20.25, 20.35]
    assert list(track.fixes.heading)[0] == 90.5 and list(track.fixes.speed_mps)[0] == 3.5
    step = track.fixes.gps_time_us[1] - track.fixes.gps_time_us[0]
    assert step == 1_250_000  # +02:00 taken into account, to the microsecond


def test_gpx_1_1_segments_routes_waypoints_bom_and_namespaces(tmp_path, caplog):
    path = tmp_path / "parts.gpx"
    path.write_bytes(GPX_1_1.encode("utf-8"))
    with caplog.at_level(logging.WARNING, logger="navolith_sdk.convert"):
        file = import_gpx(path)
    assert file.meta.title == "Several parts"
    assert file.points.latitudes() == [1.0, 1.1, 1.2, 1.3]  # the point without a time is left out
    assert file.points.speeds_mps() == [None, None, 7.25, None]
    assert file.points.headings() == [None, None, 45.0, None]
    [cafe] = file.markers
    assert (cafe.label, cafe.icon, cafe.time) == ("Cafe", MarkerIcon.WARNING, dt.datetime(2024, 5, 1, 10, 0, 0, 500000, tzinfo=UTC))
    assert f"{path}: 1 <trkpt> without a time left out" in caplog.messages
    assert f"{path}: 1 <wpt> without a time left out" in caplog.messages


@pytest.mark.parametrize(
    "document, line, problem",
    [
        ('<gpx><trk><trkseg><trkpt lat="1" lon="2"></trkseg></trk></gpx>', 1, "mismatched tag"),
        ('<gpx>\n<wpt lon="2"><time>2024-05-01T10:00:00Z</time></wpt></gpx>', 2, "<wpt> without lat"),
        ('<gpx>\n\n<trk><trkseg><trkpt lat="91" lon="2"/></trkseg></trk></gpx>', 3, "<trkpt> lat 91.0 is outside [-90, 90]"),
        ('<gpx><rte><rtept lat="1" lon="-180.5"/></rte></gpx>', 1, "<rtept> lon -180.5 is outside [-180, 180]"),
        ('<gpx><rte><rtept lat="north" lon="1"/></rte></gpx>', 1, "<rtept> lat 'north' is not a number"),
        ('<gpx><rte><rtept lat="1" lon="1"><time>noon</time></rtept></rte></gpx>', 1, "<rtept> time 'noon' is not a date and time"),
        ("<kml/>", 1, "the root element is <kml>, not <gpx>"),
        ('<!DOCTYPE gpx [<!ENTITY a "aaaa">]><gpx/>', 1, "document type declarations are not accepted in GPX"),
        ("", 1, "no element found"),
    ],
)
def test_gpx_refusals_name_the_line(tmp_path, document, line, problem):
    path = tmp_path / "bad.gpx"
    path.write_text(document)
    with pytest.raises(ConversionError) as error:
        import_gpx(path)
    assert str(error.value) == f"{path}:{line}: {problem}"


CSV_HEADER = "gps_time_utc,sys_time_utc,lat_deg,lon_deg,heading_deg,speed_mps,eph_m\n"


@pytest.mark.parametrize(
    "text, message",
    [
        ("time,lon\n2024-05-01T10:00:00Z,2\n", "{}:1: no latitude column (one of lat_deg, lat, latitude)"),
        ("lat,lon\n1,2\n", "{}:1: no time column (one of gps_time_utc, gps_time, time_utc, time, timestamp, sys_time_utc, sys_time)"),
        (CSV_HEADER + ",,1,2,,,\n", "{}:2: no time: a point needs a GPS or a system time"),
        (CSV_HEADER + "2024-05-01T10:00:00Z,,-90.5,2,,,\n", "{}:2: lat_deg -90.5 is outside [-90, 90]"),
        (CSV_HEADER + "2024-05-01T10:00:00Z,,1,2,,fast,\n", "{}:2: speed_mps 'fast' is not a number"),
        (CSV_HEADER + "2024-05-01T10:00:00Z,,,2,,,\n", "{}:2: no latitude"),
        ("", "{}: empty file: no header row"),
        (CSV_HEADER, "{}: no rows"),
    ],
)
def test_csv_refusals(tmp_path, text, message):
    path = tmp_path / "points.csv"
    path.write_text(text)
    with pytest.raises(ConversionError) as error:
        import_csv(path)
    assert str(error.value) == message.format(path)


def test_csv_named_columns_in_any_order(tmp_path):
    path = tmp_path / "logger.csv"
    path.write_text("Speed,Longitude,extra,Latitude,Time\n1.5,8.25,x,50.5,2024-05-01 10:00:00\n")
    file = import_csv(path, assume_utc=True)
    assert file.points.latitudes() == [50.5] and file.points.speeds_mps() == [1.5]
    assert file.points.gps_times() == [dt.datetime(2024, 5, 1, 10, tzinfo=UTC)]
    assert file.meta.title == "logger"


def test_a_failed_export_leaves_the_target_alone(tmp_path, recorded, monkeypatch):
    target = tmp_path / "track.gpx"
    target.write_text("old")

    def broken(*_):
        raise RuntimeError("disk gone")

    monkeypatch.setattr("navolith_sdk.convert.gpx._write_track", broken)
    with pytest.raises(RuntimeError):
        export_gpx(recorded, target)
    assert target.read_text() == "old"
    assert [p.name for p in tmp_path.iterdir()] == ["track.gpx"]
