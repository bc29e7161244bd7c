"""The `navolith` command, run through its installed entry point."""

from __future__ import annotations

import datetime as dt
import json
import os
import pathlib
import re
import shutil
import subprocess
import sys

import pytest

from navolith_sdk import NavFile, NavFileBuilder
from recording import full_builder

NAVOLITH = shutil.which("navolith", path=os.path.dirname(sys.executable))


def navolith(*arguments: str, cwd: pathlib.Path, env: dict | None = None) -> subprocess.CompletedProcess:
    assert NAVOLITH is not None, "the navolith entry point is not installed beside this interpreter"
    return subprocess.run([NAVOLITH, *arguments], cwd=cwd, capture_output=True, text=True, env=env)


@pytest.fixture
def folder(tmp_path) -> pathlib.Path:
    full_builder().finish().write_to_file(tmp_path / "track.nvl")
    (tmp_path / "broken.nvl").write_bytes(b"\x89HDF\r\n\x1a\n" + bytes(100))
    return tmp_path


def test_info_table_and_json(folder):
    table = navolith("info", "track.nvl", cwd=folder)
    assert table.returncode == 0, table.stderr
    name, *lines = table.stdout.splitlines()
    rows = dict(re.split(r"\s{2,}", line.strip(), maxsplit=1) for line in lines)
    file = NavFile.open(folder / "track.nvl")
    assert name == "track.nvl"
    assert rows["points"] == str(len(file.points)) and rows["markers"] == str(len(file.markers))
    assert rows["time span"] == "2024-05-01T12:00:00Z .. 2024-05-01T12:00:03Z"
    assert rows["duration"] == "0:00:03"
    assert rows["title"] == file.meta.title
    assert rows["written by"].startswith(f"navolith_sdk {file.meta.sdk_version} commit ")
    assert rows["satellite data"] == "1 satellite(s) with SNR ≈ 99 dB-Hz"
    as_json = navolith("info", "--json", "track.nvl", "track.nvl", cwd=folder)
    summaries = json.loads(as_json.stdout)
    assert [s["points"] for s in summaries] == [len(file.points)] * 2
    assert summaries[0]["meta"]["title"] == file.meta.title
    assert summaries[0]["bounding_box"]["lat_min"] == min(file.points.latitudes())
    assert [c["name"] for c in summaries[0]["channels"]] == [c.name for c in file.channels]
    assert [(f["count"], f["summary"], f["hint"]) for f in summaries[0]["satellite_findings"]] == file.satellite_findings()


def test_validate_reports_each_file(folder):
    done = navolith("validate", "track.nvl", "broken.nvl", "missing.nvl", cwd=folder)
    assert done.returncode == 1
    lines = done.stdout.splitlines()
    assert lines[0] == "track.nvl: ok"
    assert lines[1].startswith("broken.nvl: HDF5 error: ")
    assert lines[2] == "missing.nvl: I/O error: No such file or directory (os error 2)"
    assert navolith("validate", "track.nvl", cwd=folder).returncode == 0


def test_export_and_import_round_trip(folder):
    for to in ("gpx", "geojson", "csv"):
        done = navolith("export", "track.nvl", "--to", to, cwd=folder)
        assert done.returncode == 0, done.stderr
        assert (folder / f"track.{to}").stat().st_size > 0
    assert navolith("export", "track.nvl", "--to", "csv", "-o", "out/../named.csv", cwd=folder).returncode == 1
    assert navolith("export", "track.nvl", "--to", "csv", "-o", "named.csv", cwd=folder).returncode == 0
    original = NavFile.open(folder / "track.nvl").points.latitudes()
    for source in ("track.gpx", "named.csv"):
        done = navolith("import", source, "-o", f"from-{source}.nvl", cwd=folder)
        assert done.returncode == 0, done.stderr
        assert NavFile.open(folder / f"from-{source}.nvl").points.latitudes() == original


