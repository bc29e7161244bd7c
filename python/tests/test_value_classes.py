import ast
import datetime as dt
import pathlib
import math

import numpy as np
import pytest

from docstrings import CLASS_DOCS, PROPERTY_DOCS
from navolith_sdk import (
    _navolith_sdk,
    Annotation,
    EventMarker,
    EventMarkerStyle,
    Meta,
    NavFix,
    Satellite,
    SatelliteReport,
    event_kind,
)
from navolith_sdk.enums import Constellation, MarkerIcon, TravelMode

UTC = dt.timezone.utc
T0 = dt.datetime(2024, 5, 1, 12, 0, 0, tzinfo=UTC)
NOT_SKIP = object()

SIGNATURES = {
    NavFix: "(lat, lon, *, gps_time=None, sys_time=None, heading=None, speed_mps=None, eph_m=None)",
    Satellite: "(constellation, prn, *, in_fix=False, elevation=None, azimuth=None, snr=None)",
    SatelliteReport: "(tracked, *, gps_time=None, sys_time=None)",
    Annotation: "(time, *, label=None, icon=...)",
    EventMarker: "(variant_path, sys_time, *, annotation=None)",
    EventMarkerStyle: "(variant_path, *, icon=None, color=None)",
    Meta: "(*, title=None, device=None, notes=None, identity=None, travel_mode=None)",
}


class Offset(dt.tzinfo):
    """A fixed offset that timezone() would refuse, or a zone with rules (offset None)."""

    def __init__(self, offset):
        self.offset = offset

    def utcoffset(self, when):
        return self.offset if when is None else dt.timedelta(hours=1)

    def __repr__(self):
        return f"Offset({self.offset!r})"


def gps(when):
    return NavFix(0.0, 0.0, gps_time=when).gps_time


def satellite(**kwargs):
    return Satellite(Constellation.GPS, 12, **kwargs)


# ---- docstrings and signatures ------------------------------------------------------


@pytest.mark.parametrize("cls", list(SIGNATURES), ids=lambda c: c.__name__)
def test_class_signature_and_docstring(cls):
    assert cls.__text_signature__ == SIGNATURES[cls]
    assert cls.__doc__ == CLASS_DOCS[cls.__name__]
    for name, value in vars(cls).items():
        if type(value).__name__ == "getset_descriptor" and not name.startswith("__"):
            assert value.__doc__ == PROPERTY_DOCS.get((cls.__name__, name)), name


# ---- conversion order and the first failure -------------------------------------------

# Per class: arguments that build it, then each parameter with a refused value, in the
# order the constructor converts them; the expected note (None: the failure has none).
CONVERSION_ORDER = [
    (NavFix, {"lat": 1.0, "lon": 2.0, "gps_time": T0},
     [("lat", "x", TypeError), ("lon", None, TypeError), ("gps_time", "x", TypeError),
      ("sys_time", dt.datetime(2024, 1, 1), TypeError), ("heading", "x", TypeError),
      ("speed_mps", [], TypeError), ("eph_m", "x", TypeError)]),
    (Satellite, {"constellation": Constellation.GPS, "prn": 1},
     [("constellation", 0, TypeError), ("prn", -1, OverflowError), ("in_fix", 1, TypeError),
      ("elevation", "x", TypeError), ("azimuth", "x", TypeError), ("snr", "x", TypeError)]),
    (SatelliteReport, {"tracked": [], "gps_time": T0},
     [("tracked", "ab", TypeError), ("gps_time", 1, TypeError), ("sys_time", "x", TypeError)]),
    (Annotation, {"time": T0},
     [("time", "x", TypeError), ("label", 5, TypeError), ("icon", None, TypeError)]),
    (EventMarker, {"variant_path": "a", "sys_time": T0},
     [("sys_time", "x", TypeError), ("annotation", 5, TypeError), ("variant_path", 5, TypeError)]),
    (EventMarkerStyle, {"variant_path": "a"},
     [("variant_path", None, TypeError), ("icon", "pin", TypeError), ("color", 5, TypeError)]),
    (Meta, {},
     [("title", 1, TypeError), ("device", b"x", TypeError), ("notes", 1, TypeError),
      ("identity", 1, TypeError), ("travel_mode", 3, TypeError)]),
]


