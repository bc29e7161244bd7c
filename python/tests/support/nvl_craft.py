"""Hand-made .nvl files for tests of the reader and for the fuzzing seeds.

A file is described in two steps. `Recording` holds plain Python data (lists of dicts
and values); `columns(recording)` turns it into the file's tree of numpy columns:
{group: {dataset: array}} plus channel groups and root attributes. Tests may change
that tree freely (a wrong index, a short column, a dataset removed) before `write_nvl`
or `nvl_bytes` stores it with h5py, using `Storage` settings per dataset.

Times are microsecond counts since 1970-01-01T00:00:00Z; `None` is an absent time
(the all-ones uint64 value) and NaN an absent number.
"""

from __future__ import annotations

import dataclasses
import io
import math
from dataclasses import dataclass, field
from typing import Any, Mapping

import h5py
import numpy as np

ABSENT = 0xFFFF_FFFF_FFFF_FFFF
NAN = math.nan

CHUNK_ROWS = 8192
TEXT_CHUNK_BYTES = 8192
WIDTHS = {
    "markers/label": 256,
    "event_markers/variant_path": 256,
    "event_markers/annotation": 512,
    "event_marker_styles/variant_path": 256,
    "event_marker_styles/icon_name": 32,
    "event_marker_styles/color_hex": 8,
}

MICROS = "microseconds since 1970-01-01T00:00:00Z"
_TIME = {"units": MICROS}
_OPT_TIME = {"units": MICROS, "absent_sentinel": "u64::MAX"}
_DEG = {"units": "degrees"}
_DEG_NAN = {"units": "degrees", "nan_means": "absent"}
TEXT_256 = "UTF-8 null-padded to 256 bytes, max 255 content bytes"
DATASET_ATTRS: dict[str, dict[str, str]] = {
    "nav_points/time": _TIME,
    "nav_points/gps_time_us": _OPT_TIME,
    "nav_points/sys_time_us": _OPT_TIME,
    "nav_points/lat": _DEG,
    "nav_points/lon": _DEG,
    "nav_points/heading": _DEG_NAN,
    "nav_points/speed_mps": {"units": "m/s", "nan_means": "absent"},
    "nav_points/eph_m": {"units": "metres", "nan_means": "absent"},
    "sat_reports/time": _TIME,
    "sat_reports/gps_time_us": _OPT_TIME,
    "sat_reports/sys_time_us": _OPT_TIME,
    "tracked_sats/constellation": {"encoding": "0=GPS,1=GLONASS,2=Galileo,3=BeiDou,4=NavIC,5=QZSS"},
    "tracked_sats/in_fix": {"encoding": "0=not_in_fix,1=in_fix"},
    "tracked_sats/elevation": _DEG_NAN,
    "tracked_sats/azimuth": _DEG_NAN,
    "tracked_sats/snr": {"units": "dB-Hz", "nan_means": "absent"},
    "markers/time": _TIME,
    "markers/lat": _DEG,
    "markers/lon": _DEG,
    "markers/icon": {
        "encoding": "0=pin,1=cross,2=circle,3=lightning,4=warning,5=error,6=check,7=satellite,"
        "8=satellite_lost,9=gear,10=refresh,11=download,12=upload,13=wrench"
    },
    "markers/label": {"encoding": TEXT_256},
    "event_markers/sys_time_us": _OPT_TIME,
    "event_markers/lat": _DEG,
    "event_markers/lon": _DEG,
    "event_markers/variant_path": {"encoding": TEXT_256},
    "event_markers/annotation": {"encoding": "UTF-8 null-padded to 512 bytes, empty = no annotation"},
    "event_marker_styles/icon_name": {"encoding": "lowercase MarkerIcon variant name, null-padded"},
    "event_marker_styles/color_hex": {"encoding": "#RRGGBB null-padded to 8 bytes"},
}

ROOT_ATTRS = ("sdk_version", "sdk_git_commit", "sdk_commit_time", "meta_title", "meta_device", "meta_notes",
              "meta_identity", "meta_travel_mode")
OPTIONAL_GROUPS = ("sat_reports", "markers", "event_markers", "event_marker_styles", "channels")


# ---- The data ----------------------------------------------------------------------------


