import gc
import importlib
import logging
import sys
import weakref

import pytest

from navolith_sdk import _navolith_sdk

REGISTRATION_ORDER = [
    "Satellite", "SatelliteReport", "Unit", "ChannelUnit", "Channel", "NavFix", "Annotation", "Meta",
    "NavPoint", "Marker", "EventMarker", "EventMarkerStyle", "EventMarkerPoint",
    "NavPointSequence", "NavPointIterator", "MarkerSequence", "MarkerIterator",
    "EventMarkerPointSequence", "EventMarkerPointIterator", "ChannelSequence", "ChannelIterator",
    "EventMarkerStyleSequence", "EventMarkerStyleIterator", "NavFile", "NavFileBuilder",
    "constellation_from_name", "marker_icon_from_name", "mps_from_kmh", "mps_from_knots",
    "kmh_from_mps", "knots_from_mps", "snr_is_no_data_sentinel", "_native_sdk_enum_members",
]
VALUE_CLASSES = ["Satellite", "SatelliteReport", "NavFix", "Annotation", "Meta", "EventMarker", "EventMarkerStyle"]
FUNCTIONS = REGISTRATION_ORDER[25:]
SECOND_IMPORT_TEXT = (
    "the sdk's log records stay off python's logging: "
    "attempted to set a logger after the logging system was already initialized"
)


def test_all_lists_registered_names_in_table_order():
    names = _navolith_sdk.__all__
    assert names == [name for name in REGISTRATION_ORDER if name in names]
    assert set(VALUE_CLASSES + FUNCTIONS) <= set(names)
    assert all(hasattr(_navolith_sdk, name) for name in names)


def test_functions_are_builtins_of_the_extension():
    for name in FUNCTIONS:
        function = getattr(_navolith_sdk, name)
        assert type(function).__name__ == "builtin_function_or_method"
        assert function.__module__ == "_navolith_sdk"


def reimport():
    """Imports the extension module afresh; the original stays the one in sys.modules."""
    name = "navolith_sdk._navolith_sdk"
    original = sys.modules.pop(name)
    try:
        return importlib.import_module(name)
    finally:
        sys.modules[name] = original


def test_second_import_reuses_classes_and_warns_once(caplog):
    caplog.set_level(logging.DEBUG)
    again = reimport()
    assert again is not _navolith_sdk
    assert again.__all__ == _navolith_sdk.__all__
    for name in VALUE_CLASSES:
        assert getattr(again, name) is getattr(_navolith_sdk, name)
    [record] = [r for r in caplog.records if r.name == "_navolith_sdk"]
    assert record.levelno == logging.WARNING
    assert record.getMessage() == SECOND_IMPORT_TEXT
    assert record.args in ((), None) and record.exc_info is None
    assert record.pathname.endswith(".cpp") and record.lineno > 0


def test_logger_level_is_asked_for_every_record(caplog):
    caplog.set_level(logging.DEBUG)
    logger = logging.getLogger("_navolith_sdk")
    old_level = logger.level
    try:
        logger.setLevel(logging.ERROR)
        reimport()
        assert not [r for r in caplog.records if r.name == "_navolith_sdk"]
        logger.setLevel(logging.WARNING)
        reimport()
        assert [r.getMessage() for r in caplog.records if r.name == "_navolith_sdk"] == [SECOND_IMPORT_TEXT]
    finally:
        logger.setLevel(old_level)


@pytest.mark.parametrize("name", VALUE_CLASSES)
def test_classes_refuse_subclassing_attributes_and_weak_references(name):
    cls = getattr(_navolith_sdk, name)
    with pytest.raises(TypeError):
        type("Sub", (cls,), {})
    assert cls.__base__ is object
    assert "__dict__" not in cls.__dict__
    assert "__weakref__" not in cls.__dict__


def test_properties_are_read_only_and_instances_have_no_dict(fix):
    with pytest.raises(AttributeError):
        fix.lat = 1.0
    with pytest.raises(AttributeError):
        fix.colour = "red"
    with pytest.raises(TypeError):
        weakref.ref(fix)


@pytest.mark.skipif(not hasattr(_navolith_sdk, "Unit"), reason="Unit not built yet")
def test_class_without_constructor_cannot_be_called():
    with pytest.raises(TypeError):
        _navolith_sdk.Unit()


@pytest.mark.skipif(not hasattr(_navolith_sdk, "NavFile"), reason="NavFile not built yet")
def test_file_errors_map_to_oserror_itself_and_valueerror(tmp_path):
    with pytest.raises(OSError) as missing:
        _navolith_sdk.NavFile.open(tmp_path / "missing.nvl")
    assert type(missing.value) is OSError
    assert missing.value.errno is None
    assert str(missing.value).startswith("I/O error: ")
    malformed = tmp_path / "malformed.nvl"
    malformed.write_bytes(b"not a navigation file")
    with pytest.raises(ValueError):
        _navolith_sdk.NavFile.open(malformed)


def test_a_cycle_through_a_parser_and_its_callbacks_is_collected():
    """holder -> parser -> bound method -> holder, as the GPX import builds it."""

    class Holder:
        def __init__(self):
            self.parser = _navolith_sdk._GpxParser(self.fail, self.waypoint, self.parse_time)

        def fail(self, problem, line):
            return ValueError(problem)

        def waypoint(self, texts, time_us, line):
            pass

        def parse_time(self, text):
            return 0

    holder = Holder()
    alive = weakref.ref(holder)
    del holder
    gc.collect()
    assert alive() is None


def test_an_interpreter_with_its_own_lock_refuses_the_import(tmp_path):
    interpreters = pytest.importorskip("_interpreters" if sys.version_info >= (3, 13) else "_xxsubinterpreters")
    said = tmp_path / "said.txt"
    script = (
        "try:\n"
        "    import navolith_sdk._navolith_sdk\n"
        "except ImportError as error:\n"
        f"    open({str(said)!r}, 'w').write(str(error))\n"
    )
    interpreter = interpreters.create()
    try:
        interpreters.run_string(interpreter, script)
    finally:
        interpreters.destroy(interpreter)
    assert said.read_text() == "module navolith_sdk._navolith_sdk does not support loading in subinterpreters"


def test_caches_fill_once_under_concurrent_first_use():
    """Threads that all need the class, datetime and enumeration caches first at the same
    time: the interpreter lock is never given up, a fill that loses the race is dropped."""
    import subprocess
    import textwrap

    script = textwrap.dedent(
        """
        import sys, threading
        sys.setswitchinterval(1e-6)
        from navolith_sdk import _navolith_sdk as sdk
        import datetime as dt
        when = dt.datetime(2024, 1, 1, tzinfo=dt.timezone.utc)
        start = threading.Barrier(8)
        results = []

        def work():
            start.wait()
            fix = sdk.NavFix(1.0, 2.0, gps_time=when)
            builder = sdk.NavFileBuilder().with_satellite_window(dt.timedelta(seconds=1))
            nav_file = builder.add(fix).add(sdk.Annotation(when, label="a")).finish()
            results.append((
                fix.gps_time == when,
                sdk.constellation_from_name("gps").name,
                type(nav_file.points[0]) is sdk.NavPoint,
                nav_file.markers[0].time == when,
            ))

        threads = [threading.Thread(target=work) for _ in range(8)]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join()
        assert results == [(True, "GPS", True, True)] * 8, results
        """
    )
    subprocess.run([sys.executable, "-c", script], check=True, timeout=60)
