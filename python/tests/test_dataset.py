"""Many files as one table: DuckDB, polars, pyarrow and Dask over a small fleet, the
column choice (and that unchosen datasets are never decoded), metadata columns, and bad
files under both policies."""

from __future__ import annotations

import datetime as dt
import logging
import pathlib
import subprocess
import sys

import duckdb
import h5py
import numpy as np
import polars as pl
import pyarrow as pa
import pytest

from navolith_sdk import Channel, Meta, NavFile, NavFileBuilder, NavFix
from navolith_sdk.dataset import META_COLUMNS, Dataset, SkippedFile, files_of, skipped_on, to_dask

T0 = dt.datetime(2025, 3, 1, 8, 0, tzinfo=dt.timezone.utc)


def write_ride(path: pathlib.Path, vehicle: str, rows: int, *, speed: float, channel: bool = False) -> str:
    builder = NavFileBuilder().with_meta(Meta(title=f"ride of {vehicle}", identity=vehicle))
    for i in range(rows):
        builder.add(
            NavFix(
                45.0 + i * 1e-4,
                7.0,
                gps_time=T0 + dt.timedelta(seconds=i),
                heading=float(i % 360),
                speed_mps=speed + i,
            )
        )
    if channel:
        times = [T0 + dt.timedelta(seconds=i) for i in range(4)]
        builder.add(Channel("wheel_speed", times, [1.0, 2.0, 3.0, 4.0], unit="m/s"))
    builder.finish().write_to_file(str(path))
    return str(path)


@pytest.fixture(scope="module")
def fleet(tmp_path_factory) -> list[str]:
    """Three rides of two vehicles; the second carries a channel."""
    root = tmp_path_factory.mktemp("fleet")
    (root / "day2").mkdir()
    return [
        write_ride(root / "a1.nvl", "a", 5, speed=1.0),
        write_ride(root / "b1.nvl", "b", 7, speed=10.0, channel=True),
        write_ride(root / "day2" / "a2.nvl", "a", 3, speed=20.0),
    ]


def expected_max_speed(files: list[str]) -> list[tuple[str, float, int]]:
    rows = []
    for path in files:
        points = NavFile.open(path).points
        rows.append((path, max(p.speed_mps for p in points), len(points)))
    return sorted(rows)


def test_sources_directory_glob_and_list(fleet):
    root = pathlib.Path(fleet[0]).parent
    assert files_of(root) == sorted(fleet)
    assert files_of(str(root / "*.nvl")) == sorted(fleet[:2])
    assert files_of(root / "**" / "*.nvl") == sorted(fleet)
    assert files_of(reversed(fleet)) == list(reversed(fleet))
    assert files_of(fleet[0]) == [fleet[0]]


def test_a_directory_walk_follows_no_directory_link_and_reads_each_file_once(tmp_path):
    root = tmp_path / "rides"
    (root / "2024-05").mkdir(parents=True)
    ride = write_ride(root / "2024-05" / "r.nvl", "a", 3, speed=1.0)
    outside = write_ride(tmp_path / "elsewhere.nvl", "b", 2, speed=1.0)
    (root / "latest").symlink_to("2024-05")  # beside its target
    (root / "2024-05" / "here").symlink_to(".")  # a loop back up
    (root / "same.nvl").symlink_to("2024-05/r.nvl")  # a second name of a listed file
    (root / "linked.nvl").symlink_to(outside)  # the only name below the root of a file
    assert files_of(root) == [ride, str(root / "linked.nvl")]
    assert pa.table(Dataset(root, columns=["lat"])).num_rows == 5


def test_duckdb_queries_the_fleet_in_one_statement(fleet):
    ds = Dataset(fleet)
    got = duckdb.sql("select file, max(speed_mps), count(*) from ds group by file order by file").fetchall()
    assert got == expected_max_speed(fleet)
    # A second query walks the files again.
    assert duckdb.sql("select count(*) from ds").fetchall() == [(15,)]


def test_polars_and_pyarrow_read_the_same_rows(fleet):
    ds = Dataset(fleet, columns=["speed_mps"])
    frame = pl.DataFrame(ds)
    assert frame.columns == ["file", "speed_mps"]
    per_file = frame.group_by(pl.col("file").cast(pl.String)).agg(pl.col("speed_mps").max(), pl.len())
    assert sorted(per_file.rows()) == expected_max_speed(fleet)
    table = pa.table(ds)
    assert table.num_rows == 15
    assert table.schema.field("file").type == pa.dictionary(pa.int32(), pa.utf8())


