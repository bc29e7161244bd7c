"""Record a trace, write it, read it back and compare every field."""

from __future__ import annotations

import datetime as dt
import math

import pytest

from navolith_sdk import (
    Annotation,
    Channel,
    ChannelUnit,
    Constellation,
    EventMarker,
    EventMarkerStyle,
    MarkerIcon,
    Meta,
    NavFile,
    NavFileBuilder,
    NavFix,
    Satellite,
    SatelliteReport,
    TravelMode,
    Unit,
)
from recording import at

FIXES = [
    NavFix(51.5, -0.1, gps_time=at(0), sys_time=at(0.3), heading=0.0, speed_mps=1.5, eph_m=4.0),
    NavFix(51.501, -0.1, gps_time=at(1), heading=float("nan"), speed_mps=None, eph_m=2.0),
    NavFix(51.502, -0.0995, sys_time=at(2.3), heading=45.0, speed_mps=3.25),
    NavFix(float("nan"), 179.9, gps_time=at(3), sys_time=at(3.3)),
]
SATS = [
    Satellite(Constellation.GPS, 7, in_fix=True, elevation=45.1, azimuth=301.5, snr=41.0),
    Satellite(Constellation.BEIDOU, 4294967295, elevation=-3.0, azimuth=None, snr=99.2),
    Satellite(Constellation.QZSS, 0),
]
REPORTS = [
    SatelliteReport(SATS, gps_time=at(1.1)),  # joins fix 1
    SatelliteReport(SATS[:1], sys_time=at(2.4)),  # joins fix 2 on the host clock
    SatelliteReport([], gps_time=at(60), sys_time=at(60.3)),  # a ghost after the last fix
]
ANNOTATIONS = [Annotation(at(2.5), label="café ☕", icon=MarkerIcon.WRENCH), Annotation(at(0.5))]
MARKERS = [EventMarker("ui/tap", at(2.0), annotation="x" * 511), EventMarker("power/boot", at(0.4))]
STYLES = [EventMarkerStyle("power/boot", icon=MarkerIcon.GEAR, color="#00ff7F"), EventMarkerStyle("ui/tap")]
CHANNELS = [
    Channel("yaw", [at(0), at(1)], [359.5, 0.5], unit="degrees", period_deg=360.0, description="compass"),
    Channel(
        "gyro", [at(0)], [0.1, -0.2, math.inf], unit=ChannelUnit.custom("dps"), components=["x", "y", "z"]
    ),
    Channel("count", [], []),
    Channel("acc", [at(0.5)], [9.81], unit=Unit.M_PER_S2),
]
META = Meta(title="Test drive", device="rx", notes="", identity="abc", travel_mode="hovercraft")


def record() -> NavFile:
    builder = NavFileBuilder().with_meta(META)
    for item in [*FIXES, *REPORTS, *ANNOTATIONS, *MARKERS, *CHANNELS]:
        builder.add(item)
    for style in STYLES:
        builder.add_event_marker_style(style)
    return builder.finish()


@pytest.fixture(scope="module", params=["finish", "file"])
def nav_file(request, tmp_path_factory) -> NavFile:
    finished = record()
    if request.param == "finish":
        return finished
    path = tmp_path_factory.mktemp("e2e") / "trip"
    finished.write_to_file(path)
    return NavFile.open(str(path) + ".nvl")


def same_float(a, b) -> bool:
    return (a is None and b is None) or (a is not None and b is not None and (a == b or (a != a and b != b)))