@pytest.mark.parametrize(
    "arguments, status, message",
    [
        (["info", "broken.nvl"], 1, "navolith: error: broken.nvl: HDF5 error: "),
        (["export", "missing.nvl", "--to", "gpx"], 1, "navolith: error: missing.nvl: I/O error: No such file"),
        (["import", "bad.gpx"], 1, "navolith: error: bad.gpx:2: <trkpt> lat 95.0 is outside [-90, 90]"),
        (["import", "track.txt"], 1, "navolith: error: track.txt: unknown track format: name it with --from gpx or --from csv"),
        (["import", "nothing.gpx"], 1, "navolith: error: nothing.gpx: No such file or directory"),
        (["plot", "track.nvl", "-o", "track.jpg"], 1, "navolith: error: track.jpg: the image must be named .png or .svg"),
        (["import", "enc.gpx"], 1, "navolith: error: enc.gpx:1: cannot read the document's encoding: unknown encoding: bogus-enc"),
        (["recover", "missing.journal", "-o", "out.nvl"], 1,
         'navolith: error: I/O error: No such file or directory (os error 2): "missing.journal"'),
        (["export", "track.nvl", "--to", "kml"], 2, "invalid choice: 'kml'"),
        (["frobnicate"], 2, "invalid choice: 'frobnicate'"),
        ([], 2, "the following arguments are required: COMMAND"),
    ],
)
def test_failures_name_the_file_and_leave_nothing(folder, arguments, status, message):
    (folder / "bad.gpx").write_text('<gpx version="1.1">\n<trk><trkseg><trkpt lat="95" lon="1"/></trkseg></trk></gpx>')
    (folder / "track.txt").write_text("lat,lon\n")
    (folder / "enc.gpx").write_text('<?xml version="1.0" encoding="bogus-enc"?>\n<gpx/>')
    before = sorted(p.name for p in folder.iterdir())
    done = navolith(*arguments, cwd=folder)
    assert done.returncode == status
    assert message in done.stderr
    assert sorted(p.name for p in folder.iterdir()) == before


def run_bytes(*arguments: str, cwd: pathlib.Path) -> subprocess.CompletedProcess:
    assert NAVOLITH is not None, "the navolith entry point is not installed beside this interpreter"
    return subprocess.run([NAVOLITH, *arguments], cwd=cwd, capture_output=True, check=False)


@pytest.mark.parametrize(
    "arguments, expected",
    [
        (["export", "track.nvl", "--to", "gpx", "-o", "-"], lambda f: (f / "track.gpx").read_bytes()),
        (["export", "track.nvl", "--to", "csv", "-o", "-"], lambda f: (f / "track.csv").read_bytes()),
        (["import", "track.csv", "-o", "-"], lambda f: (f / "from-csv.nvl").read_bytes()),
        (["recover", "track.journal", "-o", "-"], lambda f: (f / "track.nvl").read_bytes()),
        (["export", "track.nvl", "--to", "csv", "-o", "/dev/stdout"], lambda f: (f / "track.csv").read_bytes()),
        (["import", "track.csv", "-o", "/dev/stdout"], lambda f: (f / "from-csv.nvl").read_bytes()),
    ],
    ids=["export gpx", "export csv", "import", "recover", "export to /dev/stdout", "import to /dev/stdout"],
)
def test_a_dash_or_dev_stdout_writes_to_standard_output(folder, arguments, expected):
    assert navolith("export", "track.nvl", "--to", "gpx", cwd=folder).returncode == 0
    assert navolith("export", "track.nvl", "--to", "csv", cwd=folder).returncode == 0
    assert navolith("import", "track.csv", "-o", "from-csv.nvl", cwd=folder).returncode == 0
    full_builder(NavFileBuilder().with_journal(folder / "track.journal"))
    before = sorted(p.name for p in folder.iterdir())
    done = run_bytes(*arguments, cwd=folder)
    assert done.returncode == 0, done.stderr
    assert done.stdout == expected(folder)
    assert sorted(p.name for p in folder.iterdir()) == before


def test_plot_to_standard_output(folder):
    pytest.importorskip("matplotlib")
    done = run_bytes("plot", "track.nvl", "-o", "-", cwd=folder)
    assert done.returncode == 0, done.stderr
    assert done.stdout.startswith(b"\x89PNG\r\n\x1a\n")
    svg = run_bytes("plot", "track.nvl", "-o", "-", "--format", "svg", cwd=folder)
    assert svg.stdout.startswith(b"<?xml") and b"<svg" in svg.stdout


@pytest.mark.parametrize("command", ["import", "recover"])
def test_an_existing_path_is_written_as_named(folder, command):
    """No ".nvl" is added to a file, a link or a device the user named."""
    full_builder(NavFileBuilder().with_journal(folder / "track.journal"))
    assert navolith("export", "track.nvl", "--to", "csv", cwd=folder).returncode == 0
    source = "track.csv" if command == "import" else "track.journal"
    (folder / "out").write_bytes(b"old")
    (folder / "sink").symlink_to("/dev/null")
    for target in ("out", "sink"):
        done = navolith(command, source, "-o", target, cwd=folder)
        assert done.returncode == 0, done.stderr
    assert NavFile.open(folder / "out").points.latitudes() == NavFile.open(folder / "track.nvl").points.latitudes()
    assert os.readlink(folder / "sink") == "/dev/null" and pathlib.Path("/dev/null").is_char_device()
    assert not (folder / "out.nvl").exists() and not (folder / "sink.nvl").exists()