NO_PYARROW = """
import sys
sys.modules["pyarrow"] = None  # importing it fails from here on
import duckdb, polars
from navolith_sdk.dataset import Dataset
ds = Dataset(sys.argv[1:], columns=["speed_mps"])
print(duckdb.sql("select count(*), max(speed_mps) from ds").fetchall(), polars.DataFrame(ds).shape)
"""


def test_duckdb_and_polars_read_a_dataset_without_pyarrow(fleet):
    run = subprocess.run([sys.executable, "-c", NO_PYARROW, *fleet], capture_output=True, text=True, check=True)
    assert run.stdout.strip() == "[(15, 22.0)] (15, 2)"


def test_chosen_columns_come_after_file_and_meta_in_the_order_asked(fleet):
    ds = Dataset(fleet, columns=["speed_mps", "lat"], meta=["meta_identity", "meta_notes"])
    table = pa.table(ds)
    assert table.column_names == ["file", "meta_identity", "meta_notes", "speed_mps", "lat"]
    assert pa.schema(ds) == table.schema
    rows = table.to_pylist()
    assert rows[0] == {"file": fleet[0], "meta_identity": "a", "meta_notes": None, "speed_mps": 1.0, "lat": 45.0}
    assert [r["meta_identity"] for r in rows] == ["a"] * 5 + ["b"] * 7 + ["a"] * 3
    assert pa.table(Dataset(fleet[:1], meta=True)).column_names[: 1 + len(META_COLUMNS)] == ["file", *META_COLUMNS]


def test_every_column_by_default_equals_the_file_tables(fleet):
    table = pa.table(Dataset(fleet[1:2]))
    own = pa.table(NavFile.open(fleet[1]).points)
    assert table.drop_columns(["file"]).equals(own)


@pytest.mark.parametrize(
    ("options", "message"),
    [
        ({"columns": ["speed"]}, 'unknown column "speed" (known: "gps_time", "sys_time", "lat", "lon", '
         '"heading", "speed_mps", "eph_m", "satellites")'),
        ({"meta": ["title"]}, 'unknown metadata column "title" (known: "meta_title", "meta_device", '
         '"meta_notes", "meta_identity", "meta_travel_mode", "sdk_version", "sdk_git_commit")'),
        ({"table": "laps"}, 'unknown table "laps" (known: "points", "markers", "event_markers", "channel")'),
        ({"on_error": "ignore"}, "on_error must be 'raise' or 'skip', not 'ignore'"),
    ],
)
def test_unknown_choices_are_refused(fleet, options, message):
    with pytest.raises(ValueError) as raised:
        Dataset(fleet, **options)
    assert str(raised.value) == message


def test_a_channel_table_has_the_rows_of_the_files_holding_it(fleet):
    table = pa.table(Dataset(fleet, channel="wheel_speed"))
    assert table.column_names == ["file", "time", "value"]
    assert table.column("file").to_pylist() == [fleet[1]] * 4
    assert table.column("value").to_pylist() == [1.0, 2.0, 3.0, 4.0]


@pytest.fixture
def heading_corrupt(tmp_path) -> str:
    """A ride whose nav_points/heading chunk no longer inflates."""
    path = write_ride(tmp_path / "broken_heading.nvl", "c", 6, speed=5.0)
    with h5py.File(path, "r+") as f:
        f["nav_points/heading"].id.write_direct_chunk((0,), b"not deflate data at all")
    return path


def test_unchosen_datasets_are_not_decoded(heading_corrupt):
    with pytest.raises(ValueError) as whole:
        NavFile.open(heading_corrupt)
    # Without heading among the columns, its broken data is never inflated.
    table = pa.table(Dataset([heading_corrupt], columns=["lat", "speed_mps"]))
    assert table.column("speed_mps").to_pylist() == [5.0, 6.0, 7.0, 8.0, 9.0, 10.0]
    with pytest.raises(pa.ArrowInvalid) as chosen:
        pa.table(Dataset([heading_corrupt], columns=["heading"]))
    assert f'"{heading_corrupt}": {whole.value}' in str(chosen.value)


@pytest.fixture
def bad_fleet(fleet, tmp_path) -> tuple[list[str], dict[str, str]]:
    """The fleet with a missing, a truncated and a corrupt file among it, and the message
    reading each of those gives."""
    truncated = tmp_path / "truncated.nvl"
    truncated.write_bytes(pathlib.Path(fleet[0]).read_bytes()[:3000])
    corrupt = tmp_path / "corrupt.nvl"
    image = bytearray(pathlib.Path(fleet[1]).read_bytes())
    image[:8] = b"NOT HDF5"
    corrupt.write_bytes(bytes(image))
    missing = str(tmp_path / "missing.nvl")
    bad = [missing, str(truncated), str(corrupt)]
    messages = {}
    for path in bad:
        with pytest.raises((OSError, ValueError)) as raised:
            NavFile.open(path)
        messages[path] = str(raised.value)
    return [fleet[0], missing, fleet[1], str(truncated), str(corrupt), fleet[2]], messages


