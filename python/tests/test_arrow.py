"""Arrow and numpy out: the sequences' tables, their types, nulls and metadata, and that
their buffers are the content's own memory and outlive every SDK object."""

from __future__ import annotations

import ctypes
import datetime as dt
import gc

import numpy as np
import pyarrow as pa
import pytest

import navolith_sdk as sdk
from navolith_sdk import NavFile
from recording import T0, at, full_builder

UTC_US = pa.timestamp("us", tz="UTC")


@pytest.fixture(scope="module")
def full_file() -> NavFile:
    return NavFile.from_bytes(full_builder().finish().to_bytes())


def test_points_table_types_nulls_and_values(full_file):
    table = pa.table(full_file.points)
    satellite = pa.struct(
        [
            pa.field("constellation", pa.dictionary(pa.uint8(), pa.utf8()), nullable=False),
            pa.field("prn", pa.uint32(), nullable=False),
            pa.field("in_fix", pa.bool_(), nullable=False),
            pa.field("elevation", pa.float32()),
            pa.field("azimuth", pa.float32()),
            pa.field("snr", pa.float32()),
        ]
    )
    assert table.schema == pa.schema(
        [
            pa.field("gps_time", UTC_US),
            pa.field("sys_time", UTC_US),
            pa.field("lat", pa.float64(), nullable=False),
            pa.field("lon", pa.float64(), nullable=False),
            pa.field("heading", pa.float64()),
            pa.field("speed_mps", pa.float64()),
            pa.field("eph_m", pa.float64()),
            pa.field("satellites", pa.large_list(pa.field("item", satellite, nullable=False))),
        ]
    )
    rows = table.to_pylist()
    points = list(full_file.points)
    assert len(rows) == len(points)
    for row, point in zip(rows, points):
        fix = point
        assert (row["gps_time"], row["sys_time"]) == (fix.gps_time, fix.sys_time)
        assert (row["lat"], row["lon"], row["heading"], row["speed_mps"], row["eph_m"]) == (
            fix.lat,
            fix.lon,
            fix.heading,
            fix.speed_mps,
            fix.eph_m,
        )
        report = point.satellites
        if report is None:
            assert row["satellites"] is None
        else:
            assert [
                (s["constellation"], s["prn"], s["in_fix"], s["elevation"], s["snr"]) for s in row["satellites"]
            ] == [
                (t.constellation.name.lower(), t.prn, t.in_fix, None if t.elevation is None else pytest.approx(t.elevation), pytest.approx(t.snr))
                for t in report.tracked
            ]
    assert table.column("heading").null_count == 1 and table.column("satellites").null_count >= 1


def test_marker_event_and_style_tables(full_file):
    markers = pa.table(full_file.markers)
    assert markers.schema.field("time").type == UTC_US
    assert markers.schema.field("icon").type == pa.dictionary(pa.uint8(), pa.utf8())
    assert markers.column("icon").to_pylist() == ["pin", "warning"]
    assert markers.column("label").to_pylist() == [m.label for m in full_file.markers]
    assert markers.column("time").to_pylist() == [m.time for m in full_file.markers]

    events = pa.table(full_file.event_markers)
    assert events.column_names == ["variant_path", "sys_time", "annotation", "lat", "lon"]
    assert events.column("annotation").to_pylist() == [e.annotation for e in full_file.event_markers]
    assert events.column("variant_path").to_pylist() == [e.variant_path for e in full_file.event_markers]

    styles = pa.table(full_file.event_marker_styles)
    assert styles.to_pylist() == [
        {"variant_path": s.variant_path, "icon_name": s.icon_name, "color": s.color}
        for s in full_file.event_marker_styles
    ]


def test_channels_and_samples_carry_units_and_metadata(full_file):
    channels = pa.table(full_file.channels)
    assert channels.to_pylist() == [
        {"name": "accel", "unit": "m/s2", "description": None, "period_deg": None, "components": ["x", "y", "z"], "sample_count": 2},
        {"name": "speed", "unit": "km/h", "description": "wheel", "period_deg": None, "components": None, "sample_count": 2},
    ]
    accel, speed = full_file.channels
    samples = pa.table(speed)
    assert samples.schema.field("time").type == UTC_US
    assert samples.schema.field("value").metadata == {b"unit": b"km/h", b"description": b"wheel"}
    assert samples.column("value").to_pylist() == [1.0, 2.0]
    assert samples.column("time").to_pylist() == [at(0), at(1)]
    vector = pa.table(accel)
    assert vector.schema.field("value").type == pa.list_(pa.field("item", pa.float64(), nullable=False), 3)
    assert vector.schema.field("value").metadata[b"components"] == b"x,y,z"
    assert vector.column("value").to_pylist() == [[0.0, 0.1, 9.8], [0.2, 0.0, 9.7]]