@dataclass
class Recording:
    """Plain data of one file. A group list of None leaves the group out; [] writes it
    with zero rows. `reports` and `sats` make both `sat_reports` and `tracked_sats`.

    points:   {"gps": int|None, "sys": int|None, "time": int (default gps, else sys),
               "lat", "lon", "heading", "speed", "eph": float}
    reports:  {"point": int, "gps": int|None, "sys": int|None,
               "sats": [{"report"?: int, "constellation": int, "prn": int, "in_fix": int,
                         "elevation", "azimuth", "snr": float}]}
    markers:  {"time": int, "lat", "lon": float, "icon": int, "label": str|bytes}
    event_markers: {"sys": int|None, "lat", "lon": float, "variant_path", "annotation": str|bytes}
    styles:   {"variant_path", "icon_name", "color_hex": str|bytes}
    channels: {name: {"time": [int], "value": [float] or [[float]], "unit"?: str,
               "period_deg"?: float, "description"?: str, "components"?: [str]}}
    meta:     root attributes other than navolith_version, by name.
    """

    points: list[dict[str, Any]] = field(default_factory=list)
    reports: list[dict[str, Any]] | None = None
    markers: list[dict[str, Any]] | None = None
    event_markers: list[dict[str, Any]] | None = None
    styles: list[dict[str, Any]] | None = None
    channels: dict[str, dict[str, Any]] | None = None
    meta: dict[str, str] = field(default_factory=dict)


@dataclass
class Tree:
    """The file's content as columns: what `write_nvl` stores."""

    groups: dict[str, dict[str, np.ndarray]]
    channels: dict[str, dict[str, Any]] | None
    attrs: dict[str, Any]


def sample_recording() -> Recording:
    """A small recording with every group and every kind of value present."""
    t0 = 1_714_564_800_000_000
    return Recording(
        points=[
            {"gps": t0, "sys": t0 + 120, "lat": 51.5, "lon": -0.12, "heading": 90.0, "speed": 3.5, "eph": 4.0},
            {"gps": None, "sys": t0 + 1_000_000, "lat": 51.50001, "lon": -0.11999},
            {"gps": t0 + 2_000_000, "sys": None, "lat": 51.50002, "lon": -0.11998, "speed": 0.0},
        ],
        reports=[
            {"point": 0, "gps": t0, "sys": t0 + 100, "sats": [
                {"constellation": 0, "prn": 7, "in_fix": 1, "elevation": 45.0, "azimuth": 180.0, "snr": 38.5},
                {"constellation": 2, "prn": 11, "in_fix": 0},
            ]},
            {"point": 2, "gps": t0 + 2_000_000, "sys": None, "sats": [
                {"constellation": 5, "prn": 193, "in_fix": 1, "snr": 0.0},
            ]},
        ],
        markers=[{"time": t0 + 500_000, "lat": 51.500005, "lon": -0.119995, "icon": 3, "label": "bridge"},
                 {"time": t0 + 1_500_000, "lat": 51.500015, "lon": -0.119985, "icon": 0, "label": ""}],
        event_markers=[{"sys": t0 + 700_000, "lat": 51.500007, "lon": -0.119993,
                        "variant_path": "alarm/overheat", "annotation": "fan stopped"},
                       {"sys": t0 + 900_000, "lat": 51.500009, "lon": -0.119991,
                        "variant_path": "alarm", "annotation": ""}],
        styles=[{"variant_path": "alarm", "icon_name": "warning", "color_hex": "#FF9900"},
                {"variant_path": "alarm/overheat", "icon_name": "", "color_hex": ""}],
        channels={
            "heart_rate": {"time": [t0, t0 + 1_000_000], "value": [72.0, 75.0], "unit": "1/min",
                           "description": "chest strap"},
            "wheel_angle": {"time": [t0], "value": [350.0], "unit": "deg", "period_deg": 360.0},
            "accel": {"time": [t0, t0 + 10_000], "value": [[0.0, 0.1, 9.8], [0.0, 0.2, 9.7]],
                      "unit": "m/s^2", "components": ["x", "y", "z"]},
        },
        meta={"sdk_version": "0.1.0", "sdk_git_commit": "0123456789abcdef0123456789abcdef01234567",
              "sdk_commit_time": "2026-01-01T00:00:00Z", "meta_title": "Morning ride",
              "meta_device": "bench unit", "meta_notes": "näive notes", "meta_identity": "rider-1",
              "meta_travel_mode": "bicycle"},
    )


# ---- From data to columns -------------------------------------------------------------------


def _u64_time(value: int | None) -> int:
    return ABSENT if value is None else value & ABSENT


def _primary(record: Mapping[str, Any]) -> int:
    if "time" in record:
        return record["time"]
    for key in ("gps", "sys"):
        if record.get(key) is not None:
            return record[key]
    return -1


