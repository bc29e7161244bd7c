"""The reader on files written by h5py: other storage settings, other object formats,
every combination of optional groups, version 1 layouts and the forms of the version
attribute."""

from __future__ import annotations

import copy
import datetime as dt
import itertools
import math

import pytest

import nvl_craft as craft
from nav_compare import content
from navolith_sdk import NavFile, TravelMode
from navolith_sdk.cli import main

UTC = dt.timezone.utc


def micros(t: dt.datetime | None) -> int | None:
    return None if t is None else (t - dt.datetime(1970, 1, 1, tzinfo=UTC)) // dt.timedelta(microseconds=1)


@pytest.fixture(scope="module")
def sample() -> craft.Recording:
    return craft.sample_recording()


@pytest.fixture(scope="module")
def baseline(sample):
    return content(NavFile.from_bytes(craft.nvl_bytes(sample)))


def test_sample_reads_as_recorded(sample, baseline):
    file = NavFile.from_bytes(craft.nvl_bytes(sample))
    points = list(file.points)
    assert [micros(p.gps_time) for p in points] == [p.get("gps") for p in sample.points]
    assert [micros(p.sys_time) for p in points] == [p.get("sys") for p in sample.points]
    assert points[0].heading == 90.0 and points[1].heading is None and points[2].speed_mps == 0.0
    assert points[1].satellites is None
    report = points[2].satellites
    assert [(s.constellation.name, s.prn, s.in_fix, s.snr) for s in report.tracked] == [("QZSS", 193, True, 0.0)]
    assert [len(p.satellites.tracked) if p.satellites else 0 for p in points] == [2, 0, 1]
    assert [(m.label, m.icon_code) for m in file.markers] == [("bridge", 3), (None, 0)]
    assert [(e.variant_path, e.annotation) for e in file.event_markers] == [
        ("alarm/overheat", "fan stopped"), ("alarm", None)]
    assert [(s.variant_path, s.icon_name, s.color) for s in file.event_marker_styles] == [
        ("alarm", "warning", "#FF9900"), ("alarm/overheat", None, None)]
    channels = list(file.channels)
    assert [c.name for c in channels] == ["accel", "heart_rate", "wheel_angle"]
    assert channels[0].components == ["x", "y", "z"] and channels[0].values == [0.0, 0.1, 9.8, 0.0, 0.2, 9.7]
    assert channels[2].period_deg == 360.0 and channels[1].description == "chest strap"
    meta = file.meta
    assert (meta.title, meta.notes, meta.travel_mode) == ("Morning ride", "näive notes", TravelMode.BICYCLE)
    assert meta.sdk_commit_time == dt.datetime(2026, 1, 1, tzinfo=UTC)


STORAGE = {
    "contiguous": craft.CONTIGUOUS,
    "compact": craft.COMPACT,
    "gzip without shuffle": craft.Storage(shuffle=False),
    "shuffle without gzip": craft.Storage(shuffle=True, gzip=None, chunk=None, growable=False),
    "gzip 9": craft.Storage(gzip=9),
    "fletcher32": craft.Storage(fletcher32=True),
    "fixed shape": craft.Storage(growable=False),
    "big-endian": {"*": craft.OURS, "nav_points/time": craft.Storage(dtype=">i8"),
                   "nav_points/gps_time_us": craft.Storage(dtype=">u8"),
                   "nav_points/lat": craft.Storage(dtype=">f8"), "tracked_sats/prn": craft.Storage(dtype=">u4"),
                   "tracked_sats/snr": craft.Storage(dtype=">f4"),
                   "channels/accel/value": craft.Storage(dtype=">f8")},
    "other widths": {"*": craft.OURS, "nav_points/time": craft.Storage(dtype="<i4"),
                     "nav_points/lat": craft.Storage(dtype="<f4"),
                     "tracked_sats/constellation": craft.Storage(dtype="<u2"),
                     "tracked_sats/prn": craft.Storage(dtype="<u8"), "markers/icon": craft.Storage(dtype="<i2"),
                     "tracked_sats/elevation": craft.Storage(dtype="<f8")},
    "small chunks": {"*": craft.Storage(chunk=(1,)), **{p: craft.Storage(chunk=(1, 3)) for p in craft.WIDTHS},
                     "channels/accel/value": craft.Storage(chunk=(1, 1))},
}


