"""Pickling (and copying) of `NavFile` and the value classes.

A `NavFile` travels as its file image, so what arrives is exactly what a reader of the
file would get. A value travels as the arguments of its constructor, so unpickling
applies the same checks as making it anew. Registered with `copyreg` on import of the
package; the read-side elements (`NavPoint`, `Marker`, ...) and the sequences stay
unpicklable: pickle the `NavFile` they come from.
"""

from __future__ import annotations

import copyreg
import functools
import inspect
import pickle
from collections.abc import Callable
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

# What a reducer gives: the function that makes the object again and its arguments.
_Reduced = tuple[Callable[..., Any], tuple[Any, ...]]

# ---- Restoring (module-level, so pickle finds them by name) ----------------------------


def _nav_file(image: bytes) -> NavFile:
    return NavFile.from_bytes(image)


# The value classes that travel as their constructor's arguments, by name.
_BY_ARGUMENTS: dict[str, type] = {
    cls.__name__: cls
    for cls in (NavFix, Satellite, SatelliteReport, Annotation, Meta, EventMarker, EventMarkerStyle, Channel)
}


@functools.cache
def _parameters(name: str) -> tuple[int, tuple[str, ...]]:
    """How many of the class's constructor parameters are positional, and all their names, in
    the order its text signature (the one declaration the extension parses) gives them."""
    parameters = list(inspect.signature(_BY_ARGUMENTS[name]).parameters.values())
    positional = sum(p.kind is inspect.Parameter.POSITIONAL_OR_KEYWORD for p in parameters)
    return positional, tuple(p.name for p in parameters)


def _value(name: str, *arguments: Any) -> Any:
    positional, names = _parameters(name)
    keywords = dict(zip(names[positional:], arguments[positional:], strict=True))
    return _BY_ARGUMENTS[name](*arguments[:positional], **keywords)


def _arguments(value: object, **given: Any) -> tuple[Any, ...]:
    """The value's constructor arguments in signature order: its properties of the same
    names, or what `given` says for a name."""
    _, names = _parameters(type(value).__name__)
    return tuple(given[name] if name in given else getattr(value, name) for name in names)


def _meta(*arguments: Any) -> Meta:
    *made, sdk_version, sdk_git_commit, sdk_commit_time = arguments
    meta: Meta = _value("Meta", *made)
    if sdk_version is None and sdk_git_commit is None and sdk_commit_time is None:
        return meta
    return Meta._with_provenance(meta, sdk_version, sdk_git_commit, sdk_commit_time)


# Restoring the pickles of earlier builds, which named one function per class.
_nav_fix = functools.partial(_value, "NavFix")
_satellite = functools.partial(_value, "Satellite")
_satellite_report = functools.partial(_value, "SatelliteReport")
_annotation = functools.partial(_value, "Annotation")
_event_marker = functools.partial(_value, "EventMarker")
_event_marker_style = functools.partial(_value, "EventMarkerStyle")
_channel = functools.partial(_value, "Channel")


def _unit(label: str) -> Unit:
    for value in vars(Unit).values():
        if isinstance(value, Unit) and value.label == label:
            return value
    raise ValueError(f"no unit labelled {label!r} in this build")


def _channel_unit(label: str, is_custom: bool) -> ChannelUnit:
    return ChannelUnit.custom(label) if is_custom else ChannelUnit.recognized(label)


# ---- Reducing ------------------------------------------------------------------------


def _unpicklable(what: object, why: str) -> pickle.PicklingError:
    return pickle.PicklingError(f"cannot pickle {type(what).__name__}: {why}")


def _by_arguments(value: object, **given: Any) -> _Reduced:
    return _value, (type(value).__name__, *_arguments(value, **given))


def _reduce_annotation(a: Annotation) -> _Reduced:
    if a.icon is None:
        raise _unpicklable(a, f"its icon code {a.icon_code} is not one this build knows")
    return _by_arguments(a)


def _reduce_style(s: EventMarkerStyle) -> _Reduced:
    if s.icon is None and s.icon_name is not None:
        raise _unpicklable(s, f"its icon {s.icon_name!r} is not one this build knows")
    return _by_arguments(s)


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
    NavFix: _by_arguments,
    Satellite: _by_arguments,
    SatelliteReport: _by_arguments,
    Annotation: _reduce_annotation,
    Meta: lambda m: (_meta, (*_arguments(m), m.sdk_version, m.sdk_git_commit, m.sdk_commit_time)),
    EventMarker: _by_arguments,
    EventMarkerStyle: _reduce_style,
    Unit: lambda u: (_unit, (u.label,)),
    ChannelUnit: _reduce_channel_unit,
    Channel: lambda c: _by_arguments(c, components=c.components or None),
}

for _cls, _reduce in _REDUCERS.items():
    copyreg.pickle(_cls, _reduce)
