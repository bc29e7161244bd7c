#!/usr/bin/env python3
"""Writes the fuzzing seed corpus fuzz/seeds/: small .nvl images covering every
combination of optional groups, version 1 layouts, other HDF5 storage settings and
attribute forms, and (when the extension module is installed) images from
NavFile.to_bytes().

    .venv/bin/python fuzz/make_seeds.py [out_dir]

The output is deterministic, so re-running it leaves the committed corpus unchanged.
"""

from __future__ import annotations

import itertools
import pathlib
import sys

HERE = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parent / "python" / "tests" / "support"))

import nvl_craft as craft  # noqa: E402

# The newer object formats and fixed shapes keep the images small; a few seeds use our
# own settings (growable chunked datasets, the oldest object formats).
SMALL = ("v110", "v110")
FIXED = craft.Storage(growable=False)
GROUP_TAGS = {"sat_reports": "sats", "markers": "markers", "event_markers": "events",
              "event_marker_styles": "styles", "channels": "channels"}


def tiny_recording() -> craft.Recording:
    """One or two rows per group: every code path, few bytes."""
    full = craft.sample_recording()
    full.points = full.points[:2]
    full.reports = [dict(full.reports[0], point=1)]
    full.markers = full.markers[:1]
    full.event_markers = full.event_markers[:1]
    full.styles = full.styles[:1]
    full.channels = {k: full.channels[k] for k in ("wheel_angle", "accel")}
    full.meta = {k: full.meta[k] for k in ("sdk_version", "sdk_commit_time", "meta_travel_mode")}
    return full


def with_groups(recording: craft.Recording, groups: tuple[str, ...]) -> craft.Recording:
    kept = {
        "reports": recording.reports if "sat_reports" in groups else None,
        "markers": recording.markers if "markers" in groups else None,
        "event_markers": recording.event_markers if "event_markers" in groups else None,
        "styles": recording.styles if "event_marker_styles" in groups else None,
        "channels": recording.channels if "channels" in groups else None,
    }
    return craft.Recording(points=recording.points, meta=recording.meta, **kept)


def group_seeds():
    base = tiny_recording()
    for n in range(len(craft.OPTIONAL_GROUPS) + 1):
        for groups in itertools.combinations(craft.OPTIONAL_GROUPS, n):
            name = "groups-" + ("-".join(GROUP_TAGS[g] for g in groups) or "none")
            yield name, craft.nvl_bytes(with_groups(base, groups), storage=FIXED, libver=SMALL)


def version_1_seeds():
    base = craft.columns(with_groups(tiny_recording(), ("sat_reports",)))
    yield "v1-points-sats", craft.nvl_bytes(craft.as_version_1(base), version="1", storage=FIXED, libver=SMALL)
    yield "v1-sat-sys-kept", craft.nvl_bytes(craft.as_version_1(base, keep_sat_sys=True), version="+1",
                                             storage=FIXED, libver=SMALL)
    only_eph = craft.Tree({"nav_points": dict(base.groups["nav_points"])}, None, {})
    del only_eph.groups["nav_points"]["eph_m"]
    yield "v2-no-eph", craft.nvl_bytes(only_eph, storage=FIXED, libver=SMALL)


