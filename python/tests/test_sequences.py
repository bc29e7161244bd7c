"""The read-side elements and the five sequences with their iterators."""

from __future__ import annotations

import datetime as dt
import gc

import pytest

import navolith_sdk as sdk
from navolith_sdk import NavFile, NavFileBuilder, NavFix, SatelliteReport, Satellite, Constellation
from recording import T0, at, full_builder, three_fix_builder

SEQUENCES = [
    ("points", sdk.NavPointSequence, sdk.NavPointIterator, sdk.NavPoint),
    ("markers", sdk.MarkerSequence, sdk.MarkerIterator, sdk.Marker),
    ("event_markers", sdk.EventMarkerPointSequence, sdk.EventMarkerPointIterator, sdk.EventMarkerPoint),
    ("channels", sdk.ChannelSequence, sdk.ChannelIterator, sdk.Channel),
    ("event_marker_styles", sdk.EventMarkerStyleSequence, sdk.EventMarkerStyleIterator, sdk.EventMarkerStyle),
]


@pytest.fixture(scope="module")
def full_file() -> NavFile:
    return NavFile.from_bytes(full_builder().finish().to_bytes())


@pytest.mark.parametrize(("attribute", "sequence_class", "iterator_class", "element_class"), SEQUENCES)
def test_sequence_protocol(full_file, attribute, sequence_class, iterator_class, element_class):
    seq = getattr(full_file, attribute)
    assert type(seq) is sequence_class
    n = len(seq)
    assert n >= 2
    assert repr(seq) == f"{sequence_class.__name__}(len={n})"
    assert all(type(e) is element_class for e in seq)
    assert repr(seq[-1]) == repr(seq[n - 1])
    for bad in (n, -n - 1):
        with pytest.raises(IndexError, match="^index out of range$"):
            seq[bad]
    assert [repr(e) for e in seq[::-1]] == [repr(seq[i]) for i in reversed(range(n))]
    assert type(seq[0:1]) is list and seq[n + 5 : n + 10] == []
    assert [repr(e) for e in seq[1::2]] == [repr(seq[i]) for i in range(1, n, 2)]
    with pytest.raises(ValueError):
        seq[::0]
    with pytest.raises(TypeError):
        seq["0"]
    with pytest.raises(OverflowError):
        seq[2**70]
    iterator = iter(seq)
    assert type(iterator) is iterator_class and iter(iterator) is iterator
    assert len(list(iterator)) == n and list(iterator) == []
    with pytest.raises(StopIteration):
        next(iterator)
    assert len(list(iter(seq))) == n
    with pytest.raises(TypeError):
        sequence_class()
    with pytest.raises(TypeError):
        iterator_class()


def test_sequences_match_as_sequences_but_are_not_registered(full_file):
    import collections.abc

    match full_file.points:
        case [first, *rest]:
            assert type(first) is sdk.NavPoint and len(rest) == len(full_file.points) - 1
        case _:
            pytest.fail("a sequence must match a sequence pattern")
    assert not isinstance(full_file.points, collections.abc.Sequence)


def test_elements_are_new_objects_with_identity_equality(full_file):
    first, second = full_file.points, full_file.points
    assert first is not second
    assert first[0] is not second[0] and first[0] != second[0]
    assert repr(first[0]) == repr(second[0]) and first[0].gps_time == second[0].gps_time
    channel = full_file.channels[0]
    assert channel == full_file.channels[0]  # channels keep value equality
    assert full_file.event_marker_styles[0] != full_file.event_marker_styles[0]
    with pytest.raises(AttributeError):
        first[0].lat = 1.0


def test_sequence_outlives_its_file():
    seq = NavFile.from_bytes(three_fix_builder().finish().to_bytes()).points
    iterator = iter(NavFile.from_bytes(three_fix_builder().finish().to_bytes()).markers)
    gc.collect()
    assert len(seq) == 3 and seq[2].lat == pytest.approx(51.502)
    assert seq.latitudes()[0] == 51.5
    assert list(iterator) == []


def test_column_methods_match_the_elements(full_file):
    points = full_file.points
    columns = {
        "latitudes": "lat",
        "longitudes": "lon",
        "gps_times": "gps_time",
        "sys_times": "sys_time",
        "headings": "heading",
        "speeds_mps": "speed_mps",
        "eph_m_values": "eph_m",
    }
    for method, attribute in columns.items():
        column = getattr(points, method)()
        assert type(column) is list
        assert column == [getattr(p, attribute) for p in points], method
    assert None in points.headings() and None in points.sys_times()  # the ghost has no heading / host time
    assert all(t.tzinfo is T0.tzinfo for t in points.gps_times())