@pytest.mark.parametrize(("cls", "valid", "order"), CONVERSION_ORDER, ids=lambda v: getattr(v, "__name__", ""))
def test_constructor_converts_in_order_and_stops_at_first_failure(cls, valid, order):
    for first in range(len(order)):
        arguments = dict(valid)
        arguments.update({name: bad for name, bad, _ in order[first:]})
        name, _, exception = order[first]
        with pytest.raises(exception) as raised:
            cls(**arguments)
        expected_notes = None if (cls, name) == (EventMarker, "variant_path") else [f"while processing '{name}'"]
        assert getattr(raised.value, "__notes__", None) == expected_notes


@pytest.mark.parametrize(
    ("make", "exception", "message"),
    [
        (lambda: NavFix(1, 2), ValueError, "provide gps_time or sys_time"),
        (lambda: NavFix(1, 2, heading="x"), TypeError, None),  # conversions before the time rule
        (lambda: SatelliteReport([]), ValueError, "provide gps_time or sys_time"),
        (lambda: NavFix(1, 2, gps_time=dt.datetime(2024, 1, 1)), TypeError, "expected a datetime with non-None tzinfo"),
        (lambda: NavFix(1, 2, gps_time="x"), TypeError, "'str' object is not an instance of 'datetime'"),
        (lambda: SatelliteReport([1], gps_time=T0), TypeError, "'int' object is not an instance of 'Satellite'"),
        (lambda: SatelliteReport(5, gps_time=T0), TypeError, "'int' object is not an instance of 'Sequence'"),
        (lambda: SatelliteReport([None], gps_time=T0), TypeError, "'None' is not an instance of 'Satellite'"),
        (lambda: Satellite(MarkerIcon.PIN, 1), TypeError, "expected a Constellation member, got MarkerIcon"),
        (lambda: Annotation(T0, icon=None), TypeError, "expected a MarkerIcon member, got NoneType"),
        (lambda: Annotation(T0, icon="pin"), TypeError, "expected a MarkerIcon member, got str"),
        (lambda: Annotation(T0, label=3), TypeError, "'int' object is not an instance of 'str'"),
        (lambda: EventMarkerStyle(None), TypeError, "'None' is not an instance of 'str'"),
        (lambda: EventMarker(5, T0), TypeError, "variant_path must be a str, None, or event_kind.skip, not int"),
        (lambda: EventMarker(b"a", T0), TypeError, "variant_path must be a str, None, or event_kind.skip, not bytes"),
        (lambda: EventMarker("a//b", T0), ValueError, 'invalid event marker variant path "a//b": contains \'//\''),
        (lambda: EventMarkerStyle("power/boot", color="orange"), ValueError,
         'invalid event marker color "orange": expected the #RRGGBB form'),
        (lambda: Meta(title="a\0b"), ValueError, "the title value has a nul byte at offset 1"),
        (lambda: Meta(notes="ab", identity="\0"), ValueError, "the identity value has a nul byte at offset 0"),
        (lambda: Meta(travel_mode="c\0r"), ValueError, "the travel mode value has a nul byte at offset 1"),
        (lambda: NavFix(1, 2, gps_time=dt.datetime(2024, 1, 1, tzinfo=Offset(dt.timedelta(days=1)))), ValueError,
         "fixed offset out of bounds"),
        (lambda: NavFix(1, 2, gps_time=dt.datetime(2024, 1, 1, tzinfo=Offset(-dt.timedelta(hours=24)))), ValueError,
         "fixed offset out of bounds"),
        (lambda: NavFix(1, 2, gps_time=dt.datetime(2024, 1, 1, tzinfo=Offset(None))), TypeError,
         "Offset(None) is not a fixed offset timezone"),
    ],
)
def test_error_texts(make, exception, message):
    with pytest.raises(exception) as raised:
        make()
    if message is not None:
        assert str(raised.value) == message


