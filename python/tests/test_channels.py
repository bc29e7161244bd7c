"""Unit, ChannelUnit and Channel."""

from __future__ import annotations

import math

import pytest

from navolith_sdk import Channel, ChannelUnit, Unit
from recording import T0, at

UNIT_NAMES = [
    "DEG", "M", "NM", "UM", "MM", "CM", "KM", "KM_PER_H", "M_PER_S", "MM_PER_S", "CM_PER_S", "KN",
    "M_PER_S2", "MM_PER_S2", "CM_PER_S2", "G", "UG", "MG", "KM_PER_H_PER_S", "NS", "US", "MS", "S",
    "MIN", "H", "PERCENT", "PER_S", "PER_MIN", "PER_H",
]  # fmt: skip


def notes(error: pytest.ExceptionInfo) -> list[str]:
    return getattr(error.value, "__notes__", [])


# ---- Unit ---------------------------------------------------------------------------


def test_unit_catalog_attributes_are_built_once():
    units = [getattr(Unit, name) for name in UNIT_NAMES]
    assert all(type(u) is Unit for u in units)
    assert len({u.label for u in units}) == 29
    assert all(getattr(Unit, name) is u for name, u in zip(UNIT_NAMES, units))
    assert [Unit.KM_PER_H_PER_S.label, Unit.UG.label, Unit.PER_H.label] == ["km/h/s", "ug", "per h"]


@pytest.mark.parametrize(
    ("unit", "label"),
    [(Unit.KM_PER_H, "km/h"), (Unit.PERCENT, "%"), (Unit.PER_MIN, "per min"), (Unit.M_PER_S2, "m/s2")],
)
def test_unit_label_str_and_repr(unit, label):
    assert unit.label == label
    assert str(unit) == label
    assert repr(unit) == f'Unit("{label}")'


def test_unit_equality_hash_and_no_constructor():
    assert Unit.KM == Unit.KM and Unit.KM != Unit.M
    assert len({Unit.KM, Unit.KM, Unit.M}) == 2
    with pytest.raises(TypeError):
        Unit()
    with pytest.raises(TypeError):
        Unit.KM < Unit.M  # noqa: B015
    with pytest.raises(AttributeError):
        Unit.KM.label = "x"


# ---- ChannelUnit --------------------------------------------------------------------


def test_recognized_resolves_aliases():
    kph = ChannelUnit.recognized("kph")
    assert (kph.label, kph.is_custom) == ("km/h", False)
    assert kph == ChannelUnit.recognized("km/h")
    assert hash(kph) == hash(ChannelUnit.recognized("km/h"))
    assert kph != Unit.KM_PER_H
    assert ChannelUnit.recognized("degrees").label == "deg"
    assert ChannelUnit.recognized("m/s²").label == "m/s2"


def test_custom_unit_is_trimmed_and_hashable():
    rpm = ChannelUnit.custom("  rpm ")
    assert (rpm.label, rpm.is_custom, str(rpm)) == ("rpm", True, "rpm")
    assert repr(rpm) == 'ChannelUnit("rpm")'
    assert len({ChannelUnit.custom("rpm"), ChannelUnit.custom(" rpm")}) == 1
    assert rpm != ChannelUnit.recognized("km/h")


@pytest.mark.parametrize(
    ("make", "label", "message"),
    [
        (
            ChannelUnit.recognized,
            "rpm",
            'unrecognized channel unit "rpm"; use ChannelUnit::custom for a display-only unit',
        ),
        (ChannelUnit.custom, "kph", 'channel unit "kph" is recognized; use ChannelUnit::recognized instead'),
        (ChannelUnit.custom, "   ", "a custom channel unit cannot be empty"),
        (ChannelUnit.custom, "r\tpm", "a custom channel unit cannot contain control characters"),
    ],
)
def test_channel_unit_refusals(make, label, message):
    with pytest.raises(ValueError) as error:
        make(label)
    assert str(error.value) == message


def test_channel_unit_argument_errors():
    with pytest.raises(TypeError) as error:
        ChannelUnit.custom(5)
    assert notes(error) == ["while processing 'label'"]
    with pytest.raises(TypeError):
        ChannelUnit()
    with pytest.raises(TypeError):
        ChannelUnit.recognized()


# ---- Channel ------------------------------------------------------------------------