def test_time_columns_across_days_and_back():
    # The column methods work the date out once per day; times that cross midnight, leap
    # days and the years' ends, or step back a day, must still come out exact.
    utc = T0.tzinfo
    gps = [
        dt.datetime(1, 1, 1, tzinfo=utc),
        dt.datetime(1969, 12, 31, 23, 59, 59, 500_000, tzinfo=utc),
        dt.datetime(1970, 1, 1, tzinfo=utc),
        dt.datetime(1970, 1, 1, 23, 59, 59, tzinfo=utc),
        dt.datetime(1970, 1, 2, 0, 0, 0, 500_000, tzinfo=utc),
        dt.datetime(2000, 2, 29, 12, tzinfo=utc),
        dt.datetime(2000, 3, 1, tzinfo=utc),
        dt.datetime(9999, 12, 31, 23, 59, 59, 999_999, tzinfo=utc),
    ]
    sys_times = [gps[3], gps[2], gps[1], gps[4], gps[4], gps[0], gps[7], gps[6]]
    builder = NavFileBuilder()
    for g, s in zip(gps, sys_times):
        builder.add(NavFix(0.0, 0.0, gps_time=g, sys_time=s))
    points = NavFile.from_bytes(builder.finish().to_bytes()).points
    assert points.gps_times() == gps
    assert points.sys_times() == sys_times
    assert [p.gps_time for p in points] == gps


def test_ghost_headings_follow_their_place():
    fixes = [NavFix(0.0, 0.0, gps_time=at(0), heading=90.0), NavFix(0.0, 1.0, gps_time=at(10), heading=90.0)]
    sats = [Satellite(Constellation.GPS, 1)]
    builder = NavFileBuilder()
    for fix in fixes:
        builder.add(fix)
    for seconds in (-5, 5, 20):
        builder.add(SatelliteReport(sats, gps_time=at(seconds)))
    points = builder.finish().points
    assert points.gps_times() == [at(-5), at(0), at(5), at(10), at(20)]
    headings = points.headings()
    assert headings[0] is None and headings[4] is None
    assert headings[2] == pytest.approx(90.0)
    assert points[2].satellites.tracked == sats and points[1].satellites is None


def test_nav_point_from_finish_keeps_nan_and_file_maps_it_to_none():
    file = NavFileBuilder().add(NavFix(51.5, -0.1, gps_time=T0, heading=float("nan"))).finish()
    point = file.points[0]
    assert point.heading != point.heading
    assert repr(point) == "NavPoint(lat=51.500000, lon=-0.100000)"
    assert NavFile.from_bytes(file.to_bytes()).points[0].heading is None


def test_marker_and_event_marker_point_fields(full_file):
    markers = full_file.markers
    assert repr(markers) == "MarkerSequence(len=2)"
    early, late = markers
    assert (early.time, early.label, early.icon, early.icon_code) == (at(0.5), None, sdk.MarkerIcon.PIN, 0)
    assert (late.label, late.icon, late.icon_code) == ("bridge", sdk.MarkerIcon.WARNING, 4)
    assert late.annotation == sdk.Annotation(at(1.5), label="bridge", icon=sdk.MarkerIcon.WARNING)
    assert repr(late) == f"Marker(lat={late.lat:.6f}, lon={late.lon:.6f})"
    boot, agps = full_file.event_markers  # kept in the order added
    assert (boot.variant_path, boot.sys_time, boot.annotation) == ("power/boot", at(0.5), "cold start")
    assert (agps.variant_path, agps.annotation) == ("net/agps", None)
    assert repr(boot) == f"EventMarkerPoint(variant_path=power/boot, lat={boot.lat:.6f}, lon={boot.lon:.6f})"


def test_event_marker_point_repr_has_plain_path():
    file = NavFileBuilder().add(NavFix(1.0, 2.0, sys_time=T0)).add(sdk.EventMarker("power/boot", T0)).finish()
    assert (
        repr(file.event_markers[0]) == "EventMarkerPoint(variant_path=power/boot, lat=1.000000, lon=2.000000)"
    )


def test_docstrings_and_signatures():
    assert sdk.NavPointSequence.latitudes.__text_signature__ == "($self)"
    assert sdk.NavPointSequence.eph_m_values.__doc__ == (
        "Every point's horizontal accuracy radius in metres, or ``None`` for a\nfix without one."
    )
    assert sdk.NavPointSequence.__doc__.startswith(
        "The nav points of a :class:`NavFile`, in chronological order."
    )
    assert sdk.ChannelSequence.__doc__.endswith(
        "builds one :class:`Channel` per element read. The sequence keeps working after the "
        ":class:`NavFile` object is gone."
    )
    assert sdk.NavPoint.heading.__doc__ == "Heading in degrees, expected in [0, 360), or `None`."
    assert sdk.Marker.icon_code.__doc__ == sdk.Annotation.icon_code.__doc__
    assert sdk.EventMarkerPoint.variant_path.__doc__ is None
    assert sdk.NavPointIterator.__doc__ is None


def test_sequence_protocol_item_slot():
    """C callers index through the sequence protocol, which adds the length to a negative index once."""
    import ctypes

    get_item = ctypes.pythonapi.PySequence_GetItem
    get_item.restype = ctypes.py_object
    get_item.argtypes = [ctypes.py_object, ctypes.c_ssize_t]
    points = three_fix_builder().finish().points
    assert repr(get_item(points, -1)) == repr(points[2])
    for bad in (-4, 3):
        with pytest.raises(IndexError, match="^index out of range$"):
            get_item(points, bad)
    assert [repr(p) for p in reversed(points)] == [repr(p) for p in points[::-1]]