def test_core_rule_failures_carry_no_note():
    for make in (lambda: NavFix(1, 2), lambda: EventMarker("/a", T0), lambda: Meta(title="\0")):
        with pytest.raises(ValueError) as raised:
            make()
        assert not hasattr(raised.value, "__notes__")


def test_lone_surrogate_raises_unicode_encode_error():
    with pytest.raises(UnicodeEncodeError) as raised:
        Meta(title="\ud800")
    assert raised.value.__notes__ == ["while processing 'title'"]


def test_travel_mode_failure_lists_both_attempts():
    with pytest.raises(TypeError) as raised:
        Meta(travel_mode=3)
    text = str(raised.value)
    first, mode, name = text.split("\n")
    assert first == "failed to extract enum TravelModeArg ('Mode | Name')"
    assert mode.startswith("- variant Mode (Mode): TypeError: ")
    assert mode.endswith(", caused by TypeError: expected a TravelMode member, got int")
    assert name.startswith("- variant Name (Name): TypeError: ")
    assert name.endswith(", caused by TypeError: 'int' object is not an instance of 'str'")
    assert raised.value.__notes__ == ["while processing 'travel_mode'"]


# ---- conversions of values ---------------------------------------------------------------


@pytest.mark.parametrize(
    ("value", "expected"),
    [
        (True, True), (False, False), (np.bool_(True), True), (np.bool_(False), False),
    ],
)
def test_boolean_accepts_true_false_and_numpy_bools(value, expected):
    assert satellite(in_fix=value).in_fix is expected


@pytest.mark.parametrize("value", [1, 0, None, "True", np.int64(1)])
def test_boolean_refuses_everything_else(value):
    with pytest.raises(TypeError):
        satellite(in_fix=value)


@pytest.mark.parametrize(
    ("prn", "exception"),
    [(-1, OverflowError), (2**32, OverflowError), (1.0, TypeError), ("1", TypeError)],
)
def test_prn_range_and_type(prn, exception):
    with pytest.raises(exception):
        Satellite(Constellation.GPS, prn)


def test_prn_accepts_the_whole_unsigned_range_and_index_objects():
    assert Satellite(Constellation.GPS, 2**32 - 1).prn == 2**32 - 1
    assert Satellite(Constellation.GPS, np.uint8(7)).prn == 7


def test_32_bit_measurements_are_rounded_and_widened():
    s = satellite(elevation=45.1, azimuth=1e40, snr=99)
    assert s.elevation == 45.099998474121094
    assert s.azimuth == math.inf
    assert s.snr == 99.0 and s.snr_is_no_data_sentinel is True
    assert satellite().snr is None and satellite().snr_is_no_data_sentinel is False
    assert satellite(snr=98.5).snr_is_no_data_sentinel is False


def test_floats_are_kept_unchanged():
    fix = NavFix(math.inf, -200.0, gps_time=T0, heading=math.nan, speed_mps=-1, eph_m=np.float32(0.5))
    assert (fix.lat, fix.lon, fix.speed_mps, fix.eph_m) == (math.inf, -200.0, -1.0, 0.5)
    assert math.isnan(fix.heading)
    assert (fix.sys_time, NavFix(0, 0, gps_time=T0).heading) == (None, None)


@pytest.mark.parametrize("tracked", [(), [], range(0)])
def test_lists_accept_any_sequence(tracked):
    assert SatelliteReport(tracked, gps_time=T0).tracked == []