def test_a_bad_file_stops_the_query_with_its_path_and_message(bad_fleet):
    files, messages = bad_fleet
    missing = files[1]
    ds = Dataset(files)
    with pytest.raises(duckdb.Error) as raised:
        duckdb.sql("select count(*) from ds").fetchall()
    assert f'"{missing}": {messages[missing]}' in str(raised.value)
    # pyarrow sees the kinds as the module raises them: OSError for input/output.
    with pytest.raises(OSError, match="No such file"):
        pa.table(Dataset(files[1:2]))
    truncated = files[3]
    with pytest.raises(pa.ArrowInvalid) as invalid:
        pa.table(Dataset([truncated]))
    assert f'"{truncated}": {messages[truncated]}' in str(invalid.value)
    assert ds.skipped == []


def test_skipping_bad_files_reports_each_of_them(bad_fleet, fleet, caplog):
    files, messages = bad_fleet
    ds = Dataset(files, columns=["speed_mps"], on_error="skip")
    with caplog.at_level(logging.WARNING, logger="navolith_sdk.dataset"):
        got = duckdb.sql("select file, max(speed_mps), count(*) from ds group by file order by file").fetchall()
    assert got == expected_max_speed(fleet)
    bad = [files[1], files[3], files[4]]
    assert ds.skipped == [SkippedFile(path, messages[path]) for path in bad]
    warnings = [r.getMessage() for r in caplog.records if r.name == "navolith_sdk.dataset"]
    assert sorted(set(warnings)) == sorted(f'skipped "{path}": {messages[path]}' for path in bad)
    # A dataset of only bad files is an empty table of the usual columns.
    empty = Dataset(bad, columns=["speed_mps"], on_error="skip")
    assert pa.table(empty).column_names == ["file", "speed_mps"]
    assert pa.table(empty).num_rows == 0


def test_two_consumers_of_one_dataset_keep_each_others_skipped_files(bad_fleet):
    files, messages = bad_fleet
    ds = Dataset(files, columns=["speed_mps"], on_error="skip")
    bad = [SkippedFile(path, messages[path]) for path in (files[1], files[3], files[4])]
    first = pa.RecordBatchReader.from_stream(ds)
    first.read_all()
    second = pa.RecordBatchReader.from_stream(ds)  # a new stream clears nothing
    assert ds.skipped == bad
    second.read_next_batch()
    assert ds.skipped == bad


def test_dask_on_two_workers_equals_one_process(fleet, bad_fleet):
    distributed = pytest.importorskip("distributed")
    frame = to_dask(fleet, columns=["speed_mps", "heading"], meta=["meta_identity"], files_per_partition=2)
    assert frame.npartitions == 2
    query = frame.groupby(["meta_identity", "file"]).agg({"speed_mps": "max", "heading": "sum"})
    local = query.compute(scheduler="sync").sort_index()
    files, messages = bad_fleet
    skipping = to_dask(files, columns=["speed_mps"], on_error="skip")["speed_mps"].count()
    with distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True, dashboard_address=None) as cluster:
        with distributed.Client(cluster) as client:
            remote = client.compute(query).result().sort_index()
            assert skipped_on(client) == []
            assert client.compute(skipping).result() == 15
            # The workers' skipped files reach the client, each with its reader's message.
            bad = [files[1], files[3], files[4]]
            assert sorted(skipped_on(client)) == sorted(SkippedFile(path, messages[path]) for path in bad)
    assert remote.equals(local)
    assert local["speed_mps"].tolist() == [5.0, 22.0, 16.0]


def test_dask_skips_bad_files_and_names_the_extra_when_missing(bad_fleet, fleet, monkeypatch):
    files, _ = bad_fleet
    frame = to_dask(files, columns=["speed_mps"], on_error="skip")
    assert sorted(frame["file"].unique().compute(scheduler="sync")) == sorted(fleet)
    with pytest.raises(OSError):
        to_dask(files[:2], columns=["speed_mps"]).compute(scheduler="sync")
    monkeypatch.setitem(sys.modules, "dask.dataframe", None)
    with pytest.raises(ImportError, match=r"install the extra navolith_sdk\[dask\]"):
        to_dask(fleet)


def test_columns_as_numpy_arrive_unchanged(fleet):
    table = pa.table(Dataset(fleet[:1], columns=["lat"]))
    np.testing.assert_array_equal(table.column("lat").to_numpy(), NavFile.open(fleet[0]).points.column("lat"))
