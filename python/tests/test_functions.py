import math
import struct

import pytest

from docstrings import FUNCTION_DOCS
from navolith_sdk import _navolith_sdk as sdk
from navolith_sdk.enums import Constellation, MarkerIcon


class Halves:
    """A number only through __index__."""

    def __index__(self):
        return 2


@pytest.mark.parametrize(
    ("function", "argument", "expected"),
    [
        (sdk.mps_from_kmh, 23.2, 6.444444444444445),
        (sdk.kmh_from_mps, 10.0, 36.0),
        (sdk.mps_from_knots, 1, 0.5144444444444445),
        (sdk.knots_from_mps, 0.5144444444444445, 1.0),
        (sdk.mps_from_kmh, Halves(), 2 * 0.2777777777777778),
        (sdk.kmh_from_mps, -10.0, -36.0),
        (sdk.mps_from_kmh, math.inf, math.inf),
    ],
)
def test_speed_conversions_are_one_operation_with_fixed_constants(function, argument, expected):
    assert function(argument) == expected


def test_speed_constants_are_bit_exact():
    kmh = struct.unpack(">d", bytes.fromhex("3FD1C71C71C71C72"))[0]
    knots = struct.unpack(">d", bytes.fromhex("3FE07654320FEDCC"))[0]
    for value in (23.2, 0.1, 1e-300, 123456.789):
        assert sdk.mps_from_kmh(value) == value * kmh
        assert sdk.kmh_from_mps(value) == value / kmh
        assert sdk.mps_from_knots(value) == value * knots
        assert sdk.knots_from_mps(value) == value / knots
    assert 23.2 / 3.6 != sdk.mps_from_kmh(23.2)
    assert sdk.kmh_from_mps(sdk.mps_from_kmh(36.0)) == 36.0
    assert math.isnan(sdk.kmh_from_mps(math.nan))


@pytest.mark.parametrize(
    ("snr", "expected"),
    [(99, True), (98.5, False), (99.5, False), (99.4999999, False), (98.50001, True), (math.nan, False),
     (-99.0, False)],
)
def test_snr_sentinel_rounds_to_32_bits_first(snr, expected):
    assert sdk.snr_is_no_data_sentinel(snr) is expected


@pytest.mark.parametrize(
    ("function", "name", "member"),
    [
        (sdk.constellation_from_name, "beidou", Constellation.BEIDOU),
        (sdk.constellation_from_name, "gps", Constellation.GPS),
        (sdk.marker_icon_from_name, "satellite_lost", MarkerIcon.SATELLITE_LOST),
        (sdk.marker_icon_from_name, "pin", MarkerIcon.PIN),
    ],
)
def test_name_lookups_return_members(function, name, member):
    assert function(name) is member
    assert function(name=name) is member


@pytest.mark.parametrize(
    ("function", "name", "message"),
    [
        (sdk.constellation_from_name, "GPS", 'unknown constellation name "GPS"'),
        (sdk.constellation_from_name, "", 'unknown constellation name ""'),
        (sdk.marker_icon_from_name, "Pin", 'unknown marker icon name "Pin"'),
        (sdk.marker_icon_from_name, 'a"b\n', 'unknown marker icon name "a\\"b\\n"'),
    ],
)
def test_name_lookups_refuse_other_names_with_quoted_text(function, name, message):
    with pytest.raises(ValueError) as raised:
        function(name)
    assert str(raised.value) == message


@pytest.mark.parametrize(
    ("function", "argument", "parameter"),
    [
        (sdk.mps_from_kmh, "3", "kmh"),
        (sdk.mps_from_knots, None, "knots"),
        (sdk.kmh_from_mps, [], "mps"),
        (sdk.snr_is_no_data_sentinel, "99", "snr"),
        (sdk.marker_icon_from_name, 7, "name"),
        (sdk.constellation_from_name, None, "name"),
    ],
)
def test_wrong_argument_types_carry_the_parameter_note(function, argument, parameter):
    with pytest.raises(TypeError) as raised:
        function(argument)
    assert raised.value.__notes__ == [f"while processing '{parameter}'"]


def test_call_errors_use_the_interpreters_wording():
    cases = [
        (lambda: sdk.mps_from_kmh(), "mps_from_kmh() missing 1 required positional argument: 'kmh'"),
        (lambda: sdk.mps_from_kmh(1, 2), "mps_from_kmh() takes 1 positional argument but 2 were given"),
        (lambda: sdk.mps_from_kmh(speed=1), "mps_from_kmh() got an unexpected keyword argument 'speed'"),
        (lambda: sdk.mps_from_kmh(1, kmh=2), "mps_from_kmh() got multiple values for argument 'kmh'"),
        (lambda: sdk._native_sdk_enum_members(1), "_native_sdk_enum_members() takes 0 positional arguments but 1 was given"),
    ]
    for call, message in cases:
        with pytest.raises(TypeError) as raised:
            call()
        assert str(raised.value) == message
        assert not hasattr(raised.value, "__notes__")


def test_native_enum_members_match_the_python_enumerations():
    members = sdk._native_sdk_enum_members()
    assert list(members) == ["Constellation", "MarkerIcon", "TravelMode"]
    assert members["TravelMode"][0] == ("CAR", "car")
    assert members["MarkerIcon"][8] == ("SATELLITE_LOST", 8)
    from navolith_sdk import enums

    for class_name, pairs in members.items():
        cls = getattr(enums, class_name)
        assert pairs == [(member.name, member.value) for member in cls]
    assert sdk._native_sdk_enum_members() is not members


@pytest.mark.parametrize("name", sorted(FUNCTION_DOCS))
def test_function_signatures_and_docstrings(name):
    signature, body = FUNCTION_DOCS[name]
    function = getattr(sdk, name)
    assert function.__text_signature__ == signature[len(name):]
    assert function.__doc__ == body