def test_empty_file_gives_empty_tables():
    empty = NavFile.from_bytes(sdk.NavFileBuilder().finish().to_bytes())
    for attribute in ("points", "markers", "event_markers", "event_marker_styles", "channels"):
        assert pa.table(getattr(empty, attribute)).num_rows == 0


def address(view: memoryview) -> int:
    return np.asarray(view).__array_interface__["data"][0]


def test_numpy_columns_share_the_content_with_arrow(full_file):
    columns = full_file.points.columns()
    assert list(columns) == ["gps_time_us", "sys_time_us", "lat", "lon", "heading", "speed_mps", "eph_m"]
    lat = np.asarray(full_file.points.column("lat"))
    assert lat.dtype == np.float64 and not lat.flags.writeable
    assert lat.tolist() == full_file.points.latitudes()
    heading = np.asarray(columns["heading"])
    assert np.isnan(heading[2]) and heading[1] == 10.0
    gps = np.asarray(columns["gps_time_us"])
    assert gps.dtype == np.uint64
    assert gps.view("datetime64[us]").astype(object)[0] == T0.replace(tzinfo=None)
    # Zero-copy both ways: the Arrow buffers and the numpy arrays are the same memory.
    table = pa.table(full_file.points)
    for name in ("lat", "lon", "heading", "gps_time"):
        arrow_data = table.column(name).chunk(0).buffers()[1].address
        numpy_name = "gps_time_us" if name == "gps_time" else name
        assert arrow_data == address(full_file.points.column(numpy_name))
    with pytest.raises(KeyError):
        full_file.points.column("satellites")
    view = full_file.points.column("lat")
    assert view.readonly and view.format == "d" and view.shape == (len(full_file.points),)
    with pytest.raises(TypeError):
        view[0] = 0.0


def test_columns_outlive_every_sdk_object():
    data = full_builder().finish().to_bytes()
    f = NavFile.from_bytes(data)
    table = pa.table(f.points)
    reader = pa.RecordBatchReader.from_stream(f.markers)
    lat = np.asarray(f.points.column("lat"))
    expected = list(f.points.latitudes())
    del f
    gc.collect()
    assert table.column("lat").to_pylist() == expected
    assert lat.tolist() == expected
    assert reader.read_all().num_rows == 2


def test_capsules_released_unconsumed_and_requested_schema_ignored(full_file):
    for attribute in ("points", "markers", "event_markers", "event_marker_styles", "channels"):
        sequence = getattr(full_file, attribute)
        schema = sequence.__arrow_c_schema__()
        assert ctypes.pythonapi.PyCapsule_IsValid(ctypes.py_object(schema), b"arrow_schema")
        sequence.__arrow_c_stream__()  # dropped without a consumer
        schema_capsule, array_capsule = sequence.__arrow_c_array__(requested_schema=None)
        assert pa.RecordBatch._import_from_c_capsule(schema_capsule, array_capsule).num_rows == len(sequence)


def test_polars_and_duckdb_read_the_sequences(full_file):
    polars = pytest.importorskip("polars")
    duckdb = pytest.importorskip("duckdb")
    frame = polars.DataFrame(full_file.points)
    assert frame["lat"].to_list() == full_file.points.latitudes()
    assert frame.schema["gps_time"] == polars.Datetime("us", "UTC")
    points = full_file.points  # noqa: F841 - DuckDB finds it by name
    count, north = duckdb.sql("select count(*), max(lat) from points").fetchall()[0]
    assert (count, north) == (len(full_file.points), max(full_file.points.latitudes()))


def arrow_address(array: pa.Array) -> int:
    """The address of the values of a primitive array, or of a fixed-size list's values."""
    if pa.types.is_fixed_size_list(array.type):
        array = array.values
    return array.buffers()[1].address


def test_file_channel_samples_are_the_contents_own(full_file):
    for index in range(len(full_file.channels)):
        channel = full_file.channels[index]
        samples = pa.table(channel)
        # Another Channel object of the same file gives the same memory: the content's, not a copy.
        again = full_file.channels[index]
        assert arrow_address(samples.column("value").chunk(0)) == address(again.column("value"))
        assert arrow_address(samples.column("time").chunk(0)) == address(again.column("time_us"))
        reader = pa.RecordBatchReader.from_stream(again)
        assert arrow_address(reader.read_next_batch().column(1)) == address(channel.column("value"))


def test_file_channel_samples_outlive_every_sdk_object():
    f = NavFile.from_bytes(full_builder().finish().to_bytes())
    accel, speed = f.channels
    expected = (accel.values, speed.times)
    table = pa.table(accel)
    values = np.asarray(accel.column("value"))
    times = np.asarray(speed.column("time_us"))
    stream = speed.__arrow_c_stream__()
    del f, accel, speed
    gc.collect()
    assert table.column("value").to_pylist() == [expected[0][:3], expected[0][3:]]
    assert values.ravel().tolist() == expected[0]
    assert times.astype("datetime64[us]").astype(object).tolist() == [t.replace(tzinfo=None) for t in expected[1]]
    assert pa.RecordBatchReader._import_from_c_capsule(stream).read_all().column("time").to_pylist() == expected[1]


