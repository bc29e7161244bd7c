"""The enumerations of the navigation data model.

Their members are the names the native SDK defines, with the same values:
``_navolith_sdk._native_sdk_enum_members()`` lists them and the tests check both
against each other.
"""

from __future__ import annotations

import enum

__all__ = ["Constellation", "MarkerIcon", "TravelMode"]


class Constellation(enum.IntEnum):
    """GNSS constellation; the value is the code stored in files."""

    GPS = 0
    GLONASS = 1
    GALILEO = 2
    BEIDOU = 3
    NAVIC = 4
    QZSS = 5


class MarkerIcon(enum.IntEnum):
    """Map marker icon; the value is the code stored in files."""

    PIN = 0
    CROSS = 1
    CIRCLE = 2
    LIGHTNING = 3
    WARNING = 4
    ERROR = 5
    CHECK = 6
    SATELLITE = 7
    SATELLITE_LOST = 8
    GEAR = 9
    REFRESH = 10
    DOWNLOAD = 11
    UPLOAD = 12
    WRENCH = 13


class TravelMode(enum.StrEnum):
    """Platform the recording was made on; the value is the name stored in files."""

    CAR = "car"
    MOTORCYCLE = "motorcycle"
    BICYCLE = "bicycle"
    PEDESTRIAN = "pedestrian"
    BOAT = "boat"
    RAIL = "rail"
    AIRCRAFT = "aircraft"
