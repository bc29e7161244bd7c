"""Pickling (and copying) of `NavFile` and the value classes.

A `NavFile` travels as its file image, so what arrives is exactly what a reader of the
file would get. A value travels as the arguments of its constructor, so unpickling
applies the same checks as making it anew. Registered with `copyreg` on import of the
package; the read-side elements (`NavPoint`, `Marker`, ...) and the sequences stay
unpicklable: pickle the `NavFile` they come from.
"""

from __future__ import annotations

import copyreg
import pickle
from collections.abc import Callable
from datetime import datetime
from typing import Any

from ._navolith_sdk import (
    Annotation,
    Channel,
    ChannelUnit,
    EventMarker,
    EventMarkerStyle,
    Meta,
    NavFile,
    NavFix,
    Satellite,
    SatelliteReport,
    Unit,
)
from .enums import Constellation, MarkerIcon, TravelMode

# What a reducer gives: the function that makes the object again and its arguments.
_Reduced = tuple[Callable[..., Any], tuple[Any, ...]]

# ---- Restoring (module-level, so pickle finds them by name) ----------------------------


def _nav_file(image: bytes) -> NavFile:
    return NavFile.from_bytes(image)


def _nav_fix(
    lat: float,
    lon: float,
    gps_time: datetime | None,
    sys_time: datetime | None,
    heading: float | None,
    speed_mps: float | None,
    eph_m: float | None,
) -> NavFix:
    return NavFix(lat, lon, gps_time=gps_time, sys_time=sys_time, heading=heading, speed_mps=speed_mps, eph_m=eph_m)


def _satellite(
    constellation: Constellation,
    prn: int,
    in_fix: bool,
    elevation: float | None,
    azimuth: float | None,
    snr: float | None,
) -> Satellite:
    return Satellite(constellation, prn, in_fix=in_fix, elevation=elevation, azimuth=azimuth, snr=snr)


def _satellite_report(
    tracked: list[Satellite], gps_time: datetime | None, sys_time: datetime | None
) -> SatelliteReport:
    return SatelliteReport(tracked, gps_time=gps_time, sys_time=sys_time)


def _annotation(time: datetime, label: str | None, icon: MarkerIcon) -> Annotation:
    return Annotation(time, label=label, icon=icon)


def _meta(
    title: str | None,
    device: str | None,
    notes: str | None,
    identity: str | None,
    travel_mode: TravelMode | None,
    sdk_version: str | None,
    sdk_git_commit: str | None,
    sdk_commit_time: datetime | None,
) -> Meta:
    meta = Meta(title=title, device=device, notes=notes, identity=identity, travel_mode=travel_mode)
    if sdk_version is None and sdk_git_commit is None and sdk_commit_time is None:
        return meta
    return Meta._with_provenance(meta, sdk_version, sdk_git_commit, sdk_commit_time)


def _event_marker(variant_path: str | None, sys_time: datetime, annotation: str | None) -> EventMarker:
    return EventMarker(variant_path, sys_time, annotation=annotation)


def _event_marker_style(variant_path: str, icon: MarkerIcon | None, color: str | None) -> EventMarkerStyle:
    return EventMarkerStyle(variant_path, icon=icon, color=color)


def _unit(label: str) -> Unit:
    for value in vars(Unit).values():
        if isinstance(value, Unit) and value.label == label:
            return value
    raise ValueError(f"no unit labelled {label!r} in this build")


def _channel_unit(label: str, is_custom: bool) -> ChannelUnit:
    return ChannelUnit.custom(label) if is_custom else ChannelUnit.recognized(label)


def _channel(
    name: str,
    times: list[datetime],
    values: list[float],
    unit: Unit | ChannelUnit | str | None,
    period_deg: float | None,
    description: str | None,
    components: list[str] | None,
) -> Channel:
    return Channel(
        name, times, values, unit=unit, period_deg=period_deg, description=description, components=components
    )


# ---- Reducing ------------------------------------------------------------------------


def _unpicklable(what: object, why: str) -> pickle.PicklingError:
    return pickle.PicklingError(f"cannot pickle {type(what).__name__}: {why}")


def _reduce_annotation(a: Annotation) -> _Reduced:
    if a.icon is None:
        raise _unpicklable(a, f"its icon code {a.icon_code} is not one this build knows")
    return _annotation, (a.time, a.label, a.icon)


def _reduce_style(s: EventMarkerStyle) -> _Reduced:
    if s.icon is None and s.icon_name is not None:
        raise _unpicklable(s, f"its icon {s.icon_name!r} is not one this build knows")
    return _event_marker_style, (s.variant_path, s.icon, s.color)


def _reduce_channel_unit(u: ChannelUnit) -> _Reduced:
    try:
        restored = _channel_unit(u.label, u.is_custom)
    except ValueError:
        restored = None
    if restored != u:
        raise _unpicklable(u, f"the unit {u.label!r} read from a file cannot be made again")
    return _channel_unit, (u.label, u.is_custom)


_REDUCERS: dict[type, Callable[[Any], _Reduced]] = {
    NavFile: lambda f: (_nav_file, (f.to_bytes(),)),
    NavFix: lambda f: (_nav_fix, (f.lat, f.lon, f.gps_time, f.sys_time, f.heading, f.speed_mps, f.eph_m)),
    Satellite: lambda s: (_satellite, (s.constellation, s.prn, s.in_fix, s.elevation, s.azimuth, s.snr)),
    SatelliteReport: lambda r: (_satellite_report, (r.tracked, r.gps_time, r.sys_time)),
    Annotation: _reduce_annotation,
    Meta: lambda m: (
        _meta,
        (m.title, m.device, m.notes, m.identity, m.travel_mode, m.sdk_version, m.sdk_git_commit, m.sdk_commit_time),
    ),
    EventMarker: lambda e: (_event_marker, (e.variant_path, e.sys_time, e.annotation)),
    EventMarkerStyle: _reduce_style,
    Unit: lambda u: (_unit, (u.label,)),
    ChannelUnit: _reduce_channel_unit,
    Channel: lambda c: (
        _channel,
        (c.name, c.times, c.values, c.unit, c.period_deg, c.description, c.components or None),
    ),
}

for _cls, _reduce in _REDUCERS.items():
    copyreg.pickle(_cls, _reduce)
