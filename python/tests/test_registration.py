"""The module's registered names and the shared rules of its classes."""

from __future__ import annotations

import pytest

from navolith_sdk import _navolith_sdk

ALL = [
    "Satellite", "SatelliteReport", "Unit", "ChannelUnit", "Channel", "NavFix", "Annotation", "Meta",
    "NavPoint", "Marker", "EventMarker", "EventMarkerStyle", "EventMarkerPoint", "NavPointSequence",
    "NavPointIterator", "MarkerSequence", "MarkerIterator", "EventMarkerPointSequence",
    "EventMarkerPointIterator", "ChannelSequence", "ChannelIterator", "EventMarkerStyleSequence",
    "EventMarkerStyleIterator", "NavFile", "NavFileBuilder", "constellation_from_name",
    "marker_icon_from_name", "mps_from_kmh", "mps_from_knots", "kmh_from_mps", "knots_from_mps",
    "snr_is_no_data_sentinel", "_native_sdk_enum_members",
]  # fmt: skip
CLASSES = ALL[:25]
WITHOUT_CONSTRUCTOR = set(CLASSES) - {
    "Satellite", "SatelliteReport", "Channel", "NavFix", "Annotation", "Meta", "EventMarker",
    "EventMarkerStyle", "NavFileBuilder",
}  # fmt: skip


def test_all_lists_every_name_in_order():
    assert _navolith_sdk.__all__ == ALL
    assert all(hasattr(_navolith_sdk, name) for name in ALL)


@pytest.mark.parametrize("name", CLASSES)
def test_classes_are_final_slotless_and_named_in_the_module(name):
    cls = getattr(_navolith_sdk, name)
    assert cls.__module__ == "_navolith_sdk" and cls.__bases__ == (object,)
    assert "__dict__" not in dir(cls) and cls.__weakrefoffset__ == 0
    with pytest.raises(TypeError):
        type("Sub", (cls,), {})
    if name in WITHOUT_CONSTRUCTOR:
        with pytest.raises(TypeError):
            cls()


DOCS = [
    ("Unit", None, "A recognized, convertible channel unit.\n\nThe catalog is exposed as class attributes"),
    ("ChannelUnit", None, "A recognized channel unit or an explicit display-only custom unit.\n\n"),
    (
        "Channel",
        "(name, times, values, *, unit=None, period_deg=None, description=None, components=None)",
        "A named scalar or vector sensor channel sampled at its own rate.\n\n",
    ),
    ("NavPoint", None, "A nav fix combined with its associated satellite report, as read from a file.\n\n"),
    ("Marker", None, "A map annotation with its interpolated position on the nav track."),
    ("EventMarkerPoint", None, "A resolved event marker as read from a ``NavFile``, with an interpolated\n"),
    ("NavFile", None, "A parsed `.nvl` navigation data file.\n\nConstruct via `NavFileBuilder.finish()`"),
    ("NavFileBuilder", "()", "Assembles nav fixes, satellite reports, and annotations into a `NavFile`.\n\n"),
]


@pytest.mark.parametrize(("name", "signature", "opening"), DOCS)
def test_class_docstrings(name, signature, opening):
    cls = getattr(_navolith_sdk, name)
    assert cls.__doc__.startswith(opening)
    assert cls.__text_signature__ == signature


def test_method_signatures():
    sdk = _navolith_sdk
    assert sdk.ChannelUnit.recognized.__text_signature__ == "(label)"
    assert sdk.ChannelUnit.custom.__text_signature__ == "(label)"
    assert sdk.NavFile.from_bytes.__text_signature__ == "(data)"
    assert sdk.NavFile.to_bytes.__text_signature__ == "($self)"
    for method, parameter in [
        ("with_meta", "meta"),
        ("with_title", "title"),
        ("with_device", "device"),
        ("with_notes", "notes"),
        ("with_satellite_window", "window"),
        ("add_event_marker_style", "style"),
    ]:
        assert getattr(sdk.NavFileBuilder, method).__text_signature__ == f"($self, {parameter})"
    assert sdk.NavFileBuilder.with_lenient_errors.__text_signature__ == "($self)"
    assert sdk.Channel.is_vector.__doc__ == "Whether this is a vector channel (has named components)."
    assert sdk.Unit.label.__doc__ is None