@pytest.mark.parametrize("storage", STORAGE.values(), ids=STORAGE.keys())
@pytest.mark.parametrize("libver", [None, ("v110", "v110")], ids=["earliest", "v110"])
def test_storage_settings_do_not_change_what_is_read(sample, baseline, storage, libver):
    tree = craft.columns(sample)
    expected = baseline
    if storage is STORAGE["other widths"]:
        # Values that fit the narrower types: the reader converts them back.
        tree.groups["nav_points"]["lat"] = tree.groups["nav_points"]["lat"].astype("<f4").astype("<f8")
        tree.groups["nav_points"]["time"][:] = 0  # only read where gps_time_us is missing
        expected = content(NavFile.from_bytes(craft.nvl_bytes(tree)))
    assert content(NavFile.from_bytes(craft.nvl_bytes(tree, storage=storage, libver=libver))) == expected


GROUPS = {"sat_reports": "reports", "markers": "markers", "event_markers": "event_markers",
          "event_marker_styles": "styles", "channels": "channels"}


@pytest.mark.parametrize("groups", [c for n in range(6) for c in itertools.combinations(GROUPS, n)],
                         ids=lambda c: "+".join(c) or "none")
def test_every_combination_of_optional_groups(sample, groups):
    recording = craft.Recording(points=sample.points, meta=sample.meta,
                                **{GROUPS[g]: getattr(sample, GROUPS[g]) for g in groups})
    file = NavFile.from_bytes(craft.nvl_bytes(recording, storage=craft.Storage(growable=False)))
    assert len(file.points) == 3
    assert sum(p.satellites is not None for p in file.points) == (2 if "sat_reports" in groups else 0)
    assert len(file.markers) == (2 if "markers" in groups else 0)
    assert len(file.event_markers) == (2 if "event_markers" in groups else 0)
    assert len(file.event_marker_styles) == (2 if "event_marker_styles" in groups else 0)
    assert len(file.channels) == (3 if "channels" in groups else 0)


def test_empty_groups_read_as_nothing():
    empty = craft.Recording(reports=[], markers=[], event_markers=[], styles=[], channels={})
    file = NavFile.from_bytes(craft.nvl_bytes(empty))
    assert repr(file) == "NavFile(points=0, markers=0, event_markers=0)"
    assert len(file.channels) == 0 and len(file.event_marker_styles) == 0


@pytest.mark.parametrize("keep_sat_sys", [False, True])
def test_version_1_layout(sample, keep_sat_sys):
    tree = craft.as_version_1(craft.columns(sample), keep_sat_sys=keep_sat_sys)
    tree.groups["nav_points"]["time"][:] = [10, 20, 30]
    tree.groups["sat_reports"]["time"][:] = [11, 31]
    file = NavFile.from_bytes(craft.nvl_bytes(tree, version="1"))
    points = list(file.points)
    assert [micros(p.gps_time) for p in points] == [10, 20, 30]
    assert all(p.sys_time is None and p.eph_m is None for p in points)
    assert [micros(p.satellites.gps_time) for p in points if p.satellites] == [11, 31]
    assert all(p.satellites.sys_time is None for p in points if p.satellites)


def test_version_1_sat_reports_need_a_time_column(sample):
    tree = craft.as_version_1(craft.columns(sample))
    with pytest.raises(ValueError, match="^HDF5 error: "):
        NavFile.from_bytes(craft.nvl_bytes(tree, version="1", drop={"sat_reports/time"}))


@pytest.mark.parametrize(
    ("version", "form", "refused_as"),
    [
        ("2", "fixed", None),
        ("1", "fixed", None),
        ("+1", "fixed", None),
        ("2", "vlen", None),
        ("2", "ascii", None),
        ("2", "array1", None),
        (2, "fixed", '"<missing>"'),
        (None, "fixed", '"<missing>"'),
        ("3", "fixed", '"3"'),
        ("02x", "fixed", '"02x"'),
        ("4294967298", "fixed", '"4294967298"'),
        ("", "fixed", '""'),
    ],
)
def test_version_attribute_forms(version, form, refused_as):
    data = craft.nvl_bytes(craft.Recording(), version=version, text_form=form)
    if refused_as is None:
        assert len(NavFile.from_bytes(data).points) == 0
    else:
        with pytest.raises(ValueError) as error:
            NavFile.from_bytes(data)
        assert str(error.value) == f"unsupported Navolith file version: {refused_as}"


