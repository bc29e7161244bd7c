"""The exact HDF5 layout of a written file, read with h5py."""

from __future__ import annotations

import io
import math

import h5py
import numpy as np
import pytest

from navolith_sdk import NavFileBuilder
from recording import T0, full_builder

SHUFFLE, DEFLATE = h5py.h5z.FILTER_SHUFFLE, h5py.h5z.FILTER_DEFLATE
TIME_UNITS = "microseconds since 1970-01-01T00:00:00Z"
U64_MAX = 2**64 - 1
TEXT_ENCODING = "UTF-8 null-padded to 256 bytes, max 255 content bytes"


@pytest.fixture(scope="module")
def h5() -> h5py.File:
    return h5py.File(io.BytesIO(full_builder().finish().to_bytes()), "r")


def filters(dataset: h5py.Dataset) -> list[tuple[int, int | None]]:
    """The filter pipeline in order: (filter id, DEFLATE level or None)."""
    plist = dataset.id.get_create_plist()
    pipeline = [plist.get_filter(i) for i in range(plist.get_nfilters())]
    return [(code, values[0] if code == DEFLATE else None) for code, _, values, _ in pipeline]


def text_attribute(obj, name: str) -> str:
    """The attribute's text, after checking it is a scalar fixed-length UTF-8 null-padded string."""
    attr = h5py.h5a.open(obj.id, name.encode())
    kind = attr.get_type()
    assert isinstance(kind, h5py.h5t.TypeStringID) and not kind.is_variable_str(), name
    assert kind.get_cset() == h5py.h5t.CSET_UTF8 and kind.get_strpad() == h5py.h5t.STR_NULLPAD, name
    assert attr.shape == (), name
    raw = obj.attrs[name]
    value = raw.decode() if isinstance(raw, bytes) else raw
    assert kind.get_size() == max(len(value.encode()), 1), name
    return value


def check_dataset(dataset, dtype, shape, chunks, attributes):
    assert dataset.dtype == np.dtype(dtype), dataset.name
    assert dataset.shape == shape, dataset.name
    assert dataset.chunks == chunks, dataset.name
    numeric = dtype != "u1"
    expected = [(SHUFFLE, None), (DEFLATE, 6)] if numeric else [(DEFLATE, 6)]
    assert filters(dataset) == expected, dataset.name
    assert {k: text_attribute(dataset, k) for k in dataset.attrs} == attributes, dataset.name


def test_root_attributes(h5):
    names = set(h5.attrs)
    assert names == {
        "navolith_version", "sdk_version", "meta_title", "meta_device", "meta_notes", "meta_identity",
        "meta_travel_mode",
    } | ({"sdk_git_commit", "sdk_commit_time"} & names)  # fmt: skip
    assert text_attribute(h5, "navolith_version") == "2"
    meta_names = ("title", "device", "notes", "identity", "travel_mode")
    assert [text_attribute(h5, f"meta_{k}") for k in meta_names] == [
        "Loop", "rx-1", "n", "id-7", "car",
    ]  # fmt: skip
    assert set(h5) == {"nav_points", "sat_reports", "tracked_sats", "markers", "event_markers",
                       "event_marker_styles", "channels"}  # fmt: skip


def test_nav_points(h5):
    group = h5["nav_points"]
    n = 5
    time = {"units": TIME_UNITS}
    sentinel = {"units": TIME_UNITS, "absent_sentinel": "u64::MAX"}
    degrees, absent = {"units": "degrees"}, {"nan_means": "absent"}
    expected = {
        "time": ("<i8", time),
        "gps_time_us": ("<u8", sentinel),
        "sys_time_us": ("<u8", sentinel),
        "lat": ("<f8", degrees),
        "lon": ("<f8", degrees),
        "heading": ("<f8", {**degrees, **absent}),
        "speed_mps": ("<f8", {"units": "m/s", **absent}),
        "eph_m": ("<f8", {"units": "metres", **absent}),
    }
    assert set(group) == set(expected)
    for name, (dtype, attributes) in expected.items():
        check_dataset(group[name], dtype, (n,), (8192,), attributes)
    # the ghost (row 3, at 2.5 s) has no host time, no speed and no accuracy; fix 2 has no heading
    assert group["sys_time_us"][3] == U64_MAX
    assert (
        math.isnan(group["speed_mps"][3])
        and math.isnan(group["eph_m"][3])
        and math.isnan(group["heading"][2])
    )
    t0 = int(T0.timestamp()) * 1_000_000
    assert list(group["time"][:3]) == [t0, t0 + 1_000_000, t0 + 2_000_000]
    assert group["sys_time_us"][0] == t0 + 250_000


