"""NavFileBuilder.with_journal and NavFileBuilder.recover: what a journal records, what
recovery gives back after a torn tail or a killed recorder, and the errors."""

from __future__ import annotations

import datetime as dt
import logging
import os
import random
import re
import shutil
import subprocess
import sys

import pytest

from journal_crash import crash_round
from navolith_sdk import Annotation, NavFileBuilder, NavFix
from recording import at, full_builder

JOURNAL_LOGGER = "navolith_sdk.journal"


def fix(i: int) -> NavFix:
    return NavFix(51.5 + i * 1e-5, -0.1, gps_time=at(i), speed_mps=1.25)


def notes(error: pytest.ExceptionInfo) -> list[str]:
    return getattr(error.value, "__notes__", [])


@pytest.mark.parametrize(
    "start",
    [
        pytest.param(lambda p: NavFileBuilder().with_journal(p), id="journal first"),
        pytest.param(
            lambda p: NavFileBuilder().with_title("early").with_lenient_errors().with_journal(p),
            id="options before the journal",
        ),
    ],
)
def test_recovered_builder_finishes_into_the_same_file(tmp_path, start):
    path = tmp_path / "rec.journal"
    original = full_builder(start(path))
    recovered = NavFileBuilder.recover(path)
    assert recovered.finish().to_bytes() == original.finish().to_bytes()


def test_recovered_builder_takes_more_items_but_no_options(tmp_path):
    path = tmp_path / "rec.journal"
    NavFileBuilder().with_title("t").with_journal(str(path)).add(fix(0))
    recovered = NavFileBuilder.recover(path)
    assert recovered.add(fix(1)) is recovered
    with pytest.raises(RuntimeError, match="^with_notes\\(\\) must be called before adding data$"):
        recovered.with_notes("n")
    nav_file = recovered.finish()
    assert (len(nav_file.points), nav_file.meta.title) == (2, "t")


def test_recovery_reports_its_count_and_the_cut_on_the_journal_logger(tmp_path, caplog):
    caplog.set_level(logging.INFO, logger=JOURNAL_LOGGER)
    path = tmp_path / "rec.journal"
    builder = NavFileBuilder().with_journal(path)
    for i in range(3):
        builder.add(fix(i))
    size = path.stat().st_size
    NavFileBuilder.recover(path)
    [clean] = [r for r in caplog.records if r.name == JOURNAL_LOGGER]
    assert (clean.levelname, clean.getMessage()) == ("INFO", f'recovered 3 item(s) from the journal "{path}"')

    caplog.clear()
    with open(path, "r+b") as f:
        f.truncate(size - 1)
    assert len(NavFileBuilder.recover(path).finish().points) == 2
    [cut] = [r for r in caplog.records if r.name == JOURNAL_LOGGER]
    assert cut.levelname == "WARNING"
    match = re.fullmatch(
        rf'recovered 2 item\(s\) from the journal "{re.escape(str(path))}"; '
        r"cut (\d+) byte\(s\) at offset (\d+): the journal ends inside a record",
        cut.getMessage(),
    )
    assert match and int(match[1]) + int(match[2]) == size - 1


def test_records_reach_the_file_as_the_policy_says(tmp_path):
    path = tmp_path / "rec.journal"
    builder = NavFileBuilder().with_journal(path, flush_every=None)
    started = path.stat().st_size
    builder.add(fix(0)).add(fix(1))
    assert path.stat().st_size == started
    del builder  # a builder dropped without finish() hands its records over
    assert len(NavFileBuilder.recover(path).finish().points) == 2

    every_two = NavFileBuilder().with_journal(tmp_path / "two", flush_every=2, sync_interval=dt.timedelta(0))
    every_two.add(fix(0))  # a due sync hands the records over too
    assert len(NavFileBuilder.recover(tmp_path / "two").finish().points) == 1


def test_finish_closes_the_journal(tmp_path):
    path = tmp_path / "rec.journal"
    builder = NavFileBuilder().with_journal(path, flush_every=1000)
    builder.add(fix(0)).add(Annotation(at(0), label="start"))
    builder.finish()
    nav_file = NavFileBuilder.recover(path).finish()
    assert (len(nav_file.points), len(nav_file.markers)) == (1, 1)
    path.unlink()


def test_journal_refusals(tmp_path):
    existing = tmp_path / "existing"
    existing.write_bytes(b"a journal left by a crash")
    with pytest.raises(OSError) as error:
        NavFileBuilder().with_journal(existing)
    assert type(error.value) is OSError
    assert str(error.value) == f'I/O error: File exists (os error 17): "{existing}"'
    assert existing.read_bytes() == b"a journal left by a crash"

    with pytest.raises(ValueError, match="^not a navolith journal: it does not start with the journal signature$"):
        NavFileBuilder.recover(existing)
    with pytest.raises(OSError) as error:
        NavFileBuilder.recover(tmp_path / "missing")
    assert str(error.value) == f'I/O error: No such file or directory (os error 2): "{tmp_path / "missing"}"'
    (tmp_path / "short").write_bytes(b"")
    with pytest.raises(ValueError, match="^not a navolith journal: 0 bytes, shorter than its 16-byte header$"):
        NavFileBuilder.recover(tmp_path / "short")