def test_scalar_channel_properties():
    channel = Channel("speed", [at(0), at(1), at(2)], [1, 2.5, 3], unit=Unit.KM_PER_H, description="wheel")
    assert repr(channel) == str(channel) == 'Channel(name="speed", samples=3, components=0)'
    assert channel.name == "speed"
    assert channel.unit == ChannelUnit.recognized("km/h")
    assert channel.unit is not channel.unit
    assert (channel.period_deg, channel.description) == (None, "wheel")
    assert (channel.components, channel.is_vector) == ([], False)
    assert channel.times == [at(0), at(1), at(2)]
    assert channel.times[0].tzinfo is T0.tzinfo
    assert channel.values == [1.0, 2.5, 3.0]


def test_vector_channel_needs_rows_by_components():
    times = [at(0), at(1)]
    channel = Channel("accel", times, list(range(6)), components=("x", "y", "z"), unit="m/s2")
    assert repr(channel) == 'Channel(name="accel", samples=2, components=3)'
    assert (channel.components, channel.is_vector) == (["x", "y", "z"], True)
    with pytest.raises(ValueError, match='^channel "accel": expected 6 values but got 5$'):
        Channel("accel", times, list(range(5)), components=["x", "y", "z"])


@pytest.mark.parametrize(
    ("unit", "label", "custom"),
    [
        ("degrees", "deg", False),
        (Unit.DEG, "deg", False),
        (ChannelUnit.custom("rpm"), "rpm", True),
        (None, None, None),
    ],
)
def test_channel_unit_forms(unit, label, custom):
    channel = Channel("c", [T0], [1.0], unit=unit)
    if label is None:
        assert channel.unit is None
    else:
        assert (channel.unit.label, channel.unit.is_custom) == (label, custom)


@pytest.mark.parametrize(
    ("unit", "message"),
    [
        ("rpm", 'unrecognized channel unit "rpm"; use ChannelUnit::custom for a display-only unit'),
        (5, "unit must be a recognized string or ChannelUnit.custom(...)"),
        (b"km/h", "unit must be a recognized string or ChannelUnit.custom(...)"),
    ],
)
def test_channel_unit_refusals_carry_no_note(unit, message):
    with pytest.raises(ValueError) as error:
        Channel("c", [T0], [1.0], unit=unit)
    assert str(error.value) == message
    assert notes(error) == []


@pytest.mark.parametrize(
    ("kwargs", "exception", "name"),
    [
        ({"name": 5}, TypeError, "name"),
        ({"times": "abc"}, TypeError, "times"),
        ({"times": [T0.replace(tzinfo=None)]}, TypeError, "times"),
        ({"values": ["x"]}, TypeError, "values"),
        ({"period_deg": "x"}, TypeError, "period_deg"),
        ({"description": 1}, TypeError, "description"),
        ({"components": "xyz"}, TypeError, "components"),
        ({"components": [1]}, TypeError, "components"),
    ],
)
def test_channel_conversion_failures_name_the_parameter(kwargs, exception, name):
    arguments = {"name": "c", "times": [T0], "values": [1.0], **kwargs}
    with pytest.raises(exception) as error:
        Channel(**arguments)
    assert notes(error) == [f"while processing '{name}'"]


def test_conversion_order_stops_at_first_failure():
    # times fails before values and before the unit step
    with pytest.raises(TypeError) as error:
        Channel("c", "t", "v", unit=5)
    assert notes(error) == ["while processing 'times'"]


@pytest.mark.parametrize(
    ("kwargs", "message"),
    [
        ({"name": "Speed"}, 'invalid channel name "Speed": must be a lowercase identifier'),
        ({"description": "a\0b"}, 'channel "c": the description has a nul byte at offset 1'),
        ({"unit": "deg", "period_deg": 0.0}, 'channel "c": wrap period must be finite and positive'),
        ({"period_deg": 360.0}, 'channel "c": wrap period requires a recognized angular unit'),
        ({"components": []}, 'channel "c": a vector channel needs at least one component'),
        ({"components": ["x", "x"], "values": [1.0, 2.0]}, 'channel "c": duplicate component label "x"'),
    ],
)
def test_channel_rule_texts(kwargs, message):
    arguments = {"name": "c", "times": [T0], "values": [1.0], **kwargs}
    with pytest.raises(ValueError) as error:
        Channel(**arguments)
    assert str(error.value).startswith(message)


def test_channel_equality_and_no_hash():
    def make(value):
        return Channel("c", [T0], [value], unit="deg", period_deg=360.0)

    assert make(1.0) == make(1.0)
    assert make(1.0) != make(2.0)
    nan = make(math.nan)
    assert nan != make(math.nan) and not (nan == nan)
    assert Channel("c", [T0], [1.0]) != Channel("c", [T0], [1.0], unit="deg")
    with pytest.raises(TypeError):
        hash(make(1.0))
    with pytest.raises(TypeError):
        make(1.0) < make(2.0)
    assert make(1.0).period_deg == 360.0
