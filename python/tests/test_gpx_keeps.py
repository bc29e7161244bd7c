"""GPX imports keep what the points carry: tracks, segments and their names, elevations,
accuracy and sensor values, checked by gpxpy on the way out; waypoints the track would
move are reported and treated as asked; nothing is left out without a count."""

from __future__ import annotations

import datetime as dt
import logging
import random
import xml.etree.ElementTree as ET

import gpxpy
import gpxpy.gpx
import pytest
from hypothesis import given, settings
from hypothesis import strategies as st
from navolith_sdk import NavFile
from navolith_sdk.cli import main
from navolith_sdk.convert import Waypoints, export_gpx, import_gpx

UTC = dt.UTC
T0 = dt.datetime(2024, 5, 1, 8, 0, tzinfo=UTC)
TPX = "http://www.garmin.com/xmlschemas/TrackPointExtension/v1"
# Channel names of the track point extension's values, and of the point's own elements.
EXTENSION_CHANNELS = {"hr": "heart_rate", "cad": "cadence", "atemp": "air_temperature"}


def tpx(values: dict[str, float]) -> ET.Element:
    ext = ET.Element(f"{{{TPX}}}TrackPointExtension")
    for tag, value in values.items():
        ET.SubElement(ext, f"{{{TPX}}}{tag}").text = str(value)
    return ext


def generated_gpx(seed: int, tracks: int = 3) -> gpxpy.gpx.GPX:
    """A ride of several named tracks and segments with gaps between them, every point
    with an elevation, accuracy values and the track point extension."""
    rng = random.Random(seed)
    gpx = gpxpy.gpx.GPX()
    gpx.nsmap["gpxtpx"] = TPX
    t, lat, lon = T0, 46.0, 7.0
    for k in range(tracks):
        track = gpxpy.gpx.GPXTrack(name=f"Stage {k}" if k != 1 else None)
        gpx.tracks.append(track)
        for _ in range(rng.randint(1, 3)):
            segment = gpxpy.gpx.GPXTrackSegment()
            track.segments.append(segment)
            for _ in range(rng.randint(2, 40)):
                t += dt.timedelta(seconds=rng.choice([1, 1, 2, 5]))
                lat += rng.uniform(-1e-4, 3e-4)
                lon += rng.uniform(-1e-4, 3e-4)
                point = gpxpy.gpx.GPXTrackPoint(lat, lon, elevation=round(rng.uniform(300, 900), 1), time=t)
                point.horizontal_dilution = round(rng.uniform(0.5, 3), 1)
                point.satellites = rng.randint(4, 14)
                point.extensions.append(tpx({"hr": rng.randint(90, 180), "cad": rng.randint(60, 100), "atemp": 21.5}))
                segment.points.append(point)
            t += dt.timedelta(minutes=10)  # a pause between segments
            lat += 0.01  # and a jump
    return gpx


def extension_values(point: gpxpy.gpx.GPXTrackPoint) -> dict[str, float]:
    return {el.tag.split("}")[-1]: float(el.text) for ext in point.extensions for el in ext.iter() if el.text and not len(el)}


def summary(gpx: gpxpy.gpx.GPX):
    points = [p for track in gpx.tracks for segment in track.segments for p in segment.points]
    return {
        "tracks": [(track.name, len(track.segments), [len(s.points) for s in track.segments]) for track in gpx.tracks],
        "elevations": [p.elevation for p in points],
        "hdop": [p.horizontal_dilution for p in points],
        "sat": [p.satellites for p in points],
        "extensions": [
            {tag: value for tag, value in extension_values(p).items() if tag in EXTENSION_CHANNELS} for p in points
        ],
    }


