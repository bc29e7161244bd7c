"""NavFile: open, from_bytes, to_bytes, write_to_file, properties and warnings."""

from __future__ import annotations

import datetime as dt
import os
import pathlib
import warnings

import h5py
import pytest

from navolith_sdk import Meta, NavFile, NavFileBuilder, NavFix
from recording import T0, full_builder, three_fix_builder


def notes(error: pytest.ExceptionInfo) -> list[str]:
    return getattr(error.value, "__notes__", [])


@pytest.fixture(scope="module")
def image() -> bytes:
    return full_builder().finish().to_bytes()


def test_empty_file_repr_and_no_constructor():
    assert repr(NavFileBuilder().finish()) == "NavFile(points=0, markers=0, event_markers=0)"
    with pytest.raises(TypeError):
        NavFile()


def test_bytes_round_trip(image):
    first = NavFile.from_bytes(image)
    assert repr(first) == "NavFile(points=5, markers=2, event_markers=2)"
    assert repr(NavFile.from_bytes(first.to_bytes())) == repr(first)
    assert NavFile.from_bytes(type("Sub", (bytes,), {})(image)).meta == first.meta


@pytest.mark.parametrize("data", [bytearray(b"x"), memoryview(b"x"), "x", None])
def test_from_bytes_takes_bytes_only(data):
    with pytest.raises(TypeError) as error:
        NavFile.from_bytes(data)
    assert notes(error) == ["while processing 'data'"]
    assert str(error.value).endswith("is not an instance of 'bytes'")


def test_from_bytes_refuses_garbage_with_value_error():
    with pytest.raises(ValueError) as error:
        NavFile.from_bytes(b"not an hdf5 file")
    assert not isinstance(error.value, OSError)


@pytest.mark.parametrize("make_path", [str, os.fsencode, pathlib.Path])
def test_write_and_open_with_any_path_like(tmp_path, image, make_path):
    file = NavFile.from_bytes(image)
    target = tmp_path / "trip.nvl"
    assert file.write_to_file(make_path(str(target))) is None
    assert target.read_bytes()[:8] == b"\x89HDF\r\n\x1a\n"
    assert NavFile.open(make_path(str(target))).meta == file.meta


def test_open_errors(tmp_path):
    with pytest.raises(OSError) as error:
        NavFile.open(tmp_path / "missing.nvl")
    assert type(error.value) is OSError and error.value.errno is None
    assert str(error.value) == f"I/O error: {os.strerror(2)} (os error 2)"
    with pytest.raises(OSError, match="^I/O error: file name contained an unexpected NUL byte$"):
        NavFile.open("a\0b")
    with pytest.raises(TypeError) as error:
        NavFile.open(5)
    assert notes(error) == ["while processing 'path'"]
    with pytest.raises(OSError, match="^I/O error: "):
        NavFile.open(tmp_path)  # a directory
    (tmp_path / "junk.nvl").write_bytes(b"junk")
    with pytest.raises(ValueError):
        NavFile.open(tmp_path / "junk.nvl")


@pytest.mark.parametrize(
    ("given", "written"),
    [
        ("track", "track.nvl"),
        ("track.nvl", "track.nvl"),
        ("track.txt", "track.txt"),
        ("track.", "track."),
        (".track", ".track.nvl"),
        ("out/", "out.nvl"),
    ],
)
def test_write_to_file_extension_rule(tmp_path, given, written):
    file = three_fix_builder().finish()
    file.write_to_file(str(tmp_path) + "/" + given)
    assert sorted(p.name for p in tmp_path.iterdir()) == [written]


def test_write_to_file_errors(tmp_path):
    file = three_fix_builder().finish()
    with pytest.raises(TypeError) as error:
        file.write_to_file(3.5)
    assert notes(error) == ["while processing 'path'"]
    with pytest.raises(OSError, match="^I/O error: "):
        file.write_to_file(tmp_path / "no" / "such" / "dir.nvl")


