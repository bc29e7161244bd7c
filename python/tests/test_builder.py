"""NavFileBuilder: states, options, add dispatch, finish and borrowing."""

from __future__ import annotations

import datetime as dt
import logging
import re

import pytest

from navolith_sdk import (
    Annotation,
    Channel,
    EventMarker,
    EventMarkerStyle,
    Meta,
    NavFile,
    NavFileBuilder,
    NavFix,
    Satellite,
    SatelliteReport,
    Constellation,
    event_kind,
)
from recording import T0, at

CONSUMED = "builder already consumed by finish()"
CONSUMED_PATTERN = "^" + re.escape(CONSUMED) + "$"


def notes(error: pytest.ExceptionInfo) -> list[str]:
    return getattr(error.value, "__notes__", [])


def fix(seconds: float = 0.0) -> NavFix:
    return NavFix(51.5, -0.1, gps_time=at(seconds))


OPTIONS = [
    ("with_meta", (Meta(),)),
    ("with_title", ("t",)),
    ("with_device", ("d",)),
    ("with_notes", ("n",)),
    ("with_lenient_errors", ()),
    ("with_satellite_window", (dt.timedelta(seconds=1),)),
]


def test_every_method_but_finish_returns_the_builder():
    builder = NavFileBuilder()
    for name, args in OPTIONS:
        assert getattr(builder, name)(*args) is builder
    assert builder.add(fix()) is builder
    assert builder.add_event_marker_style(EventMarkerStyle("a/b")) is builder
    assert type(builder.finish()) is NavFile


def test_empty_builder_finishes_once():
    builder = NavFileBuilder()
    file = builder.finish()
    assert repr(file) == "NavFile(points=0, markers=0, event_markers=0)"
    assert file.meta.sdk_version is not None
    with pytest.raises(RuntimeError, match=CONSUMED_PATTERN):
        builder.finish()


@pytest.mark.parametrize(("name", "args"), OPTIONS)
def test_options_only_before_data(name, args):
    for first_item in (lambda b: b.add(fix()), lambda b: b.add_event_marker_style(EventMarkerStyle("a"))):
        builder = NavFileBuilder()
        first_item(builder)
        with pytest.raises(RuntimeError) as error:
            getattr(builder, name)(*args)
        assert str(error.value) == f"{name}() must be called before adding data"
    builder = NavFileBuilder()
    builder.finish()
    with pytest.raises(RuntimeError, match=CONSUMED_PATTERN):
        getattr(builder, name)(*args)


def test_skipped_marker_adds_nothing_but_ends_configuring():
    builder = NavFileBuilder().add(fix()).add(EventMarker(None, T0)).add(EventMarker(event_kind.skip, T0))
    with pytest.raises(RuntimeError, match=r"^with_notes\(\) must be called before adding data$"):
        builder.with_notes("x")
    assert len(builder.finish().event_markers) == 0
    builder = NavFileBuilder().add(EventMarker(None, T0))
    with pytest.raises(RuntimeError):
        builder.with_title("x")


def test_satellite_window():
    NavFileBuilder().with_satellite_window(dt.timedelta(0))
    for bad in (dt.timedelta(microseconds=-1), dt.timedelta(days=-3)):
        with pytest.raises(ValueError, match="^the satellite window must be zero or longer$"):
            NavFileBuilder().with_satellite_window(bad)
    consumed = NavFileBuilder()
    consumed.finish()
    with pytest.raises(ValueError):  # argument checks come before the state check
        consumed.with_satellite_window(dt.timedelta(microseconds=-1))
    with pytest.raises(TypeError) as error:
        NavFileBuilder().with_satellite_window(5)
    assert str(error.value) == "'int' object is not an instance of 'timedelta'"
    assert notes(error) == ["while processing 'window'"]


@pytest.mark.parametrize(
    ("window", "associated"), [(dt.timedelta(milliseconds=500), True), (dt.timedelta(0), False)]
)
def test_satellite_window_reaches_finish(window, associated):
    report = SatelliteReport([Satellite(Constellation.GPS, 3)], gps_time=at(0.5))
    points = NavFileBuilder().with_satellite_window(window).add(fix()).add(report).finish().points
    assert len(points) == (1 if associated else 2)


def test_nul_byte_in_a_title_keeps_the_earlier_one():
    builder = NavFileBuilder().with_title("first")
    for name, word in (("with_title", "title"), ("with_device", "device"), ("with_notes", "notes")):
        with pytest.raises(ValueError, match=f"^the {word} value has a nul byte at offset 1$"):
            getattr(builder, name)("a\0b")
    assert builder.finish().meta.title == "first"


def test_with_meta_replaces_texts_and_texts_update_meta():
    meta = NavFileBuilder().with_title("T").with_meta(Meta(device="D")).finish().meta
    assert (meta.title, meta.device) == (None, "D")
    meta = NavFileBuilder().with_meta(Meta(device="D")).with_title("T").with_notes("").finish().meta
    assert (meta.title, meta.device, meta.notes) == ("T", "D", "")


def test_items_are_copied_when_added():
    builder = NavFileBuilder()
    item = fix()
    builder.add(item).add(item)
    assert len(builder.finish().points) == 2