def text_row(text: str | bytes | None, width: int) -> bytes:
    """One text field row: the text's UTF-8 bytes, nul-padded to `width` (bytes are kept
    as given, so a row may be made too long, unterminated or not UTF-8)."""
    raw = b"" if text is None else text.encode() if isinstance(text, str) else bytes(text)
    if len(raw) > width:
        raise ValueError(f"{len(raw)} bytes do not fit a row of {width}")
    return raw.ljust(width, b"\0")


def text_column(texts: list[str | bytes | None], width: int) -> np.ndarray:
    rows = b"".join(text_row(t, width) for t in texts)
    return np.frombuffer(rows, dtype=np.uint8).reshape(len(texts), width).copy()


def _floats(records: list[dict[str, Any]], key: str, dtype: str = "<f8") -> np.ndarray:
    return np.array([r.get(key, NAN) for r in records], dtype=dtype)


def columns(recording: Recording) -> Tree:
    """The columns the writer of this system would store for `recording`."""
    pts = recording.points
    groups: dict[str, dict[str, np.ndarray]] = {"nav_points": {
        "time": np.array([_primary(p) for p in pts], dtype="<i8"),
        "gps_time_us": np.array([_u64_time(p.get("gps")) for p in pts], dtype="<u8"),
        "sys_time_us": np.array([_u64_time(p.get("sys")) for p in pts], dtype="<u8"),
        "lat": _floats(pts, "lat"),
        "lon": _floats(pts, "lon"),
        "heading": _floats(pts, "heading"),
        "speed_mps": _floats(pts, "speed"),
        "eph_m": _floats(pts, "eph"),
    }}
    if recording.reports is not None:
        reps = recording.reports
        sats = [dict(s, report=s.get("report", r)) for r, rep in enumerate(reps) for s in rep.get("sats", [])]
        groups["sat_reports"] = {
            "nav_point_idx": np.array([r["point"] for r in reps], dtype="<u8"),
            "gps_time_us": np.array([_u64_time(r.get("gps")) for r in reps], dtype="<u8"),
            "sys_time_us": np.array([_u64_time(r.get("sys")) for r in reps], dtype="<u8"),
        }
        groups["tracked_sats"] = {
            "sat_report_idx": np.array([s["report"] for s in sats], dtype="<u8"),
            "constellation": np.array([s.get("constellation", 0) for s in sats], dtype="u1"),
            "prn": np.array([s.get("prn", 1) for s in sats], dtype="<u4"),
            "in_fix": np.array([s.get("in_fix", 0) for s in sats], dtype="u1"),
            "elevation": _floats(sats, "elevation", "<f4"),
            "azimuth": _floats(sats, "azimuth", "<f4"),
            "snr": _floats(sats, "snr", "<f4"),
        }
    if recording.markers is not None:
        ms = recording.markers
        groups["markers"] = {
            "time": np.array([m["time"] for m in ms], dtype="<i8"),
            "lat": _floats(ms, "lat"),
            "lon": _floats(ms, "lon"),
            "icon": np.array([m.get("icon", 0) for m in ms], dtype="u1"),
            "label": text_column([m.get("label") for m in ms], 256),
        }
    if recording.event_markers is not None:
        es = recording.event_markers
        groups["event_markers"] = {
            "sys_time_us": np.array([_u64_time(e.get("sys")) for e in es], dtype="<u8"),
            "lat": _floats(es, "lat"),
            "lon": _floats(es, "lon"),
            "variant_path": text_column([e.get("variant_path") for e in es], 256),
            "annotation": text_column([e.get("annotation") for e in es], 512),
        }
    if recording.styles is not None:
        ss = recording.styles
        groups["event_marker_styles"] = {
            "variant_path": text_column([s.get("variant_path") for s in ss], 256),
            "icon_name": text_column([s.get("icon_name") for s in ss], 32),
            "color_hex": text_column([s.get("color_hex") for s in ss], 8),
        }
    channels = None
    if recording.channels is not None:
        channels = {}
        for name, ch in recording.channels.items():
            value = np.array(ch.get("value", []), dtype="<f8")
            entry: dict[str, Any] = {"time": np.array(ch.get("time", []), dtype="<i8"), "value": value}
            for key in ("unit", "period_deg", "description", "components"):
                if key in ch:
                    entry[key] = ch[key]
            channels[name] = entry
    attrs = {k: recording.meta[k] for k in ROOT_ATTRS if k in recording.meta}
    attrs.update({k: v for k, v in recording.meta.items() if k not in attrs})
    return Tree(groups, channels, attrs)


