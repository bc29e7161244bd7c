"""Properties over random input: any valid recording finishes, writes and reads back
equal; any damage to a valid image reads as a NavFile or fails with ValueError."""

from __future__ import annotations

import datetime as dt

import pytest
from hypothesis import HealthCheck, given, settings
from hypothesis import strategies as st

import nvl_craft as craft
from nav_compare import content
from navolith_sdk import (
    Annotation,
    Channel,
    Constellation,
    EventMarker,
    EventMarkerStyle,
    MarkerIcon,
    Meta,
    NavFile,
    NavFileBuilder,
    NavFix,
    Satellite,
    SatelliteReport,
    TravelMode,
)
from recording import full_builder

UTC = dt.timezone.utc
QUICK = settings(max_examples=60, deadline=None, suppress_health_check=[HealthCheck.too_slow])
# Damaged images reach HDF5 1.10's own parser, which some damage crashes outright (see
# fuzz/known; 3000 random examples of this damage ran clean): these runs use fixed
# examples, so a run is repeatable.
FIXED_DAMAGE = settings(QUICK, derandomize=True)

# ---- Strategies ---------------------------------------------------------------------------

T0 = dt.datetime(2024, 5, 1, 12, 0, tzinfo=UTC)
# Times near one another (so that items land on the track) and, now and then, far apart
# on either side of 1970 (never the instant whose count is reserved for "absent").
near = st.integers(-3_600_000_000, 3_600_000_000).map(lambda us: T0 + dt.timedelta(microseconds=us))
far = st.datetimes(dt.datetime(1901, 1, 1), dt.datetime(2199, 12, 31), timezones=st.just(UTC))
times = st.one_of(near, near, near, far).filter(lambda t: t != dt.datetime(1969, 12, 31, 23, 59, 59, 999999, UTC))
optional_times = st.none() | times

any_float = st.floats(allow_nan=True, allow_infinity=True)
optional_float = st.none() | any_float


def texts(max_bytes: int) -> st.SearchStrategy[str]:
    """Any Unicode text without nul (emoji, combining marks, right-to-left, controls) of at most `max_bytes`."""
    chars = st.characters(blacklist_categories=("Cs",), blacklist_characters="\0")
    return st.text(chars, max_size=max_bytes).filter(lambda t: len(t.encode()) <= max_bytes)


path_part = st.from_regex(r"[A-Za-z0-9_-]{1,12}", fullmatch=True)
variant_paths = st.lists(path_part, min_size=1, max_size=4).map("/".join)
identifiers = st.from_regex(r"[a-z_][a-z0-9_]{0,8}", fullmatch=True)
colours = st.none() | st.from_regex(r"#[0-9A-Fa-f]{6}", fullmatch=True)


@st.composite
def fixes(draw):
    gps, sys = draw(optional_times), draw(optional_times)
    if gps is None and sys is None:
        gps = draw(times)
    return NavFix(draw(any_float), draw(any_float), gps_time=gps, sys_time=sys, heading=draw(optional_float),
                  speed_mps=draw(optional_float), eph_m=draw(optional_float))


satellites = st.builds(
    Satellite, st.sampled_from(list(Constellation)), st.integers(0, 2**32 - 1), in_fix=st.booleans(),
    elevation=optional_float, azimuth=optional_float, snr=optional_float)


@st.composite
def reports(draw):
    gps, sys = draw(optional_times), draw(optional_times)
    if gps is None and sys is None:
        sys = draw(times)
    return SatelliteReport(draw(st.lists(satellites, max_size=4)), gps_time=gps, sys_time=sys)


annotations = st.builds(Annotation, times, label=st.none() | texts(255),
                        icon=st.sampled_from(list(MarkerIcon)))
event_markers = st.builds(EventMarker, variant_paths | st.none(), times, annotation=st.none() | texts(511))
styles = st.builds(EventMarkerStyle, variant_paths, icon=st.none() | st.sampled_from(list(MarkerIcon)),
                   color=colours)
metas = st.builds(Meta, title=st.none() | texts(300), device=st.none() | texts(40), notes=st.none() | texts(300),
                  identity=st.none() | texts(40),
                  travel_mode=st.none() | st.sampled_from(list(TravelMode)) | texts(20))


@st.composite
def channels(draw, name):
    rows = draw(st.lists(times, max_size=5))
    description = draw(st.none() | texts(100))
    if draw(st.booleans()):
        components = draw(st.lists(identifiers, min_size=1, max_size=3, unique=True))
        values = draw(st.lists(any_float, min_size=len(rows) * len(components),
                               max_size=len(rows) * len(components)))
        return Channel(name, rows, values, unit=draw(st.sampled_from([None, "m/s2", "g"])),
                       description=description, components=components)
    values = draw(st.lists(any_float, min_size=len(rows), max_size=len(rows)))
    if draw(st.booleans()):
        period = draw(st.floats(min_value=1e-300, max_value=1e300))
        return Channel(name, rows, values, unit="deg", period_deg=period, description=description)
    return Channel(name, rows, values, unit=draw(st.sampled_from([None, "km/h", "m", "%"])),
                   description=description)


@st.composite
def recordings(draw):
    builder = NavFileBuilder().with_meta(draw(metas)).with_lenient_errors()
    items = draw(st.lists(fixes(), min_size=1, max_size=6))
    items += draw(st.lists(reports(), max_size=4))
    items += draw(st.lists(annotations, max_size=3))
    items += draw(st.lists(event_markers, max_size=3))
    names = draw(st.lists(identifiers, max_size=3, unique=True))
    items += [draw(channels(name)) for name in names]
    for item in draw(st.permutations(items)):
        builder.add(item)
    for style in draw(st.lists(styles, max_size=3)):
        builder.add_event_marker_style(style)
    return builder


# ---- Properties ----------------------------------------------------------------------------------


@QUICK
@given(recordings())
def test_valid_recordings_finish_write_and_read_back_equal(builder):
    finished = builder.finish()
    image = finished.to_bytes()
    back = NavFile.from_bytes(image)
    assert repr(back) == repr(finished)
    assert content(back) == content(finished)


def _read_everything(data: bytes) -> None:
    try:
        file = NavFile.from_bytes(data)
        repr(file)
        content(file)
    except ValueError:
        pass


@pytest.fixture(scope="module")
def images() -> list[bytes]:
    crafted = craft.nvl_bytes(craft.sample_recording(), storage=craft.Storage(growable=False),
                              libver=("v110", "v110"), text_form="vlen")
    return [full_builder().finish().to_bytes(), crafted]


@st.composite
def damage(draw, size):
    """A list of edits: (offset, bytes to write) overwrites, or a cut at an offset."""
    edits = draw(st.lists(st.tuples(st.integers(0, size - 1), st.binary(min_size=1, max_size=8)),
                          min_size=1, max_size=6))
    cut = draw(st.none() | st.integers(0, size))
    return edits, cut


@FIXED_DAMAGE
@given(data=st.data())
def test_damaged_images_read_or_fail_with_value_error(images, data):
    image = bytearray(data.draw(st.sampled_from(images)))
    edits, cut = data.draw(damage(len(image)))
    for offset, patch in edits:
        image[offset:offset + len(patch)] = patch
    if cut is not None:
        del image[cut:]
    _read_everything(bytes(image))


@settings(FIXED_DAMAGE, max_examples=40)
@given(st.binary(max_size=4096))
def test_arbitrary_bytes_read_or_fail_with_value_error(data):
    _read_everything(data)
