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