@pytest.mark.parametrize(
    ("arguments", "exception", "text", "note"),
    [
        ({"flush_every": 0}, ValueError, "flush_every must be 1 or more, or None", None),
        ({"sync_every": 0}, ValueError, "sync_every must be 1 or more, or None", None),
        ({"flush_every": -1}, OverflowError, None, "flush_every"),
        ({"flush_every": 1.5}, TypeError, None, "flush_every"),
        ({"flush_interval": dt.timedelta(microseconds=-1)}, ValueError, "flush_interval must be zero or longer", None),
        ({"sync_interval": 1.0}, TypeError, "'float' object is not an instance of 'timedelta'", "sync_interval"),
    ],
)
def test_journal_options_are_checked_before_anything_is_created(tmp_path, arguments, exception, text, note):
    path = tmp_path / "rec.journal"
    with pytest.raises(exception) as error:
        NavFileBuilder().with_journal(path, **arguments)
    if text is not None:
        assert str(error.value) == text
    assert notes(error) == ([f"while processing '{note}'"] if note else [])
    assert not path.exists()


def test_with_journal_follows_the_option_rules(tmp_path):
    with pytest.raises(RuntimeError, match="^with_journal\\(\\) must be called before adding data$"):
        NavFileBuilder().add(fix(0)).with_journal(tmp_path / "a")
    builder = NavFileBuilder().with_journal(tmp_path / "b")
    with pytest.raises(RuntimeError, match="^with_journal\\(\\) was already called on this builder$"):
        builder.with_journal(tmp_path / "c")
    builder.finish()
    with pytest.raises(RuntimeError, match="^builder already consumed by finish\\(\\)$"):
        builder.with_journal(tmp_path / "d")
    with pytest.raises(TypeError) as error:
        NavFileBuilder().with_journal(3)
    assert notes(error) == ["while processing 'path'"]
    assert sorted(p.name for p in tmp_path.iterdir()) == ["b"]


def test_killed_recorder_loses_nothing_that_was_flushed(tmp_path):
    """A few SIGKILLs at random moments (bench/journal_bench.py runs 200)."""
    rng = random.Random(21)
    for _ in range(4):
        returned, recovered = crash_round(tmp_path, rng, longest_run=0.15)
        assert recovered >= returned > 0



# Writes past 300 bytes fail with EFBIG, as a full disk would fail them. The limit is set
# in a child process, whose output goes to a pipe that the limit does not touch.
FAILING_DISK = """
import datetime as dt, logging, resource, signal, sys
from navolith_sdk import NavFileBuilder, NavFix

t0 = dt.datetime(2024, 5, 1, tzinfo=dt.timezone.utc)
signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
resource.setrlimit(resource.RLIMIT_FSIZE, (300, resource.getrlimit(resource.RLIMIT_FSIZE)[1]))
logging.basicConfig(stream=sys.stdout, format="%(name)s: %(message)s")
builder = NavFileBuilder().with_journal(sys.argv[1])
added = 0
try:
    for i in range(1000):
        builder.add(NavFix(51.5 + i * 1e-5, -0.1, gps_time=t0 + dt.timedelta(seconds=i)))
        added += 1
except OSError as error:
    print("add:", error)
try:
    builder.add(NavFix(0.0, 0.0, gps_time=t0))
except OSError as error:
    print("later add:", error)
print("added:", added)
print("finished:", len(builder.finish().points))
"""


def test_a_failed_journal_write_refuses_the_item_and_every_later_one(tmp_path):
    path = tmp_path / "rec.journal"
    child = subprocess.run([sys.executable, "-c", FAILING_DISK, str(path)], capture_output=True, text=True)
    assert child.returncode == 0, child.stderr
    lines = child.stdout.splitlines()
    added = int(lines[2].removeprefix("added: "))
    assert added > 0
    too_large = f'I/O error: File too large (os error 27): "{path}"'
    assert lines == [
        f"add: {too_large}",
        f"later add: {too_large}",
        f"added: {added}",
        f"navolith_sdk.journal: the journal could not be closed after finish(): {too_large}",
        f"finished: {added}",  # the refused items are not in the builder
    ]
    assert len(NavFileBuilder.recover(path).finish().points) == added