@pytest.mark.parametrize("command", [[], ["info"], ["validate"], ["export"], ["import"], ["cut"], ["plot"]])
def test_help_everywhere(folder, command):
    done = navolith(*command, "--help", cwd=folder)
    assert done.returncode == 0 and done.stdout.startswith("usage: navolith")


@pytest.mark.parametrize("suffix, signature", [(".png", b"\x89PNG\r\n\x1a\n"), (".svg", b"<?xml")])
def test_plot_writes_an_image(folder, suffix, signature):
    pytest.importorskip("matplotlib")
    done = navolith("plot", "track.nvl", "-o", f"track{suffix}", cwd=folder)
    assert done.returncode == 0, done.stderr
    image = (folder / f"track{suffix}").read_bytes()
    assert image.startswith(signature)
    if suffix == ".png":
        from matplotlib.image import imread

        assert imread(folder / "track.png").shape[2] in (3, 4)
    else:
        assert b"<svg" in image and image.rstrip().endswith(b"</svg>")


def test_plot_without_matplotlib_names_the_extra(folder):
    blocker = folder / "blocker"
    blocker.mkdir()
    (blocker / "matplotlib.py").write_text("raise ImportError('not here')\n")
    env = {**os.environ, "PYTHONPATH": str(blocker)}
    done = navolith("plot", "track.nvl", "-o", "track.png", cwd=folder, env=env)
    assert done.returncode == 1
    assert "plotting needs matplotlib: install it with pip install 'navolith_sdk[plot]'" in done.stderr
    assert not (folder / "track.png").exists()


def test_info_takes_its_track_figures_from_the_core():
    from geographiclib.geodesic import Geodesic

    from navolith_sdk import NavFileBuilder, NavFix
    from navolith_sdk.cli import info

    t0 = dt.datetime(2024, 5, 1, 12, tzinfo=dt.UTC)
    builder = NavFileBuilder()
    # 10 s standing, then 10 s at ~11 m/s along the equator: no stop of 5 minutes.
    for i in range(21):
        lon = 0.0 if i <= 10 else (i - 10) * 1e-4
        builder.add(NavFix(0.0, lon, gps_time=t0 + dt.timedelta(seconds=i)))
    figures = info.summarize("drive.nvl", builder.finish())
    expected = Geodesic.WGS84.Inverse(0, 0, 0, 1e-3)["s12"]
    assert figures["distance_m"] == pytest.approx(expected, abs=1e-3)
    assert figures["moving_time_s"] == 10 and figures["stopped_time_s"] == 10
    assert figures["max_speed_mps"] == pytest.approx(expected / 10, abs=1e-4)
    assert figures["segments"] == 1 and figures["stops"] == 0
    assert figures["bounding_box"] == {"lat_min": 0.0, "lat_max": 0.0, "lon_min": 0.0, "lon_max": 1e-3}
    lines = info.table(figures).splitlines()[1:]
    rows = dict(re.split(r"\s{2,}", line.strip(), maxsplit=1) for line in lines)
    assert rows["moving time"] == "0:00:10" and rows["stopped time"] == "0:00:10" and rows["stops"] == "0"
    assert rows["distance"] == "0.111 km" and rows["max speed"] == "40.1 km/h"


def test_export_simplify_writes_the_kept_points(tmp_path):
    import numpy as np

    from navolith_sdk import NavFileBuilder, track

    t0_us = 1_714_564_800_000_000
    n = 2_000
    rng = np.random.default_rng(4)
    lat = 48.0 + np.cumsum(rng.normal(0, 2e-5, n))
    lon = 11.0 + np.cumsum(rng.normal(1e-4, 2e-5, n))
    builder = NavFileBuilder()
    builder.add_fixes({"gps_time": t0_us + np.arange(n) * 1_000_000, "lat": lat, "lon": lon})
    file = builder.finish()
    file.write_to_file(tmp_path / "long.nvl")
    done = navolith("export", "long.nvl", "--to", "csv", "--simplify", "5", "-o", "long.csv", cwd=tmp_path)
    assert done.returncode == 0, done.stderr
    rows = (tmp_path / "long.csv").read_text().splitlines()[1:]
    kept = track.simplify(file, 5.0)
    assert 2 < len(rows) == len(kept) < n
    refused = navolith("export", "long.nvl", "--to", "csv", "--simplify", "-1", cwd=tmp_path)
    assert refused.returncode == 1
    assert "tolerance_m must be finite and zero or positive" in refused.stderr