@pytest.mark.parametrize("seed", range(4))
def test_gpx_round_trip_as_gpxpy_reads_it(tmp_path, seed, caplog):
    original = generated_gpx(seed)
    source = tmp_path / "ride.gpx"
    source.write_text(original.to_xml(version="1.1"))
    with caplog.at_level(logging.WARNING, logger="navolith_sdk.convert"):
        file = import_gpx(source)
    assert not caplog.messages  # nothing was left out
    export_gpx(file, tmp_path / "back.gpx")
    back = gpxpy.parse((tmp_path / "back.gpx").read_text())
    again = gpxpy.parse(source.read_text())
    assert summary(back) == summary(again)
    assert back.length_2d() == pytest.approx(again.length_2d(), rel=1e-3)
    moving, kept = again.get_moving_data(), back.get_moving_data()
    assert kept.moving_time == pytest.approx(moving.moving_time, rel=1e-2)
    assert kept.moving_distance == pytest.approx(moving.moving_distance, rel=1e-2)
    segments = file.channels[[c.name for c in file.channels].index("track_segments")]
    assert len(segments.times) == sum(len(track.segments) for track in again.tracks)



def test_analysis_and_info_measure_within_the_stored_segments(tmp_path):
    """Several tracks import as one file whose length is the sum of its segments' lengths
    (GeographicLib's geodesic), not a line through the gaps between them."""
    from geographiclib.geodesic import Geodesic
    from navolith_sdk import track
    from navolith_sdk.cli import info

    original = generated_gpx(7)
    source = tmp_path / "ride.gpx"
    source.write_text(original.to_xml(version="1.1"))
    file = import_gpx(source)
    segments = [segment for gpx_track in original.tracks for segment in gpx_track.segments]
    steps = [(a, b) for segment in segments for a, b in zip(segment.points, segment.points[1:])]
    expected = sum(Geodesic.WGS84.Inverse(a.latitude, a.longitude, b.latitude, b.longitude)["s12"] for a, b in steps)
    assert track.length(file) == pytest.approx(expected, abs=1e-3 * len(steps))
    figures = info.summarize("ride.nvl", file)
    assert figures["segments"] == len(segments)
    assert figures["distance_m"] == pytest.approx(expected, abs=1e-3 * len(steps))


GPX_HEAD = '<gpx xmlns="http://www.topografix.com/GPX/1/1" xmlns:x="urn:x" xmlns:p="http://www.garmin.com/xmlschemas/PowerExtension/v1">'


def test_every_point_value_comes_back_with_its_unit(tmp_path):
    path = tmp_path / "all.gpx"
    path.write_text(
        GPX_HEAD + '<trk><trkseg><trkpt lat="1" lon="2"><ele>5.5</ele><time>2024-05-01T10:00:00Z</time>'
        "<fix>dgps</fix><sat>9</sat><hdop>1.5</hdop><vdop>2.5</vdop><pdop>3.5</pdop><extensions>"
        '<g:TrackPointExtension xmlns:g="http://www.garmin.com/xmlschemas/TrackPointExtension/v2">'
        "<g:atemp>20.5</g:atemp><g:wtemp>15</g:wtemp><g:depth>1.25</g:depth><g:hr>140</g:hr><g:cad>85</g:cad>"
        "<g:speed>4.5</g:speed><g:course>90</g:course><g:bearing>45</g:bearing></g:TrackPointExtension>"
        "<p:PowerInWatts>250</p:PowerInWatts><x:flow>1.5</x:flow></extensions></trkpt>"
        '<trkpt lat="1.001" lon="2"><time>2024-05-01T10:00:01Z</time></trkpt></trkseg></trk></gpx>'
    )
    file = import_gpx(path, keep_unknown=True)
    got = {c.name: (c.values, c.unit.label if c.unit else None) for c in file.channels if c.name != "track_segments"}
    assert got == {
        "elevation": ([5.5], "m"),
        "fix_type": ([4.0], None),
        "satellites": ([9.0], None),
        "hdop": ([1.5], None),
        "vdop": ([2.5], None),
        "pdop": ([3.5], None),
        "air_temperature": ([20.5], "°C"),
        "water_temperature": ([15.0], "°C"),
        "depth": ([1.25], "m"),
        "heart_rate": ([140.0], "bpm"),
        "cadence": ([85.0], "rpm"),
        "bearing": ([45.0], "deg"),
        "power": ([250.0], "W"),
        "flow": ([1.5], None),
    }
    assert file.points.speeds_mps()[0] == 4.5 and file.points.headings()[0] == 90.0
    export_gpx(file, tmp_path / "back.gpx")
    again = import_gpx(tmp_path / "back.gpx")  # every channel back without keep_unknown
    assert {c.name: c.values for c in again.channels} == {c.name: c.values for c in file.channels}
    point = gpxpy.parse((tmp_path / "back.gpx").read_text()).tracks[0].segments[0].points[0]
    assert (point.elevation, point.type_of_gpx_fix, point.satellites, point.position_dilution) == (5.5, "dgps", 9, 3.5)
    assert extension_values(point).items() >= {"hr": 140.0, "cad": 85.0, "atemp": 20.5, "PowerInWatts": 250.0}.items()


