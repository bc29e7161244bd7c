"""NavFile and the value classes pickle, copy and cross process boundaries whole."""

from __future__ import annotations

import copy
import inspect
import multiprocessing
import pickle
from concurrent.futures import ProcessPoolExecutor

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
    NavFix,
    Satellite,
    SatelliteReport,
    TravelMode,
    Unit,
    event_kind,
)
from recording import T0, at, full_builder


def fields(value) -> tuple:
    """What a value shows, for classes without equality."""
    names = [n for n in dir(type(value)) if not n.startswith("_") and inspect.isdatadescriptor(getattr(type(value), n))]
    assert names, f"{type(value).__name__} shows no properties"
    return tuple(getattr(value, n) for n in names)


VALUES = [
    NavFix(51.5, -0.1, gps_time=T0, sys_time=at(0.25), heading=12.5, speed_mps=float("nan"), eph_m=None),
    NavFix(1.0, 2.0, sys_time=T0),
    Satellite(Constellation.GLONASS, 70, in_fix=True, elevation=45.123456789, azimuth=None, snr=99.0),
    SatelliteReport([Satellite(Constellation.GPS, 3), Satellite(Constellation.GALILEO, 11, snr=40.0)], gps_time=T0),
    Annotation(T0, label="café ☕", icon=MarkerIcon.WRENCH),
    Meta(title="t", device="", travel_mode="hovercraft"),
    Meta(travel_mode=TravelMode.BOAT),
    EventMarker("power/boot", T0, annotation="cold"),
    EventMarker(event_kind.skip, T0),
    EventMarkerStyle("power/boot", icon=MarkerIcon.GEAR, color="#12AB9f"),
    Unit.KM_PER_H,
    ChannelUnit.custom("bananas"),
    ChannelUnit.recognized("m/s2"),
    Channel("accel", [T0, at(1)], [1.0, 2.0, 3.0, 4.0], unit=Unit.M_PER_S2, components=["x", "y"], description="d"),
    Channel("heading", [T0], [359.5], unit="deg", period_deg=360.0),
]


@pytest.mark.parametrize("value", VALUES, ids=lambda v: type(v).__name__)
def test_values_round_trip(value):
    for again in (pickle.loads(pickle.dumps(value)), copy.deepcopy(value), copy.copy(value)):
        assert type(again) is type(value)
        assert repr(again) == repr(value)
        assert [str(f) for f in fields(again)] == [str(f) for f in fields(value)]


def test_nav_file_travels_as_its_image_with_its_provenance():
    file = full_builder().finish()
    again = pickle.loads(pickle.dumps(file))
    assert again.to_bytes() == file.to_bytes()
    meta = pickle.loads(pickle.dumps(file.meta))
    assert meta == file.meta and meta.sdk_git_commit == file.meta.sdk_git_commit is not None


def test_what_cannot_be_made_again_is_refused_not_dropped():
    read_side = NavFile.from_bytes(full_builder().finish().to_bytes())
    with pytest.raises(TypeError):
        pickle.dumps(read_side.points[0])  # an element: pickle its NavFile
    with pytest.raises(TypeError):
        pickle.dumps(read_side.points)


def _summary(file: NavFile) -> tuple[int, float, str | None]:
    return len(file.points), file.points[0].lat, file.meta.title


def test_a_nav_file_crosses_to_another_process():
    file = full_builder().finish()
    with ProcessPoolExecutor(1, mp_context=multiprocessing.get_context("spawn")) as pool:
        assert pool.submit(_summary, file).result(timeout=120) == _summary(file)


def test_pickles_of_earlier_builds_still_load():
    """Earlier builds named one restoring function per class, with the fields in signature order."""
    fix, marker = VALUES[1], VALUES[7]
    for name, value, arguments in (
        ("_nav_fix", fix, (fix.lat, fix.lon, fix.gps_time, fix.sys_time, fix.heading, fix.speed_mps, fix.eph_m)),
        ("_event_marker", marker, (marker.variant_path, marker.sys_time, marker.annotation)),
    ):
        old = f"cnavolith_sdk._pickling\n{name}\n".encode() + pickle.dumps(arguments, protocol=0)[:-1] + b"R."
        assert fields(pickle.loads(old)) == fields(value)