def test_tracked_satellites_are_copied():
    s = satellite(snr=30.0)
    report = SatelliteReport((s, satellite()), gps_time=T0)
    first, second = report.tracked, report.tracked
    assert first == second and first is not second and first[0] is not s and first[0] == s


# ---- timestamps ------------------------------------------------------------------------


@pytest.mark.parametrize(
    ("given", "utc"),
    [
        (dt.datetime(2024, 5, 1, 14, 0, tzinfo=dt.timezone(dt.timedelta(hours=2))), dt.datetime(2024, 5, 1, 12, 0)),
        (dt.datetime(2024, 5, 1, 12, 0, 0, 1, tzinfo=UTC), dt.datetime(2024, 5, 1, 12, 0, 0, 1)),
        (dt.datetime(1969, 12, 31, 23, 59, 59, 999999, tzinfo=UTC), dt.datetime(1969, 12, 31, 23, 59, 59, 999999)),
        # a fraction of a second in the offset is dropped toward zero
        (dt.datetime(2024, 5, 1, 12, 0, tzinfo=Offset(dt.timedelta(hours=1, microseconds=900000))),
         dt.datetime(2024, 5, 1, 11, 0)),
        (dt.datetime(2024, 5, 1, 12, 0, tzinfo=Offset(dt.timedelta(seconds=-1.5))), dt.datetime(2024, 5, 1, 12, 0, 1)),
        (dt.datetime(2024, 5, 1, 12, 0, fold=1, tzinfo=UTC), dt.datetime(2024, 5, 1, 12, 0)),
        (dt.datetime(1, 1, 1, tzinfo=UTC), dt.datetime(1, 1, 1)),
        (dt.datetime.max.replace(tzinfo=UTC), dt.datetime.max),
    ],
)
def test_aware_datetimes_become_utc_instants(given, utc):
    read = gps(given)
    assert read == utc.replace(tzinfo=UTC)
    assert read.tzinfo is UTC and type(read) is dt.datetime


def test_datetime_subclasses_are_accepted():
    class Stamp(dt.datetime):
        pass

    assert gps(Stamp(2024, 5, 1, 12, tzinfo=UTC)) == T0


def test_one_datetime_given_for_both_times_asks_its_zone_each_time():
    class Drifting(dt.tzinfo):
        """A zone whose offset grows by an hour every time it is asked."""

        def __init__(self):
            self.asked = 0

        def utcoffset(self, when):
            self.asked += 1
            return dt.timedelta(hours=self.asked)

    for make in (
        lambda when: NavFix(0.0, 0.0, gps_time=when, sys_time=when),
        lambda when: SatelliteReport([], gps_time=when, sys_time=when),
    ):
        made = make(dt.datetime(2024, 5, 1, 12, tzinfo=Drifting()))
        assert (made.gps_time, made.sys_time) == (
            dt.datetime(2024, 5, 1, 11, tzinfo=UTC),
            dt.datetime(2024, 5, 1, 10, tzinfo=UTC),
        )
    fixed = dt.datetime(2024, 5, 1, 14, tzinfo=dt.timezone(dt.timedelta(hours=2)))
    fix = NavFix(0.0, 0.0, gps_time=fixed, sys_time=fixed)
    assert fix.gps_time == fix.sys_time == T0


@pytest.mark.parametrize(
    "given",
    [
        dt.datetime(1, 1, 1, 0, 30, tzinfo=dt.timezone(dt.timedelta(hours=1))),
        dt.datetime.max.replace(tzinfo=dt.timezone(dt.timedelta(hours=-1))),
    ],
)
def test_instants_outside_datetime_years_are_stored_but_cannot_be_read(given):
    fix = NavFix(0, 0, gps_time=given, sys_time=T0)
    with pytest.raises(ValueError):
        fix.gps_time
    assert fix.sys_time == T0


def test_every_read_builds_a_new_datetime(fix):
    assert fix.gps_time == fix.gps_time and fix.gps_time is not fix.gps_time


# ---- properties and their None rules ----------------------------------------------------