def test_what_is_left_out_is_logged_with_its_count(tmp_path, caplog):
    path = tmp_path / "some.gpx"
    path.write_text(
        GPX_HEAD + "<trk><trkseg>"
        + "".join(
            f'<trkpt lat="1" lon="{i}"><time>2024-05-01T10:00:0{i}Z</time><cmt>c</cmt><x:flow>{i}</x:flow><x:note>n</x:note></trkpt>'
            for i in range(3)
        )
        + "</trkseg><trkseg/></trk></gpx>"
    )
    with caplog.at_level(logging.WARNING, logger="navolith_sdk.convert"):
        import_gpx(path)
    assert sorted(caplog.messages) == sorted(
        f"{path}: {what}"
        for what in (
            "3 <trkpt> <cmt> left out",
            "3 <trkpt> <flow> left out",
            "3 <trkpt> <note> left out",
            "1 <trkseg> without a timed point left out",
        )
    )


def far_waypoint_gpx(tmp_path):
    path = tmp_path / "wpt.gpx"
    path.write_text(
        GPX_HEAD + '<wpt lat="12.3" lon="45.6"><time>2024-05-01T10:00:01Z</time><name>far</name></wpt>'
        '<wpt lat="10.00001" lon="20.0"><time>2024-05-01T10:00:00Z</time><name>near</name></wpt>'
        '<wpt lat="10" lon="20"><time>2024-04-30T10:00:00Z</time><name>early</name></wpt>'
        '<trk><trkseg><trkpt lat="10" lon="20"><time>2024-05-01T10:00:00Z</time></trkpt>'
        '<trkpt lat="10" lon="20.001"><time>2024-05-01T10:00:02Z</time></trkpt></trkseg></trk></gpx>'
    )
    return path


@pytest.mark.parametrize(
    "choice, labels, tail",
    [
        (Waypoints.PLACE, ["early", "near", "far"], "placed on the track; choose skip or keep to change that"),
        (Waypoints.SKIP, ["near"], "left out"),
        (Waypoints.KEEP, ["early", "near", "far"], "placed on the track, their own positions kept in the channel waypoint_positions"),
    ],
)
def test_waypoints_are_never_moved_silently(tmp_path, caplog, choice, labels, tail):
    path = far_waypoint_gpx(tmp_path)
    with caplog.at_level(logging.WARNING, logger="navolith_sdk.convert"):
        file = import_gpx(path, waypoints=choice)
    assert (
        f"{path}: 1 waypoint(s) lie more than 25 m from the track at their time (largest 2803402 m), "
        f"1 outside the track's time span: {tail}"
    ) in caplog.messages
    assert [m.label for m in file.markers] == labels
    export_gpx(file, tmp_path / "back.gpx")
    positions = {w.name: (w.latitude, w.longitude) for w in gpxpy.parse((tmp_path / "back.gpx").read_text()).waypoints}
    if choice is Waypoints.KEEP:
        assert positions == {"far": (12.3, 45.6), "near": (10.00001, 20.0), "early": (10.0, 20.0)}
    elif choice is Waypoints.PLACE:
        assert positions["far"] == pytest.approx((10.0, 20.0005))