def test_satellite_groups(h5):
    reports, sats = h5["sat_reports"], h5["tracked_sats"]
    sentinel = {"units": TIME_UNITS, "absent_sentinel": "u64::MAX"}
    check_dataset(reports["nav_point_idx"], "<u8", (2,), (8192,), {})
    check_dataset(reports["gps_time_us"], "<u8", (2,), (8192,), sentinel)
    check_dataset(reports["sys_time_us"], "<u8", (2,), (8192,), sentinel)
    assert list(reports["nav_point_idx"]) == [1, 3]
    assert list(reports["sys_time_us"]) == [U64_MAX, int(T0.timestamp() * 1e6) + 2_750_000]
    check_dataset(sats["sat_report_idx"], "<u8", (3,), (8192,), {})
    check_dataset(sats["constellation"], "u1", (3,), (8192,),
                  {"encoding": "0=GPS,1=GLONASS,2=Galileo,3=BeiDou,4=NavIC,5=QZSS"})  # fmt: skip
    check_dataset(sats["prn"], "<u4", (3,), (8192,), {})
    check_dataset(sats["in_fix"], "u1", (3,), (8192,), {"encoding": "0=not_in_fix,1=in_fix"})
    for name, units in (("elevation", "degrees"), ("azimuth", "degrees"), ("snr", "dB-Hz")):
        check_dataset(sats[name], "<f4", (3,), (8192,), {"units": units, "nan_means": "absent"})
    assert list(sats["sat_report_idx"]) == [0, 0, 1]
    assert list(sats["constellation"]) == [0, 2, 0] and list(sats["in_fix"]) == [1, 0, 1]
    assert math.isnan(sats["elevation"][1]) and sats["snr"][1] == np.float32(99.0)


def test_marker_groups(h5):
    markers = h5["markers"]
    check_dataset(markers["time"], "<i8", (2,), (8192,), {"units": TIME_UNITS})
    check_dataset(markers["icon"], "u1", (2,), (8192,), {
        "encoding": "0=pin,1=cross,2=circle,3=lightning,4=warning,5=error,6=check,7=satellite,"
        "8=satellite_lost,9=gear,10=refresh,11=download,12=upload,13=wrench"})  # fmt: skip
    check_dataset(markers["label"], "u1", (2, 256), (32, 256), {"encoding": TEXT_ENCODING})
    assert bytes(markers["label"][0]) == bytes(256)
    assert bytes(markers["label"][1]) == b"bridge".ljust(256, b"\0")
    events = h5["event_markers"]
    check_dataset(
        events["sys_time_us"], "<u8", (2,), (8192,), {"units": TIME_UNITS, "absent_sentinel": "u64::MAX"}
    )
    check_dataset(events["lat"], "<f8", (2,), (8192,), {"units": "degrees"})
    check_dataset(events["variant_path"], "u1", (2, 256), (32, 256), {"encoding": TEXT_ENCODING})
    check_dataset(events["annotation"], "u1", (2, 512), (16, 512),
                  {"encoding": "UTF-8 null-padded to 512 bytes, empty = no annotation"})  # fmt: skip
    assert bytes(events["annotation"][1]) == bytes(512)
    styles = h5["event_marker_styles"]
    check_dataset(styles["variant_path"], "u1", (2, 256), (32, 256), {})
    check_dataset(styles["icon_name"], "u1", (2, 32), (256, 32),
                  {"encoding": "lowercase MarkerIcon variant name, null-padded"})  # fmt: skip
    check_dataset(
        styles["color_hex"], "u1", (2, 8), (1024, 8), {"encoding": "#RRGGBB null-padded to 8 bytes"}
    )
    assert bytes(styles["icon_name"][1]) == b"lightning".ljust(32, b"\0")
    assert bytes(styles["color_hex"][0]) == bytes(8) and bytes(styles["color_hex"][1]) == b"#FF9900\0"


def test_channel_groups(h5):
    channels = h5["channels"]
    assert list(channels) == ["accel", "speed"]
    speed = channels["speed"]
    assert {k: text_attribute(speed, k) for k in speed.attrs} == {"unit": "km/h", "description": "wheel"}
    check_dataset(speed["time"], "<i8", (2,), (8192,), {"units": TIME_UNITS})
    check_dataset(speed["value"], "<f8", (2,), (8192,), {})
    accel = channels["accel"]
    assert set(accel.attrs) == {"unit", "components"}
    components = accel.attrs.get_id("components")
    assert components.shape == (3,) and components.get_type().get_size() == 1
    assert components.get_type().get_cset() == h5py.h5t.CSET_UTF8
    assert [c.decode() if isinstance(c, bytes) else c for c in accel.attrs["components"]] == ["x", "y", "z"]
    check_dataset(accel["value"], "<f8", (2, 3), (2730, 3), {})
    assert accel["value"][1, 2] == 9.7


def test_period_is_a_float64_scalar_attribute():
    builder = NavFileBuilder()
    from navolith_sdk import Channel

    builder.add(Channel("yaw", [T0], [1.0], unit="deg", period_deg=360.0))
    h5 = h5py.File(io.BytesIO(builder.finish().to_bytes()), "r")
    period = h5["channels/yaw"].attrs.get_id("period_deg")
    assert period.shape == () and period.dtype == np.dtype("<f8")
    assert h5["channels/yaw"].attrs["period_deg"] == 360.0


def test_empty_file_has_an_empty_nav_points_group():
    h5 = h5py.File(io.BytesIO(NavFileBuilder().finish().to_bytes()), "r")
    assert set(h5) == {"nav_points"}
    assert all(h5["nav_points"][name].shape == (0,) and h5["nav_points"][name].chunks == (8192,)
               for name in h5["nav_points"])  # fmt: skip
    assert set(h5.attrs) <= {"navolith_version", "sdk_version", "sdk_git_commit", "sdk_commit_time"}