def test_annotation_icon_and_label_rules():
    plain = Annotation(T0)
    assert (plain.icon, plain.icon_code, plain.label, plain.time) == (MarkerIcon.PIN, 0, None, T0)
    assert plain.icon is MarkerIcon.PIN
    assert Annotation(T0, label="").label is None
    marked = Annotation(T0, label="café", icon=MarkerIcon.WRENCH)
    assert (marked.label, marked.icon, marked.icon_code) == ("café", MarkerIcon.WRENCH, 13)
    with pytest.raises(ValueError):
        Annotation(T0, label="x" * 256)
    assert Annotation(T0, label="x" * 255).label == "x" * 255


@pytest.mark.parametrize("skip", [None, event_kind.skip, type(event_kind.skip)()])
def test_skipped_markers_are_not_checked(skip):
    marker = EventMarker(skip, T0, annotation="x" * 600)
    assert marker.variant_path is None and marker.annotation == "x" * 600 and marker.sys_time == T0
    assert EventMarker(skip, T0, annotation="").annotation == ""


def test_event_marker_paths_and_annotations():
    marker = EventMarker("power/boot", T0, annotation="")
    assert (marker.variant_path, marker.annotation) == ("power/boot", None)
    assert EventMarker("a", T0, annotation="ok").annotation == "ok"
    with pytest.raises(ValueError):
        EventMarker("a", T0, annotation="x" * 512)


def test_event_marker_style_icon_and_color_rules():
    style = EventMarkerStyle("power/boot", color="")
    assert (style.variant_path, style.icon, style.icon_name, style.color) == ("power/boot", None, None, None)
    styled = EventMarkerStyle("a", icon=MarkerIcon.SATELLITE_LOST, color="#ff9900")
    assert (styled.icon, styled.icon_name, styled.color) == (MarkerIcon.SATELLITE_LOST, "satellite_lost", "#ff9900")


@pytest.mark.parametrize(
    ("given", "expected"),
    [
        (TravelMode.CAR, TravelMode.CAR),
        ("car", TravelMode.CAR),
        ("Car", "Car"),
        ("", ""),
        (None, None),
    ],
)
def test_meta_travel_mode(given, expected):
    mode = Meta(travel_mode=given).travel_mode
    assert mode == expected and type(mode) is type(expected)


def test_meta_texts_and_provenance():
    meta = Meta(title="", device="d", notes="n", identity="i")
    assert (meta.title, meta.device, meta.notes, meta.identity) == ("", "d", "n", "i")
    assert (meta.sdk_version, meta.sdk_git_commit, meta.sdk_commit_time, meta.travel_mode) == (None,) * 4


# ---- reprs ------------------------------------------------------------------------------


@pytest.mark.parametrize(
    ("lat", "text"),
    [
        (51.5, "51.500000"),
        (-0.1, "-0.100000"),
        (-0.0, "-0.000000"),
        (0.0078125, "0.007812"),  # an exact tie rounds to even
        (0.0234375, "0.023438"),
        (2.5e-7, "0.000000"),
        (-4e-7, "-0.000000"),
        (math.nan, "NaN"),
        (-math.nan, "NaN"),
        (math.inf, "inf"),
        (-math.inf, "-inf"),
        (1e20, "100000000000000000000.000000"),
    ],
)
def test_nav_fix_repr_uses_six_decimals(lat, text):
    assert repr(NavFix(lat, -0.1, gps_time=T0)) == f"NavFix(lat={text}, lon=-0.100000)"