ADD_ERROR = (
    "failed to extract enum AddItem ('Fix | Report | Annotation | EventMarker | Channel')\n"
    "- variant Fix (Fix): TypeError: failed to extract field AddItem::Fix.0, caused by TypeError: {0} 'NavFix'\n"
    "- variant Report (Report): TypeError: failed to extract field AddItem::Report.0, caused by TypeError: "
    "{0} 'SatelliteReport'\n"
    "- variant Annotation (Annotation): TypeError: failed to extract field AddItem::Annotation.0, caused by "
    "TypeError: {0} 'Annotation'\n"
    "- variant EventMarker (EventMarker): TypeError: failed to extract field AddItem::EventMarker.0, caused by "
    "TypeError: {0} 'EventMarker'\n"
    "- variant Channel (Channel): TypeError: failed to extract field AddItem::Channel.0, caused by TypeError: "
    "{0} 'Channel'"
)


@pytest.mark.parametrize(
    ("item", "prefix"),
    [
        (42, "'int' object is not an instance of"),
        (Meta(), "'Meta' object is not an instance of"),
        (None, "'None' is not an instance of"),
    ],
)
def test_add_refuses_other_objects(item, prefix):
    builder = NavFileBuilder()
    with pytest.raises(TypeError) as error:
        builder.add(item)
    assert str(error.value) == ADD_ERROR.format(prefix)
    assert notes(error) == ["while processing 'item'"]
    builder.with_title("still configuring")  # a refused item changes nothing


def test_add_type_errors_come_before_the_state_check():
    builder = NavFileBuilder()
    builder.finish()
    with pytest.raises(TypeError):
        builder.add(42)
    with pytest.raises(TypeError) as error:
        builder.add_event_marker_style(fix())
    assert str(error.value) == "'NavFix' object is not an instance of 'EventMarkerStyle'"
    assert notes(error) == ["while processing 'style'"]
    with pytest.raises(RuntimeError, match=CONSUMED_PATTERN):
        builder.add(fix())
    with pytest.raises(RuntimeError, match=CONSUMED_PATTERN):
        builder.add_event_marker_style(EventMarkerStyle("a"))


def test_failed_finish_consumes_the_builder():
    builder = NavFileBuilder().add(fix(10)).add(Annotation(at(0)))
    with pytest.raises(ValueError, match=r"^1 annotation\(s\) fall outside the nav fix time range$"):
        builder.finish()
    with pytest.raises(RuntimeError, match=CONSUMED_PATTERN):
        builder.finish()
    lenient = NavFileBuilder().with_lenient_errors().add(fix(10)).add(Annotation(at(0))).finish()
    assert len(lenient.markers) == 1


def test_finish_errors_are_value_errors():
    builder = NavFileBuilder()
    builder.add(SatelliteReport([], gps_time=T0)).add(Annotation(T0))
    with pytest.raises(ValueError) as error:
        builder.finish()
    assert str(error.value) == (
        "1 satellite report(s) and 1 annotation(s) have no nav fix to take a position from: "
        "at least one nav fix is required"
    )
    twice = NavFileBuilder().add(Channel("speed", [T0], [1.0])).add(Channel("speed", [T0], [2.0]))
    with pytest.raises(
        ValueError, match='^two channels share the name "speed"; channel names must be unique$'
    ):
        twice.finish()


def test_styles_keep_the_last_per_path_in_path_order():
    builder = NavFileBuilder().add_event_marker_style(EventMarkerStyle("b", color="#000000"))
    builder.add_event_marker_style(EventMarkerStyle("a")).add_event_marker_style(EventMarkerStyle("b"))
    styles = builder.finish().event_marker_styles
    assert [(s.variant_path, s.color) for s in styles] == [("a", None), ("b", None)]


def test_reentrant_use_during_finish_is_refused():
    """A logging handler that touches the builder while finish() runs gets 'Already borrowed'."""
    builder = NavFileBuilder().add(fix(0)).add(fix(10))
    builder.add(SatelliteReport([Satellite(Constellation.GPS, 1)], gps_time=at(5)))  # a ghost: debug record
    seen: list[str] = []

    class Touch(logging.Handler):
        def emit(self, record):
            try:
                builder.add(fix())
            except RuntimeError as error:
                seen.append(str(error))

    logger = logging.getLogger("navolith_sdk.builder")
    handler = Touch(level=logging.DEBUG)
    old_level = logger.level
    logger.addHandler(handler)
    logger.setLevel(logging.DEBUG)
    try:
        builder.finish()
    finally:
        logger.removeHandler(handler)
        logger.setLevel(old_level)
    assert seen and set(seen) == {"Already borrowed"}


def test_constructor_and_docstrings():
    with pytest.raises(TypeError):
        NavFileBuilder(1)
    with pytest.raises(TypeError):
        type("Sub", (NavFileBuilder,), {})
    assert NavFileBuilder.__text_signature__ == "()"
    assert NavFileBuilder.add.__text_signature__ == "($self, item)"
    assert NavFileBuilder.finish.__doc__ == (
        "Process all data and return a `NavFile`.\n\n"
        "Consumes the builder - calling `finish()` again raises `RuntimeError`."
    )