@pytest.mark.parametrize(
    ("content", "described"),
    [
        (b'<?xml version="1.0"?>\n<gpx version="1.1"></gpx>\n', "its first bytes look like GPX"),
        (b"\x0e\x10\x6c\x08\x00\x00\x00\x00.FIT" + bytes(20), "its first bytes look like FIT"),
        (b"$GPRMC,123519,A,4807.038,N,01131.000,E,022.4,084.4,230394,003.1,W*6A\r\n", "its first bytes look like NMEA"),
        (b"lat,lon,time\n51.5,-0.1,2024-05-01T12:00:00Z\n", "its first bytes look like CSV"),
        (b"\x00\x01\x02 binary", "its first bytes are of no kind navolith reads"),
        (b"", "it is empty"),
    ],
)
def test_commands_say_a_file_is_not_an_nvl_file_before_the_readers_text(tmp_path, content, described):
    (tmp_path / "other").write_bytes(content)
    lead = f"other: not an .nvl file ({described}): "
    validated = navolith("validate", "other", cwd=tmp_path)
    assert validated.returncode == 1 and validated.stdout.startswith(lead), validated.stdout
    info = navolith("info", "other", cwd=tmp_path)
    assert info.returncode == 1 and lead in info.stderr, info.stderr


def picture_files(folder: pathlib.Path) -> list[pathlib.Path]:
    """The full recording; a zigzag with stored segments, some of whose fixes have only a
    host time; and one with no fixes."""
    from navolith_sdk import Channel, NavFix

    full_builder().finish().write_to_file(folder / "full.nvl")
    zigzag = NavFileBuilder()
    t0 = dt.datetime(2024, 5, 1, tzinfo=dt.UTC)
    for i in range(600):
        when = t0 + dt.timedelta(seconds=i)
        times = {"sys_time": when} if i % 7 == 3 else {"gps_time": when}
        zigzag.add(NavFix(48 + i * 1e-4, 11 + (i % 20) * 3e-5 * (1 if i % 40 < 20 else -1), speed_mps=i % 9, **times))
    zigzag.add(Channel("track_segments", [t0, t0 + dt.timedelta(seconds=250)], [0.0, 1.0]))
    zigzag.finish().write_to_file(folder / "zigzag.nvl")
    NavFileBuilder().finish().write_to_file(folder / "empty.nvl")
    return [folder / "full.nvl", folder / "zigzag.nvl", folder / "empty.nvl"]


@pytest.mark.parametrize("colour", ["speed", "hdop", "cn0", "satellites"])
def test_plot_reads_only_what_it_draws_and_draws_what_a_whole_read_gives(tmp_path, colour):
    import numpy as np

    from navolith_sdk.cli import plot

    for path in picture_files(tmp_path):
        whole = plot.TrackPicture.of(NavFile.open(path), str(path), colour)
        part = plot.TrackPicture.of(plot.read_for_picture(str(path), colour), str(path), colour)
        for name in ("lat", "lon", "values"):
            np.testing.assert_array_equal(getattr(part, name), getattr(whole, name), err_msg=f"{path.name} {name}")
        assert (part.title, part.label, part.markers, part.event_markers) == (
            whole.title,
            whole.label,
            whole.markers,
            whole.event_markers,
        )


def test_a_read_of_chosen_datasets_decodes_those_alone(tmp_path):
    import numpy as np

    full_builder().finish().write_to_file(tmp_path / "full.nvl")
    whole = NavFile.open(tmp_path / "full.nvl").points.columns()
    part = NavFile._open_datasets(tmp_path / "full.nvl", ["nav_points/lat", "nav_points/speed_mps"]).points.columns()
    for name, values in whole.items():
        expected = values if name in ("lat", "speed_mps") else np.zeros_like(values)
        np.testing.assert_array_equal(np.asarray(part[name]), np.asarray(expected), err_msg=name)
    with pytest.raises(TypeError):
        NavFile._open_datasets(tmp_path / "full.nvl", "nav_points/lat")
    with pytest.raises(TypeError):
        NavFile._open_datasets(tmp_path / "full.nvl", ["nav_points/lat", 3])
    with pytest.raises(OSError):
        NavFile._open_datasets(tmp_path / "missing.nvl", [])