def test_channel_read_from_a_file_equals_the_channel_recorded(full_file):
    recorded = {c.name: c for c in full_builder().finish().channels}
    for channel in full_file.channels:
        assert channel == recorded[channel.name]
        assert repr(channel) == repr(recorded[channel.name])


@pytest.mark.parametrize(
    ("sequence", "names", "time_name", "element_time"),
    [
        ("markers", ["time_us", "lat", "lon"], "time_us", "time"),
        ("event_markers", ["sys_time_us", "lat", "lon"], "sys_time_us", "sys_time"),
    ],
)
def test_marker_and_event_marker_numpy_columns(full_file, sequence, names, time_name, element_time):
    elements = getattr(full_file, sequence)
    columns = elements.columns()
    assert list(columns) == names
    times = np.asarray(columns[time_name])
    assert times.dtype == np.int64 and not times.flags.writeable
    assert times.view("datetime64[us]").astype(object).tolist() == [
        getattr(e, element_time).replace(tzinfo=None) for e in elements
    ]
    for name in ("lat", "lon"):
        values = np.asarray(elements.column(name))
        assert values.dtype == np.float64 and values.tolist() == [getattr(e, name) for e in elements]
        assert address(elements.column(name)) == pa.table(elements).column(name).chunk(0).buffers()[1].address
    what = "marker" if sequence == "markers" else "event marker"
    with pytest.raises(KeyError, match=f"no numeric {what} column named 'label'"):
        elements.column("label")


def test_channel_numpy_columns_scalar_and_vector(full_file):
    accel, speed = full_file.channels
    assert list(speed.columns()) == ["time_us", "value"]
    value = speed.column("value")
    assert value.readonly and value.format == "d" and value.shape == (2,)
    assert np.asarray(value).tolist() == speed.values
    vector = np.asarray(accel.column("value"))
    assert vector.shape == (2, 3) and vector.strides == (24, 8)
    assert vector.tolist() == [accel.values[:3], accel.values[3:]]
    assert np.asarray(accel.column("time_us")).view("datetime64[us]").astype(object).tolist() == [
        t.replace(tzinfo=None) for t in accel.times
    ]
    with pytest.raises(KeyError, match="no numeric channel column named 'unit'"):
        speed.column("unit")


def test_channel_built_in_python_shares_its_samples():
    channel = sdk.Channel("c", np.array([0, 1_000_000], dtype=np.int64), np.array([1.0, 2.0]))
    table = pa.table(channel)
    assert arrow_address(table.column("value").chunk(0)) == address(channel.column("value"))
    assert table.column("time").to_pylist() == channel.times
    del channel
    gc.collect()
    assert table.column("value").to_pylist() == [1.0, 2.0]


def test_time_columns_by_name_are_datetime64_with_nat_for_absent(full_file):
    """The absent marker of the `_us` columns (all ones) reads 1969-12-31T23:59:59.999999
    as datetime64; the named time columns give NaT there, checked against the elements."""
    builder = sdk.NavFileBuilder()
    builder.add(sdk.NavFix(1.0, 2.0, gps_time=at(0)))
    builder.add(sdk.NavFix(1.0, 2.0, gps_time=at(1), sys_time=at(1.5)))
    builder.add(sdk.NavFix(1.0, 2.0, sys_time=at(2.5)))
    points = builder.finish().points
    for name in ("gps_time", "sys_time"):
        times = points.column(name)
        assert times.dtype == np.dtype("datetime64[us]") and not times.flags.writeable
        expected = [getattr(p, name) for p in points]
        assert None in expected
        assert [None if np.isnat(t) else t.astype(object) for t in times] == [
            None if e is None else e.replace(tzinfo=None) for e in expected
        ]
    # Every point has its GPS time here: the same memory as the `_us` column.
    times = full_file.points.column("gps_time")
    assert times.__array_interface__["data"][0] == address(full_file.points.column("gps_time_us"))
    assert times.astype(object).tolist() == [p.gps_time.replace(tzinfo=None) for p in full_file.points]
    cases = [(full_file.markers, "time", "time_us"), (full_file.event_markers, "sys_time", "sys_time_us")]
    cases += [(channel, "time", "time_us") for channel in full_file.channels]
    for elements, name, micros in cases:
        times = elements.column(name)
        assert times.dtype == np.dtype("datetime64[us]") and not times.flags.writeable
        assert times.view(np.int64).tolist() == np.asarray(elements.column(micros)).tolist()
        assert times.__array_interface__["data"][0] == address(elements.column(micros))