def as_version_1(tree: Tree, *, keep_sat_sys: bool = False) -> Tree:
    """The tree in the older form: no nav_points/gps_time_us, sys_time_us or eph_m (the
    primary times in `time` stand for the receiver times), and sat_reports with an int64
    `time` (receiver time, else host time) in place of gps_time_us and (unless
    `keep_sat_sys`) no sys_time_us."""
    groups = {g: dict(ds) for g, ds in tree.groups.items()}
    points = groups["nav_points"]
    for name in ("gps_time_us", "sys_time_us", "eph_m"):
        points.pop(name, None)
    if "sat_reports" in groups:
        reports = groups["sat_reports"]
        gps, sys = reports.pop("gps_time_us"), reports["sys_time_us"]
        reports["time"] = np.where(gps != ABSENT, gps, sys).astype("<u8").view("<i8")
        if not keep_sat_sys:
            reports.pop("sys_time_us", None)
        groups["sat_reports"] = {"nav_point_idx": reports.pop("nav_point_idx"), **reports}
    return dataclasses.replace(tree, groups=groups)


# ---- Storage ----------------------------------------------------------------------------------


@dataclass(frozen=True)
class Storage:
    """How one dataset is stored. The defaults are this system's own settings: chunks of
    8192 rows (text fields: 8192 bytes per chunk), byte shuffle then DEFLATE 6 for numbers,
    DEFLATE 6 alone for uint8.

    layout: "chunked", "contiguous" or "compact" (the last two without filters).
    chunk: a chunk shape in place of ours.
    shuffle: None for ours (on except for uint8).
    gzip: DEFLATE level, None for no compression.
    dtype: store with another element type (e.g. ">i8" big-endian, "<i4", "<f4", "<u2");
      h5py converts the values.
    growable: rows may be appended (an unlimited first dimension, as ours); False fixes
      the shape and clips the chunk to it, which gives much smaller files.
    """

    layout: str = "chunked"
    chunk: tuple[int, ...] | None = None
    shuffle: bool | None = None
    gzip: int | None = 6
    fletcher32: bool = False
    dtype: str | None = None
    growable: bool = True


OURS = Storage()
CONTIGUOUS = Storage(layout="contiguous", gzip=None)
COMPACT = Storage(layout="compact", gzip=None)