def test_the_command_line_offers_the_choices(tmp_path, caplog):
    path = far_waypoint_gpx(tmp_path)
    assert main(["import", str(path), "--waypoints", "skip", "-o", str(tmp_path / "w.nvl")]) == 0
    assert [m.label for m in NavFile.open(tmp_path / "w.nvl").markers] == ["near"]
    with pytest.raises(SystemExit) as usage:
        main(["import", str(path), "--waypoints", "move"])
    assert usage.value.code == 2


@settings(max_examples=30, deadline=None)
@given(
    values=st.lists(
        st.fixed_dictionaries(
            {},
            optional={
                "ele": st.floats(-500, 9000, allow_nan=False).map(lambda v: round(v, 2)),
                "hdop": st.floats(0, 50, allow_nan=False).map(lambda v: round(v, 1)),
                "sat": st.integers(0, 40),
                "hr": st.integers(30, 230),
                "cad": st.integers(0, 200),
                "atemp": st.floats(-40, 50, allow_nan=False).map(lambda v: round(v, 1)),
                "power": st.integers(0, 2000),
            },
        ),
        min_size=1,
        max_size=8,
    )
)
def test_no_value_is_lost(tmp_path_factory, values):
    """Each value of a generated document comes back in its channel, at its point."""
    points = []
    for i, fields in enumerate(values):
        own = "".join(f"<{k}>{fields[k]}</{k}>" for k in ("sat", "hdop") if k in fields)
        sensors = "".join(f"<g:{k}>{fields[k]}</g:{k}>" for k in ("atemp", "hr", "cad") if k in fields)
        power = f"<power>{fields['power']}</power>" if "power" in fields else ""
        ele = f"<ele>{fields['ele']}</ele>" if "ele" in fields else ""
        extensions = f'<g:TrackPointExtension xmlns:g="{TPX}">{sensors}</g:TrackPointExtension>{power}'
        time = (T0 + dt.timedelta(seconds=i)).isoformat()
        points.append(f'<trkpt lat="1" lon="{i * 1e-4}">{ele}<time>{time}</time>{own}<extensions>{extensions}</extensions></trkpt>')
    path = tmp_path_factory.mktemp("gen") / "gen.gpx"
    path.write_text(GPX_HEAD + "<trk><trkseg>" + "".join(points) + "</trkseg></trk></gpx>")
    file = import_gpx(path)
    names = {"ele": "elevation", "hdop": "hdop", "sat": "satellites", "hr": "heart_rate", "cad": "cadence",
             "atemp": "air_temperature", "power": "power"}  # fmt: skip
    channels = {c.name: dict(zip(c.times, c.values)) for c in file.channels}
    for i, fields in enumerate(values):
        for key, value in fields.items():
            assert channels[names[key]][T0 + dt.timedelta(seconds=i)] == float(value)


def test_a_bad_value_is_left_out_not_refused(tmp_path, caplog):
    path = tmp_path / "bad.gpx"
    path.write_text(GPX_HEAD + '<trk><trkseg><trkpt lat="1" lon="2"><ele>high</ele><time>2024-05-01T10:00:00Z</time></trkpt></trkseg></trk></gpx>')
    with caplog.at_level(logging.WARNING, logger="navolith_sdk.convert"):
        file = import_gpx(path)
    assert [c.name for c in file.channels] == ["track_segments"]
    assert f"{path}: 1 <trkpt> <ele> that is not a number left out" in caplog.messages
    with pytest.raises(ValueError, match="'move' is not a valid Waypoints"):
        import_gpx(path, waypoints="move")


@pytest.mark.parametrize(
    "name, shape_read",
    [("GPX_1_0", ([(None, 1)], [])), ("GPX_1_1", ([("first", 2), (None, 1)], [None]))],  # gpxpy reads no prefixed GPX
)
def test_the_conversion_tests_documents_keep_their_tracks_segments_and_routes(tmp_path, name, shape_read):
    import test_conversions

    source = tmp_path / "doc.gpx"
    source.write_bytes(getattr(test_conversions, name).encode())
    export_gpx(import_gpx(source), tmp_path / "back.gpx")
    back = gpxpy.parse((tmp_path / "back.gpx").read_text())
    assert ([(t.name, len(t.segments)) for t in back.tracks], [r.name for r in back.routes]) == shape_read