def test_serialisation_failure_leaves_the_file_alone(tmp_path):
    reserved = dt.datetime(1969, 12, 31, 23, 59, 59, 999999, tzinfo=dt.timezone.utc)
    file = NavFileBuilder().add(NavFix(1.0, 2.0, gps_time=T0, sys_time=reserved)).finish()
    with pytest.raises(ValueError):
        file.to_bytes()
    target = tmp_path / "keep.nvl"
    target.write_bytes(b"old content")
    with pytest.raises(ValueError):
        file.write_to_file(target)
    assert target.read_bytes() == b"old content"


def test_properties_are_new_objects_each_read(image):
    file = NavFile.from_bytes(image)
    assert file.points is not file.points
    assert file.meta is not file.meta and file.meta == file.meta
    meta = file.meta
    assert (meta.title, meta.device, meta.notes, meta.identity) == ("Loop", "rx-1", "n", "id-7")
    assert meta.sdk_version is not None
    assert [c.name for c in file.channels] == ["accel", "speed"]
    assert [s.variant_path for s in file.event_marker_styles] == ["net/agps", "power/boot"]
    assert Meta() != meta


@pytest.fixture
def unknown_icons(tmp_path, image) -> pathlib.Path:
    """The full file with marker 0's icon code set to 200 and the first style's icon to 'rocket'."""
    path = tmp_path / "unknown.nvl"
    path.write_bytes(image)
    with h5py.File(path, "r+") as f:
        f["markers/icon"][0] = 200
        f["event_marker_styles/icon_name"][0] = list(b"rocket".ljust(32, b"\0"))
    return path


def test_unknown_icon_code_warns_on_every_read(unknown_icons):
    file = NavFile.open(unknown_icons)
    for _ in range(2):
        with pytest.warns(UserWarning) as record:
            markers = file.markers
        assert [str(w.message) for w in record] == [
            "map marker  holds the icon code 200, which this build does not have: "
            "icon reads as None, icon_code holds the code"
        ]
    marker = markers[0]
    assert (marker.icon, marker.icon_code, marker.annotation.icon_code) == (None, 200, 200)
    assert marker.annotation.icon is None
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        with pytest.raises(UserWarning):
            file.markers
        file.points  # the other properties never warn


def test_unknown_icon_name_warns(unknown_icons):
    file = NavFile.open(unknown_icons)
    with pytest.warns(UserWarning) as record:
        styles = file.event_marker_styles
    assert [str(w.message) for w in record] == [
        "event marker style net/agps names the icon rocket, which this build does not have: "
        "icon reads as None, icon_name holds the name"
    ]
    assert (styles[0].icon, styles[0].icon_name) == (None, "rocket")
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        with pytest.raises(UserWarning):
            file.event_marker_styles


def test_docstrings():
    assert NavFile.__doc__.startswith("A parsed `.nvl` navigation data file.")
    assert NavFile.open.__text_signature__ == "(path)"
    assert NavFile.write_to_file.__text_signature__ == "($self, path)"
    assert NavFile.to_bytes.__doc__ == "Serialise the file to a `bytes` object."
    assert NavFile.channels.__doc__ == "All ad-hoc sensor channels, sorted by name."


def test_satellite_findings_of_a_file_are_what_finish_logged(caplog):
    from navolith_sdk import Constellation, Satellite, SatelliteReport

    builder = NavFileBuilder().add(NavFix(1.0, 2.0, gps_time=T0))
    sky = [Satellite(Constellation.GPS, 40, azimuth=360.0), Satellite(Constellation.GPS, 40, snr=99.2)]
    builder.add(SatelliteReport(sky, gps_time=T0)).add(SatelliteReport([], gps_time=T0))
    with caplog.at_level("WARNING", logger="navolith_sdk.builder"):
        file = builder.finish()
    read = NavFile.from_bytes(file.to_bytes())
    logged = [r.getMessage() for r in caplog.records]
    assert [f"{count} {summary} - {hint}" for count, summary, hint in read.satellite_findings()] == logged
    assert [count for count, _, _ in read.satellite_findings()] == [2, 1, 1, 1]
    assert NavFileBuilder().finish().satellite_findings() == []