def test_text_attributes_in_every_string_form(sample):
    for form in ("vlen", "ascii", "array1"):
        meta = NavFile.from_bytes(craft.nvl_bytes(craft.Recording(meta=dict(sample.meta, meta_title="T")),
                                                  text_form=form)).meta
        assert (meta.title, meta.device, meta.travel_mode) == ("T", "bench unit", TravelMode.BICYCLE), form


def test_damaged_global_heap_is_refused(sample):
    data = bytearray(craft.nvl_bytes(craft.Recording(meta={"meta_title": "x" * 40}), text_form="vlen"))
    heap = data.index(b"GCOL")
    first_object = heap + 16
    data[first_object + 8:first_object + 16] = (2**60).to_bytes(8, "little")
    with pytest.raises(ValueError, match="^HDF5 error: the global heap collection at byte"):
        NavFile.from_bytes(bytes(data))


def test_number_type_with_bits_outside_its_element_is_refused(sample):
    # Fixed-point, version 1, little-endian unsigned, 8 bytes; bit offset 0, precision 64.
    u64 = bytes([0x10, 0, 0, 0, 8, 0, 0, 0, 0, 0, 64, 0])
    data = craft.nvl_bytes(sample)
    assert u64 in data
    with pytest.raises(ValueError) as error:
        NavFile.from_bytes(data.replace(u64, u64[:-2] + bytes([72, 0])))
    assert str(error.value) == "HDF5 error: a dataset's number type places its bits outside its 8-byte elements"


def test_nan_payloads_read_as_absent_and_lat_nan_stays(sample):
    tree = craft.columns(craft.Recording(points=[{"gps": 5, "lat": math.nan, "lon": 1.0}]))
    tree.groups["nav_points"]["heading"] = tree.groups["nav_points"]["heading"].view("<u8").copy()
    tree.groups["nav_points"]["heading"][:] = 0xFFF0_0000_0000_0001  # a signalling NaN with a payload
    tree.groups["nav_points"]["heading"] = tree.groups["nav_points"]["heading"].view("<f8")
    point = NavFile.from_bytes(craft.nvl_bytes(tree)).points[0]
    assert point.heading is None and math.isnan(point.lat)


LATIN_1 = b"caf\xe9 au lait"  # a title as another tool may write it: Latin-1, not UTF-8
NOT_UTF8 = "is not UTF-8: invalid utf-8 sequence of 1 bytes from index 3"


@pytest.mark.parametrize(
    ("edit", "message"),
    [
        (lambda r: r.meta.update(meta_title=LATIN_1), f'attribute "meta_title" {NOT_UTF8}'),
        (lambda r: r.meta.update(meta_notes=b"ok\xc3"), 'attribute "meta_notes" is not UTF-8: incomplete utf-8 byte sequence from index 2'),
        (lambda r: r.meta.update(meta_travel_mode=LATIN_1), f'attribute "meta_travel_mode" {NOT_UTF8}'),
        (lambda r: r.meta.update(sdk_git_commit=LATIN_1), f'attribute "sdk_git_commit" {NOT_UTF8}'),
        (lambda r: r.channels["heart_rate"].update(unit=LATIN_1), f'attribute "channels/heart_rate/unit" {NOT_UTF8}'),
        (lambda r: r.channels["heart_rate"].update(description=LATIN_1), f'attribute "channels/heart_rate/description" {NOT_UTF8}'),
        (lambda r: r.channels["accel"].update(components=["x", LATIN_1]), f'attribute "channels/accel/components" {NOT_UTF8}'),
        (lambda r: r.channels.update({LATIN_1: r.channels.pop("heart_rate")}), f'name "channels/caf\\x{{e9}} au lait" {NOT_UTF8}'),
    ],
)
def test_text_that_is_not_utf8_is_refused(sample, tmp_path, capsys, edit, message):
    recording = copy.deepcopy(sample)
    edit(recording)
    path = tmp_path / "latin.nvl"
    path.write_bytes(craft.nvl_bytes(recording))
    with pytest.raises(ValueError) as error:
        NavFile.open(path)
    assert str(error.value) == message
    assert main(["validate", str(path)]) == 1
    assert capsys.readouterr().out == f"{path}: {message}\n"