@pytest.mark.parametrize(
    ("obj", "text"),
    [
        (Satellite(Constellation.BEIDOU, 12), "Satellite(constellation=Constellation.BEIDOU, prn=12)"),
        (SatelliteReport([satellite(), satellite()], gps_time=T0), "SatelliteReport(tracked=2)"),
        (Annotation(T0), "Annotation(time=2024-05-01T12:00:00Z)"),
        (Annotation(T0.replace(microsecond=250000)), "Annotation(time=2024-05-01T12:00:00.250Z)"),
        (Annotation(T0.replace(microsecond=250001)), "Annotation(time=2024-05-01T12:00:00.250001Z)"),
        (Annotation(T0.replace(microsecond=1000)), "Annotation(time=2024-05-01T12:00:00.001Z)"),
        (Annotation(dt.datetime(1, 1, 1, 0, 30, tzinfo=dt.timezone(dt.timedelta(hours=1)))),
         "Annotation(time=0000-12-31T23:30:00Z)"),
        (Annotation(dt.datetime(999, 2, 3, 4, 5, 6, tzinfo=UTC)), "Annotation(time=0999-02-03T04:05:06Z)"),
        (EventMarker("power/boot", T0), 'EventMarker(variant_path=Some("power/boot"))'),
        (EventMarker(None, T0), "EventMarker(variant_path=None)"),
        (EventMarkerStyle("power/boot"), 'EventMarkerStyle(variant_path="power/boot")'),
        (Meta(), "Meta(title=None)"),
        (Meta(title='say "hi"\n'), 'Meta(title=Some("say \\"hi\\"\\n"))'),
    ],
)
def test_reprs(obj, text):
    assert repr(obj) == text
    assert str(obj) == text


# ---- equality and hashing -----------------------------------------------------------------


VALUE_EQUAL = [
    lambda: NavFix(1.0, 2.0, gps_time=T0, heading=3.0),
    lambda: satellite(in_fix=True, snr=30.0),
    lambda: SatelliteReport([satellite()], sys_time=T0),
    lambda: Annotation(T0, label="x", icon=MarkerIcon.GEAR),
    lambda: Meta(title="t", travel_mode="boat"),
]


@pytest.mark.parametrize("make", VALUE_EQUAL)
def test_value_classes_compare_by_value_and_have_no_hash(make):
    a, b = make(), make()
    assert a == b and not (a != b)
    assert a != 1 and a.__eq__(1) is NotImplemented
    assert type(a).__hash__ is None
    with pytest.raises(TypeError):
        hash(a)
    with pytest.raises(TypeError):
        a < b


@pytest.mark.parametrize(
    ("a", "b"),
    [
        (NavFix(1, 2, gps_time=T0), NavFix(1, 2, sys_time=T0)),
        (NavFix(1, 2, gps_time=T0), NavFix(1, 2, gps_time=T0, heading=0.0)),
        (NavFix(1, 2, gps_time=T0), NavFix(1, 2, gps_time=T0 + dt.timedelta(microseconds=1))),
        (satellite(), Satellite(Constellation.GLONASS, 12)),
        (SatelliteReport([satellite()], gps_time=T0), SatelliteReport([], gps_time=T0)),
        (Annotation(T0), Annotation(T0, icon=MarkerIcon.CROSS)),
        (Meta(travel_mode="car"), Meta(travel_mode="Car")),
        (Meta(title=""), Meta()),
    ],
)
def test_value_classes_differ_in_any_field(a, b):
    assert a != b and not (a == b)


def test_instants_compare_whatever_the_offset_given():
    local = dt.datetime(2024, 5, 1, 14, 0, tzinfo=dt.timezone(dt.timedelta(hours=2)))
    assert NavFix(1, 2, gps_time=local) == NavFix(1, 2, gps_time=T0)


def test_nan_makes_objects_unequal_even_to_themselves():
    fix = NavFix(math.nan, 0, gps_time=T0)
    assert fix != fix and not (fix == fix)
    assert NavFix(0, 0, gps_time=T0, heading=math.nan) != NavFix(0, 0, gps_time=T0, heading=math.nan)
    assert satellite(snr=math.nan) != satellite(snr=math.nan)