# The same limit around two calls: with_journal on a disk with room for no journal, and
# add_fixes on one that fills part way through the rows.
FILLING_DISK = """
import datetime as dt, os, resource, signal, sys
import numpy as np
from navolith_sdk import NavFileBuilder, NavFix

signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
def limit(size):
    resource.setrlimit(resource.RLIMIT_FSIZE, (size, resource.getrlimit(resource.RLIMIT_FSIZE)[1]))
journal, other, flush_every = sys.argv[1], sys.argv[2], int(sys.argv[3])
limit(8)
try:
    NavFileBuilder().with_journal(other)
except OSError as error:
    print("with_journal:", error)
print("left behind:", os.path.exists(other))
limit(resource.RLIM_INFINITY)
t0 = int(dt.datetime(2024, 5, 1, tzinfo=dt.timezone.utc).timestamp() * 1e6)
builder = NavFileBuilder().with_journal(journal, flush_every=flush_every)
builder.add(NavFix(51.5, -0.1, gps_time=dt.datetime(2024, 4, 30, tzinfo=dt.timezone.utc)))
limit(os.path.getsize(journal) + 3000)
rows = np.arange(5000)
try:
    builder.add_fixes({"lat": 51.5 + rows * 1e-5, "lon": -0.1 + rows * 1e-5, "gps_time": t0 + rows * 1000000})
except OSError as error:
    print("add_fixes:", type(error).__name__)
print("in the builder:", len(builder.finish().points))
"""


@pytest.mark.parametrize("flush_every", [1, 64])
def test_a_full_disk_leaves_no_journal_and_add_fixes_adds_every_row_or_none(tmp_path, flush_every):
    journal, other = tmp_path / "rec.journal", tmp_path / "other.journal"
    child = subprocess.run([sys.executable, "-c", FILLING_DISK, str(journal), str(other), str(flush_every)],
                           capture_output=True, text=True)
    assert child.returncode == 0, child.stderr
    assert child.stdout.splitlines() == [
        f'with_journal: I/O error: File too large (os error 27): "{other}"',
        "left behind: False",
        "add_fixes: OSError",
        "in the builder: 1",
    ]
    assert len(NavFileBuilder.recover(journal).finish().points) == 1


def test_a_resumed_recording_keeps_appending_to_the_same_journal(tmp_path, caplog):
    path = tmp_path / "rec.journal"
    NavFileBuilder().with_title("t").with_journal(path).add(fix(0)).add(fix(1))
    path.write_bytes(path.read_bytes()[:-2])  # killed while writing the second fix
    resumed = NavFileBuilder.recover(path, resume=True, flush_every=None)
    resumed.add(fix(2)).add(Annotation(at(2), label="after the crash"))
    del resumed  # dropped unfinished: the journal holds every record it took
    caplog.clear()
    with caplog.at_level(logging.INFO, logger=JOURNAL_LOGGER):
        nav_file = NavFileBuilder.recover(path).finish()
    assert caplog.messages == [f'recovered 3 item(s) from the journal "{path}"']
    assert [p.gps_time for p in nav_file.points] == [at(0), at(2)]
    assert (nav_file.meta.title, nav_file.markers[0].label) == ("t", "after the crash")
    with pytest.raises(TypeError) as error:
        NavFileBuilder.recover(path, True)
    assert "positional" in str(error.value)


NAVOLITH = shutil.which("navolith", path=os.path.dirname(sys.executable))


def test_navolith_recover_writes_the_file_and_prints_the_count(tmp_path):
    assert NAVOLITH is not None, "the navolith entry point is not installed beside this interpreter"
    original = full_builder(NavFileBuilder().with_journal(tmp_path / "rec.journal"))
    done = subprocess.run([NAVOLITH, "recover", "rec.journal", "-o", "rec.nvl"], cwd=tmp_path,
                          capture_output=True, text=True)
    assert (done.returncode, done.stdout) == (0, "")
    # The count, then what finish() reports (full_builder has a satellite with the SNR sentinel).
    assert done.stderr.splitlines()[0] == 'navolith: recovered 14 item(s) from the journal "rec.journal"'
    assert (tmp_path / "rec.nvl").read_bytes() == original.finish().to_bytes()

    (tmp_path / "other").write_bytes(b"not a journal at all")
    refused = subprocess.run([NAVOLITH, "recover", "other", "-o", "other.nvl"], cwd=tmp_path,
                             capture_output=True, text=True)
    assert refused.returncode == 1
    assert refused.stderr == "navolith: error: not a navolith journal: it does not start with the journal signature\n"
    assert not (tmp_path / "other.nvl").exists()
    missing = subprocess.run([NAVOLITH, "recover", "missing.journal", "-o", "missing.nvl"], cwd=tmp_path,
                             capture_output=True, text=True)
    assert (missing.returncode, missing.stderr) == (
        1, 'navolith: error: I/O error: No such file or directory (os error 2): "missing.journal"\n'
    )