def _our_chunk(path: str, shape: tuple[int, ...]) -> tuple[int, ...]:
    if len(shape) == 1:
        return (CHUNK_ROWS,)
    width = shape[1]
    if path in WIDTHS:
        return (max(TEXT_CHUNK_BYTES // width, 1), width)
    return (max(CHUNK_ROWS // max(width, 1), 1), max(width, 1))


def _create_dataset(group: h5py.Group, name: str, path: str, data: np.ndarray, storage: Storage) -> h5py.Dataset:
    dtype = np.dtype(storage.dtype) if storage.dtype else data.dtype
    values = data.astype(dtype) if dtype != data.dtype else data
    if storage.layout == "compact":
        return _create_compact(group, name, values)
    if storage.layout == "contiguous":
        return group.create_dataset(name, data=values)  # filters need chunks: none here
    chunk = storage.chunk or _our_chunk(path, values.shape)
    shuffle = storage.shuffle if storage.shuffle is not None else dtype.itemsize > 1
    if storage.growable or 0 in values.shape:
        maxshape = tuple(None if c > d or i == 0 else d for i, (c, d) in enumerate(zip(chunk, values.shape)))
    else:
        maxshape = values.shape
        chunk = tuple(max(min(c, d), 1) for c, d in zip(chunk, values.shape))
    return group.create_dataset(
        name, data=values, chunks=chunk, maxshape=maxshape, shuffle=shuffle,
        compression="gzip" if storage.gzip is not None else None,
        compression_opts=storage.gzip, fletcher32=storage.fletcher32)


def _create_compact(group: h5py.Group, name: str, values: np.ndarray) -> h5py.Dataset:
    dcpl = h5py.h5p.create(h5py.h5p.DATASET_CREATE)
    dcpl.set_layout(h5py.h5d.COMPACT)
    dcpl.set_obj_track_times(False)
    space = h5py.h5s.create_simple(values.shape, values.shape)
    tid = h5py.h5t.py_create(values.dtype)
    dsid = h5py.h5d.create(group.id, name.encode(), tid, space, dcpl=dcpl)
    dataset = h5py.Dataset(dsid)
    if values.size:
        dataset[...] = values
    return dataset


# ---- Attributes --------------------------------------------------------------------------------


def set_text(obj: h5py.HLObject, name: str, value: Any, form: str = "fixed") -> None:
    """A text attribute. `form`: "fixed" (ours: scalar fixed-length UTF-8 null pad,
    sized to the bytes, 1 when empty), "vlen" (variable-length UTF-8), "ascii" (fixed
    ASCII), "array1" (one-element array of fixed strings). A non-text `value` (int,
    float, numpy array) is stored as it is."""
    if not isinstance(value, (str, bytes)):
        obj.attrs.create(name, value)
        return
    raw = value.encode() if isinstance(value, str) else value
    if form == "vlen":
        obj.attrs.create(name, raw.decode("utf-8", "surrogateescape"), dtype=h5py.string_dtype("utf-8"))
        return
    encoding = "ascii" if form == "ascii" else "utf-8"
    dtype = h5py.string_dtype(encoding, max(len(raw), 1))
    shape = (1,) if form == "array1" else ()
    obj.attrs.create(name, np.array(raw, dtype=f"S{max(len(raw), 1)}").reshape(shape), dtype=dtype)


def set_text_array(obj: h5py.HLObject, name: str, values: list[str | bytes]) -> None:
    """A one-dimensional array of fixed-length UTF-8 strings sized to the longest."""
    raws = [v.encode() if isinstance(v, str) else v for v in values]
    size = max([len(r) for r in raws] + [1])
    obj.attrs.create(name, np.array(raws, dtype=f"S{size}").reshape(len(raws)),
                     dtype=h5py.string_dtype("utf-8", size))


# ---- Writing -------------------------------------------------------------------------------------


def write_nvl(target: Any, tree: Tree, *, version: Any = "2", storage: Storage | Mapping[str, Storage] = OURS,
              text_form: str = "fixed", drop: tuple[str, ...] | set[str] = (), libver: Any = None,
              dataset_attrs: bool = True) -> None:
    """Stores `tree` with h5py at `target` (a path or a binary file object).

    version: the navolith_version attribute: a str (a text attribute), None (none at
      all), or any other value (an attribute of that type, e.g. an int).
    storage: one `Storage` for every dataset, or a mapping from "group/dataset" (channel
      datasets: "channels/<name>/<dataset>") to `Storage`, with "*" as the default.
    text_form: form of the root text attributes (see `set_text`).
    drop: "group/dataset" paths or group names to leave out.
    libver: passed to h5py.File (e.g. "latest" for the newer object formats).
    """
    drop = set(drop)
    storage_for = _storage_lookup(storage)
    kwargs = {"libver": libver} if libver is not None else {}
    with h5py.File(target, "w", **kwargs) as f:
        if version is not None:
            set_text(f, "navolith_version", version, text_form)
        for name, value in tree.attrs.items():
            set_text(f, name, value, text_form)
        for gname, datasets in tree.groups.items():
            if gname in drop:
                continue
            group = f.create_group(gname)
            for dname, data in datasets.items():
                path = f"{gname}/{dname}"
                if path in drop:
                    continue
                dataset = _create_dataset(group, dname, path, data, storage_for(path))
                if dataset_attrs:
                    for aname, avalue in DATASET_ATTRS.get(path, {}).items():
                        set_text(dataset, aname, avalue)
        if tree.channels is not None and "channels" not in drop:
            _write_channels(f.create_group("channels"), tree.channels, storage_for, drop, dataset_attrs)


def _storage_lookup(storage: Storage | Mapping[str, Storage]):
    if isinstance(storage, Storage):
        return lambda path: storage
    default = storage.get("*", OURS)
    return lambda path: storage.get(path, default)


def _write_channels(parent: h5py.Group, channels: dict[str, dict[str, Any]], storage_for, drop,
                    dataset_attrs: bool) -> None:
    for name, ch in channels.items():
        group = parent.create_group(name)
        if "unit" in ch:
            set_text(group, "unit", ch["unit"])
        if "period_deg" in ch:
            group.attrs.create("period_deg", ch["period_deg"])
        if "description" in ch:
            set_text(group, "description", ch["description"])
        if "components" in ch:
            components = ch["components"]
            if isinstance(components, (list, tuple)):
                set_text_array(group, "components", list(components))
            else:
                set_text(group, "components", components)
        for dname in ("time", "value"):
            path = f"channels/{name}/{dname}"
            if dname not in ch or path in drop:
                continue
            data = ch[dname]
            dataset = _create_dataset(group, dname, path, data, storage_for(path))
            if dataset_attrs and dname == "time":
                set_text(dataset, "units", MICROS)


def nvl_bytes(tree: Tree | Recording, **kwargs: Any) -> bytes:
    """The file image `write_nvl` would store, as bytes."""
    if isinstance(tree, Recording):
        tree = columns(tree)
    buffer = io.BytesIO()
    write_nvl(buffer, tree, **kwargs)
    return buffer.getvalue()