@pytest.mark.parametrize("make", [lambda: EventMarker("a", T0), lambda: EventMarkerStyle("a")])
def test_markers_and_styles_compare_by_identity(make):
    a, b = make(), make()
    assert a == a and a != b
    assert hash(a) == hash(a) and len({a, b}) == 2


# ---- enumeration members by name ------------------------------------------------------------


def member_named(cls, base, value, name):
    """An instance of `cls` whose member name the core does not have."""
    member = base.__new__(cls, value)
    member._name_, member._value_ = name, value
    return member


def test_members_are_matched_by_name_not_value():
    import enum

    class Lookalike(enum.IntEnum):
        PIN = 0

    with pytest.raises(TypeError) as raised:
        Annotation(T0, icon=Lookalike.PIN)
    assert str(raised.value) == "expected a MarkerIcon member, got Lookalike"
    with pytest.raises(ValueError) as raised:
        Annotation(T0, icon=member_named(MarkerIcon, int, 0, "BOGUS"))
    assert str(raised.value) == "this build has no MarkerIcon.BOGUS"
    assert raised.value.__notes__ == ["while processing 'icon'"]


def test_travel_mode_member_unknown_to_the_core_is_taken_as_its_text():
    mode = Meta(travel_mode=member_named(TravelMode, str, "hover", "HOVER")).travel_mode
    assert mode == "hover" and type(mode) is str


# ---- the stub follows the text signatures -------------------------------------------


STUB = pathlib.Path(__file__).resolve().parents[1] / "navolith_sdk" / "_navolith_sdk.pyi"


def stub_parameters(function: ast.FunctionDef) -> list[tuple[str, str, bool]]:
    """(name, kind, has a default) of each parameter after self or cls."""
    arguments = function.args
    ordinary = arguments.posonlyargs + arguments.args
    defaults = [False] * (len(ordinary) - len(arguments.defaults)) + [True] * len(arguments.defaults)
    listed = [(a.arg, "positional", d) for a, d in zip(ordinary, defaults, strict=True)]
    listed += [(a.arg, "keyword", d is not None) for a, d in zip(arguments.kwonlyargs, arguments.kw_defaults, strict=True)]
    return listed[1:] if ordinary and ordinary[0].arg in {"self", "cls"} else listed


def signature_parameters(text_signature: str) -> list[tuple[str, str, bool]]:
    tree = ast.parse(f"def f{text_signature.replace('$', '')}: ...").body[0]
    assert isinstance(tree, ast.FunctionDef)
    listed = stub_parameters(tree)
    first = tree.args.posonlyargs + tree.args.args
    return listed[1:] if first and first[0].arg in {"type", "module"} else listed


def stub_signatures() -> list[tuple[str, ast.FunctionDef, object]]:
    """(where, stub function, runtime object) of each callable with a text signature."""
    found = []
    for node in ast.parse(STUB.read_text(encoding="utf-8")).body:
        if isinstance(node, ast.FunctionDef) and hasattr(_navolith_sdk, node.name):
            found.append((node.name, node, getattr(_navolith_sdk, node.name)))
        if isinstance(node, ast.ClassDef) and hasattr(_navolith_sdk, node.name):
            cls = getattr(_navolith_sdk, node.name)
            for member in node.body:
                if isinstance(member, ast.FunctionDef) and (member.name == "__new__" or not member.name.startswith("_")):
                    runtime = cls if member.name == "__new__" else getattr(cls, member.name, None)
                    found.append((f"{node.name}.{member.name}", member, runtime))
    return [(where, f, r) for where, f, r in found if getattr(r, "__text_signature__", None)]


def test_the_stub_declares_the_parameters_of_every_text_signature():
    checked = stub_signatures()
    assert {"NavFix.__new__", "Satellite.__new__", "Annotation.__new__", "EventMarker.__new__"} <= {w for w, _, _ in checked}
    for where, function, runtime in checked:
        assert stub_parameters(function) == signature_parameters(runtime.__text_signature__), where