def storage_seeds():
    base = craft.columns(with_groups(tiny_recording(), ("sat_reports", "markers")))
    fixed = craft.Storage(growable=False)
    variants = {
        "contiguous": craft.CONTIGUOUS,
        "compact": craft.COMPACT,
        "fletcher32": craft.Storage(fletcher32=True, growable=False),
        "gzip-no-shuffle": craft.Storage(shuffle=False, growable=False),
        "shuffle-only": craft.Storage(shuffle=True, gzip=None, growable=False),
        "gzip-1": craft.Storage(gzip=1, growable=False),
        "chunk-1": {"*": fixed, **{f"nav_points/{d}": craft.Storage(chunk=(1,), growable=False)
                                   for d in base.groups["nav_points"]}},
        "big-endian": {"*": fixed, "nav_points/time": craft.Storage(dtype=">i8", growable=False),
                       "nav_points/lat": craft.Storage(dtype=">f8", growable=False),
                       "tracked_sats/prn": craft.Storage(dtype=">u4", growable=False)},
        "other-widths": {"*": fixed, "nav_points/time": craft.Storage(dtype="<i4", growable=False),
                         "nav_points/gps_time_us": craft.Storage(dtype="<i8", growable=False),
                         "nav_points/lat": craft.Storage(dtype="<f4", growable=False),
                         "tracked_sats/constellation": craft.Storage(dtype="<u2", growable=False),
                         "tracked_sats/snr": craft.Storage(dtype="<f8", growable=False)},
    }
    for name, storage in variants.items():
        yield f"storage-{name}", craft.nvl_bytes(base, storage=storage, libver=SMALL)
    points_only = craft.columns(with_groups(tiny_recording(), ()))
    yield "storage-ours-earliest", craft.nvl_bytes(points_only)
    yield "storage-ours-v110", craft.nvl_bytes(points_only, libver=SMALL)
    texts = craft.columns(with_groups(tiny_recording(), ("event_markers", "event_marker_styles")))
    odd = {"*": fixed, **{path: craft.Storage(chunk=(3, 7)) for path in craft.WIDTHS}}
    yield "text-chunk-odd", craft.nvl_bytes(texts, storage=odd, libver=SMALL)


def attribute_seeds():
    base = craft.columns(with_groups(tiny_recording(), ()))
    base.attrs.update(meta_title="Track", meta_notes="", meta_travel_mode="Hovercraft")
    for form in ("vlen", "ascii", "array1"):
        yield f"attrs-{form}", craft.nvl_bytes(base, text_form=form, storage=FIXED, libver=SMALL)
    yield "version-int", craft.nvl_bytes(base, version=2, storage=FIXED, libver=SMALL)
    yield "version-missing", craft.nvl_bytes(base, version=None, storage=FIXED, libver=SMALL)
    yield "version-3", craft.nvl_bytes(base, version="3", storage=FIXED, libver=SMALL)


def odd_value_seeds():
    rec = with_groups(tiny_recording(), ("markers", "event_marker_styles", "channels"))
    rec.markers = [dict(rec.markers[0], icon=200, label="ünïcödé ✓")]
    rec.styles = [{"variant_path": "a/b", "icon_name": "sparkle", "color_hex": "orange"}]
    rec.channels = {"zeta": {"time": [0], "value": [1.0], "components": "only"},
                    "alpha": {"time": [], "value": [], "period_deg": 1.5, "components": []}}
    yield "odd-values", craft.nvl_bytes(rec, storage=FIXED, libver=SMALL)
    empty = craft.Recording(reports=[], markers=[], event_markers=[], styles=[], channels={})
    yield "empty-groups", craft.nvl_bytes(empty, libver=SMALL)


def binding_seeds():
    """Images written by this system's own writer, when the module is installed."""
    try:
        import navolith_sdk as nav
    except ImportError:
        return
    if not hasattr(nav, "NavFile"):
        return
    # One group at a time: our writer's images (older object formats, growable chunked
    # datasets) are large, and small seeds fuzz faster.
    subsets = {"empty": None, "points": (), "sats": ("sat_reports",), "markers": ("markers",),
               "events-styles": ("event_markers", "event_marker_styles"), "channels": ("channels",)}
    for name, groups in subsets.items():
        recording = craft.Recording() if groups is None else with_groups(tiny_recording(), groups)
        data = craft.nvl_bytes(recording, storage=FIXED, libver=SMALL)
        try:
            yield f"written-{name}", nav.NavFile.from_bytes(data).to_bytes()
        except (ValueError, OSError, AttributeError):
            continue


def main() -> None:
    out = pathlib.Path(sys.argv[1]) if len(sys.argv) > 1 else HERE / "seeds"
    out.mkdir(parents=True, exist_ok=True)
    total = 0
    for source in (group_seeds, version_1_seeds, storage_seeds, attribute_seeds, odd_value_seeds, binding_seeds):
        for name, data in source():
            (out / name).write_bytes(data)
            total += len(data)
            print(f"{name:40} {len(data):7} bytes")
    print(f"total {total} bytes")


if __name__ == "__main__":
    main()
