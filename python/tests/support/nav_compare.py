"""Field-by-field comparison of NavFile content, NaN-aware."""

from __future__ import annotations

import math
import struct
import warnings

from navolith_sdk import NavFile


def num(value, nan_is_absent=False):
    """A float by its bits; every NaN alike (absent where the file says NaN means absent)."""
    if value is None:
        return None
    if math.isnan(value):
        return None if nan_is_absent else "nan"
    return struct.pack("<d", value)


def opt(value):
    return num(value, nan_is_absent=True)


def satellite_fields(s):
    return (s.constellation, s.prn, s.in_fix, opt(s.elevation), opt(s.azimuth), opt(s.snr))


def report_fields(r):
    return None if r is None else (r.gps_time, r.sys_time, [satellite_fields(s) for s in r.tracked])


def point_fields(p):
    return (num(p.lat), num(p.lon), p.gps_time, p.sys_time, opt(p.heading), opt(p.speed_mps), opt(p.eph_m),
            report_fields(p.satellites))


def content(file: NavFile):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        return {
            "meta": file.meta,
            "points": [point_fields(p) for p in file.points],
            "markers": [(num(m.lat), num(m.lon), m.time, m.label, m.icon_code) for m in file.markers],
            "event_markers": [(e.variant_path, e.sys_time, e.annotation, num(e.lat), num(e.lon))
                              for e in file.event_markers],
            "styles": [(s.variant_path, s.icon_name, s.color) for s in file.event_marker_styles],
            "channels": [(c.name, c.unit, num(c.period_deg), c.description, c.components, c.times,
                          [num(v) for v in c.values]) for c in file.channels],
        }
