"""write_to_file replaces a file all or nothing: a failed write leaves the old file as it was."""

from __future__ import annotations

import os
import pathlib
import stat
import subprocess
import sys
import textwrap
from random import Random

import pytest

from navolith_sdk import NavFile, NavFileBuilder, NavFix
from recording import at
from test_writers import make_device


def recording(fixes: int) -> NavFile:
    """Fixes with scattered values, which DEFLATE cannot shrink much."""
    random = Random(fixes)
    builder = NavFileBuilder()
    for i in range(fixes):
        lat, lon = random.uniform(-90, 90), random.uniform(-180, 180)
        builder.add(NavFix(lat, lon, gps_time=at(i), speed_mps=random.random()))
    return builder.finish()


SMALL = recording(10)
LARGE = recording(20_000)  # about 500 KB of image, past the small file system


@pytest.fixture
def small_file_system(tmp_path):
    """A tmpfs of 256 KiB, where this process may mount one."""
    mount_point = tmp_path / "small"
    mount_point.mkdir()
    mounted = subprocess.run(
        ["mount", "-t", "tmpfs", "-o", "size=256k", "tmpfs", str(mount_point)], capture_output=True
    )
    if mounted.returncode != 0:
        pytest.skip("cannot mount a tmpfs here; the file size limit case covers the same path")
    try:
        yield mount_point
    finally:
        subprocess.run(["umount", str(mount_point)], check=True)


def test_full_file_system_keeps_the_old_file(small_file_system):
    target = small_file_system / "track.nvl"
    SMALL.write_to_file(target)
    old = target.read_bytes()
    with pytest.raises(OSError, match=r"^I/O error: No space left on device \(os error 28\)$"):
        LARGE.write_to_file(target)
    assert target.read_bytes() == old
    assert os.listdir(small_file_system) == ["track.nvl"]


def test_full_file_system_leaves_no_new_file(small_file_system):
    with pytest.raises(OSError, match=r"No space left on device"):
        LARGE.write_to_file(small_file_system / "fresh")
    assert os.listdir(small_file_system) == []


def test_file_size_limit_keeps_the_old_file(tmp_path):
    """The same failure anywhere: a child whose files may not grow past 64 KiB."""
    target = tmp_path / "track.nvl"
    SMALL.write_to_file(target)
    old = target.read_bytes()
    child = textwrap.dedent(
        f"""
        import resource, signal, sys
        sys.path.insert(0, {str(pathlib.Path(__file__).parent)!r})
        from test_failed_writes import LARGE
        signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
        resource.setrlimit(resource.RLIMIT_FSIZE, (65536, 65536))
        try:
            LARGE.write_to_file({str(target)!r})
        except OSError as error:
            print(error)
        """
    )
    done = subprocess.run([sys.executable, "-c", child], capture_output=True, text=True, check=True)
    assert done.stdout == "I/O error: File too large (os error 27)\n"
    assert target.read_bytes() == old
    assert os.listdir(tmp_path) == ["track.nvl"]


def test_replacing_keeps_permission_bits(tmp_path):
    target = tmp_path / "track.nvl"
    SMALL.write_to_file(target)
    os.chmod(target, 0o640)
    LARGE.write_to_file(target)
    assert stat.S_IMODE(os.stat(target).st_mode) == 0o640
    assert NavFile.open(target).points.latitudes() == LARGE.points.latitudes()
    assert os.listdir(tmp_path) == ["track.nvl"]


def test_a_new_file_gets_the_creation_mask(tmp_path):
    mask = os.umask(0o027)
    try:
        SMALL.write_to_file(tmp_path / "new")
    finally:
        os.umask(mask)
    assert stat.S_IMODE(os.stat(tmp_path / "new.nvl").st_mode) == 0o640


@pytest.mark.parametrize("link_text", ["data/track.nvl", "ABSOLUTE", "hop.nvl"])
def test_a_symbolic_link_is_written_through(tmp_path, link_text):
    (tmp_path / "data").mkdir()
    real = tmp_path / "data" / "track.nvl"
    SMALL.write_to_file(real)
    os.symlink("data/track.nvl", tmp_path / "hop.nvl")
    link = tmp_path / "latest.nvl"
    os.symlink(str(real) if link_text == "ABSOLUTE" else link_text, link)
    LARGE.write_to_file(link)
    assert link.is_symlink() and os.readlink(link) == (str(real) if link_text == "ABSOLUTE" else link_text)
    assert real.read_bytes() == LARGE.to_bytes()
    assert sorted(os.listdir(tmp_path / "data")) == ["track.nvl"]


def test_a_dangling_link_creates_its_target(tmp_path):
    os.symlink("made.nvl", tmp_path / "link.nvl")
    SMALL.write_to_file(tmp_path / "link.nvl")
    assert (tmp_path / "link.nvl").is_symlink()
    assert (tmp_path / "made.nvl").read_bytes() == SMALL.to_bytes()


def test_a_device_is_written_in_place(tmp_path):
    """A link to a character device writes to the device; the device is not replaced."""
    device = tmp_path / "sink.dev"
    make_device(device)
    os.symlink(device, tmp_path / "out.nvl")
    SMALL.write_to_file(tmp_path / "out.nvl")
    assert stat.S_ISCHR(os.lstat(device).st_mode)
    assert sorted(os.listdir(tmp_path)) == ["out.nvl", "sink.dev"]


@pytest.mark.parametrize(
    "make, message",
    [
        (lambda p: p.mkdir(), r"^I/O error: Is a directory \(os error 21\)$"),
        (lambda p: os.symlink(p.name, p), r"^I/O error: Too many levels of symbolic links \(os error 40\)$"),
    ],
)
def test_refusals_touch_nothing(tmp_path, make, message):
    target = tmp_path / "track.nvl"
    make(target)
    before = sorted(os.listdir(tmp_path))
    with pytest.raises(OSError, match=message):
        SMALL.write_to_file(target)
    assert sorted(os.listdir(tmp_path)) == before