def test_points(nav_file, request):
    from_file = "file" in request.node.callspec.id
    points = list(nav_file.points)
    assert len(points) == 5
    fixes = [FIXES[0], FIXES[1], FIXES[2], FIXES[3]]
    for point, fix in zip(points, fixes):
        assert same_float(point.lat, fix.lat) and point.lon == fix.lon
        assert (point.gps_time, point.sys_time) == (fix.gps_time, fix.sys_time)
        heading = None if from_file and fix.heading is not None and math.isnan(fix.heading) else fix.heading
        assert same_float(point.heading, heading)
        assert (point.speed_mps, point.eph_m) == (fix.speed_mps, fix.eph_m)
    assert [p.satellites for p in points[:4]] == [None, REPORTS[0], REPORTS[1], None]
    ghost = points[4]
    assert ghost.satellites == REPORTS[2] and ghost.sys_time is None and ghost.gps_time == at(60)
    assert (ghost.speed_mps, ghost.eph_m, ghost.heading) == (None, None, None)
    tracked = points[1].satellites.tracked
    assert [s.prn for s in tracked] == [7, 4294967295, 0]
    assert tracked[0].elevation == 45.099998474121094 and tracked[0].in_fix
    assert tracked[1].snr_is_no_data_sentinel and tracked[1].constellation is Constellation.BEIDOU
    assert (tracked[2].elevation, tracked[2].azimuth, tracked[2].snr) == (None, None, None)


def test_markers_and_event_markers(nav_file):
    markers = nav_file.markers
    assert [m.time for m in markers] == [at(0.5), at(2.5)]
    assert [(m.label, m.icon, m.icon_code) for m in markers] == [
        (None, MarkerIcon.PIN, 0),
        ("café ☕", MarkerIcon.WRENCH, 13),
    ]
    assert [m.annotation for m in markers] == [ANNOTATIONS[1], ANNOTATIONS[0]]
    # the annotation track runs on host time where a fix has one: 0.3 s, then 1.0 s
    assert markers[0].lat == pytest.approx(51.5 + 0.001 * 2 / 7) and markers[0].lon == pytest.approx(-0.1)
    events = nav_file.event_markers
    assert [(e.variant_path, e.sys_time, e.annotation) for e in events] == [
        ("ui/tap", at(2.0), "x" * 511),
        ("power/boot", at(0.4), None),
    ]
    assert all(math.isfinite(e.lat) and math.isfinite(e.lon) for e in events)


def test_styles_channels_and_meta(nav_file):
    styles = nav_file.event_marker_styles
    assert [(s.variant_path, s.icon, s.icon_name, s.color) for s in styles] == [
        ("power/boot", MarkerIcon.GEAR, "gear", "#00ff7F"),
        ("ui/tap", None, None, None),
    ]
    assert list(nav_file.channels) == sorted(CHANNELS, key=lambda c: c.name)
    gyro = nav_file.channels[2]
    assert (gyro.name, gyro.unit.label, gyro.unit.is_custom, gyro.components) == (
        "gyro",
        "dps",
        True,
        ["x", "y", "z"],
    )
    yaw = nav_file.channels[3]
    assert (yaw.unit, yaw.period_deg, yaw.description) == (ChannelUnit.recognized("deg"), 360.0, "compass")
    meta = nav_file.meta
    assert (meta.title, meta.device, meta.notes, meta.identity, meta.travel_mode) == (
        "Test drive",
        "rx",
        "",
        "abc",
        "hovercraft",
    )
    assert meta.sdk_version is not None
    assert meta.sdk_git_commit is None or len(meta.sdk_git_commit) == 40
    assert meta.sdk_commit_time is None or meta.sdk_commit_time.tzinfo is dt.timezone.utc


def test_written_file_reads_back_identically(nav_file):
    again = NavFile.from_bytes(nav_file.to_bytes())
    assert again.meta == nav_file.meta
    points, again_points = nav_file.points, again.points
    for column in ("latitudes", "gps_times", "sys_times", "speeds_mps", "eph_m_values"):
        assert same_list(getattr(again_points, column)(), getattr(points, column)()), column
    assert [p.satellites for p in again_points] == [p.satellites for p in points]
    assert [m.annotation for m in again.markers] == [m.annotation for m in nav_file.markers]
    assert list(again.channels) == list(nav_file.channels)


def same_list(a: list, b: list) -> bool:
    return len(a) == len(b) and all(same_float(x, y) if isinstance(x, float) else x == y for x, y in zip(a, b))


def test_known_travel_mode_round_trips():
    file = NavFileBuilder().with_meta(Meta(travel_mode=TravelMode.BOAT)).finish()
    assert NavFile.from_bytes(file.to_bytes()).meta.travel_mode is TravelMode.BOAT
