"""Every writer of the package puts its output in place by the rule `write_to_file` follows:
through a symbolic link to its target, in place into a device or a pipe, refusing what
cannot be written, keeping the mode, never touching the umask, naming the target in errors.

Each writer meets each kind of target, and what it leaves behind is compared with what
`write_to_file` leaves behind for the same kind.
"""

from __future__ import annotations

import os
import pathlib
import stat
import subprocess
from collections.abc import Callable

import pytest
from navolith_sdk import NavFile
from navolith_sdk.cli import main
from navolith_sdk.cli.files import FileProblem, write_nav_output
from navolith_sdk.convert import export_csv, export_geojson, export_gpx
from recording import full_builder

FILE = full_builder().finish()


def cli(*arguments: str) -> None:
    """The command, failing as the Python writers fail (its message is on stderr)."""
    if main(list(arguments)) != 0:
        raise OSError("the command failed")


def nav_output(target: str) -> None:
    """How `import` and `recover` write their file (the command's FileProblem as OSError)."""
    try:
        write_nav_output(FILE, target)
    except FileProblem as problem:
        raise OSError(str(problem)) from None


def writers(source: pathlib.Path) -> dict[str, Callable[[str], None]]:
    table: dict[str, Callable[[str], None]] = {
        "export_gpx": lambda target: export_gpx(FILE, target),
        "export_geojson": lambda target: export_geojson(FILE, target),
        "export_csv": lambda target: export_csv(FILE, target),
        "navolith export": lambda target: cli("export", str(source / "track.nvl"), "--to", "gpx", "-o", target),
        "navolith import": lambda target: cli("import", str(source / "track.csv"), "-o", target),
        "navolith recover, import (nvl output)": lambda target: nav_output(target),
    }
    try:
        import matplotlib  # noqa: F401
    except ImportError:
        pass
    else:
        table["navolith plot"] = lambda target: cli("plot", str(source / "track.nvl"), "-o", target, "--format", "svg")
    return table


WRITERS = list(writers(pathlib.Path()))


def make_device(path: pathlib.Path) -> None:
    try:
        os.mknod(path, stat.S_IFCHR | 0o666, os.makedev(1, 3))  # the null device
        with open(path, "wb"):
            pass
    except OSError:
        pytest.skip("cannot make or open a device node here")


def read_only(path: pathlib.Path) -> None:
    path.write_bytes(b"old")
    path.chmod(0o444)


# Each makes the kind of target at `out.dat` (in the folder `path` is in).
TARGETS: dict[str, Callable[[pathlib.Path], None]] = {
    "nothing": lambda path: None,
    "a file of mode 0640": lambda path: (path.write_bytes(b"old"), path.chmod(0o640)),
    "a read-only file": read_only,
    "a link to a file": lambda path: ((path.parent / "real.dat").write_bytes(b"old"), path.symlink_to("real.dat")),
    "a link to nothing": lambda path: path.symlink_to("made.dat"),
    "a link to itself": lambda path: path.symlink_to(path.name),
    "a directory": lambda path: path.mkdir(),
    "a link to a device": lambda path: (make_device(path.parent / "sink"), path.symlink_to("sink")),
    "a pipe": lambda path: os.mkfifo(path),
}


def left_behind(folder: pathlib.Path, write: Callable[[str], None]) -> dict:
    """Runs `write` on folder/out.dat and describes the folder after it."""
    target = folder / "out.dat"
    reader = None
    if os.path.lexists(target) and stat.S_ISFIFO(os.lstat(target).st_mode):
        # Another process reads the pipe: the core writes holding the interpreter lock.
        with open(folder.parent / f"{folder.name}.received", "wb") as received_file:
            reader = subprocess.Popen(["cat", str(target)], stdout=received_file)
    try:
        write(str(target))
        outcome = "written"
    except OSError:
        outcome = "refused"
    received = b""
    if reader is not None:
        if outcome == "refused":
            with open(target, "wb"):  # let the reader go
                pass
        reader.wait(10)
        received = (folder.parent / f"{folder.name}.received").read_bytes()
    entries = {}
    for entry in sorted(folder.iterdir()):
        info = os.lstat(entry)
        kind = stat.S_IFMT(info.st_mode)
        entries[entry.name] = (kind, os.readlink(entry) if stat.S_ISLNK(info.st_mode) else stat.S_IMODE(info.st_mode))
        if stat.S_ISREG(info.st_mode):
            entries[entry.name] += (entry.read_bytes() == b"old",)
    return {"outcome": outcome, "entries": entries, "pipe received": bool(received)}


@pytest.fixture
def sources(tmp_path) -> pathlib.Path:
    folder = tmp_path / "sources"
    folder.mkdir()
    FILE.write_to_file(folder / "track.nvl")
    export_csv(FILE, folder / "track.csv")
    return folder


@pytest.mark.parametrize("kind", TARGETS)
@pytest.mark.parametrize("writer", WRITERS)
def test_every_writer_follows_the_rule_of_write_to_file(tmp_path, sources, writer, kind):
    mask = os.umask(0o027)
    try:
        reference, tried = tmp_path / "reference", tmp_path / "tried"
        for folder in (reference, tried):
            folder.mkdir()
            TARGETS[kind](folder / "out.dat")
        expected = left_behind(reference, FILE.write_to_file)
        assert left_behind(tried, writers(sources)[writer]) == expected
    finally:
        os.umask(mask)


def test_no_writer_changes_the_umask(tmp_path, monkeypatch):
    def forbidden(mask: int) -> int:
        raise AssertionError("the umask belongs to the whole process")

    mask = os.umask(0o077)
    try:
        monkeypatch.setattr(os, "umask", forbidden)
        export_gpx(FILE, tmp_path / "new.gpx")
        monkeypatch.undo()
    finally:
        os.umask(mask)
    assert stat.S_IMODE(os.stat(tmp_path / "new.gpx").st_mode) == 0o600


def test_errors_name_the_target_not_a_temporary_file(tmp_path, capsys):
    target = tmp_path / "nowhere" / "track.gpx"
    with pytest.raises(FileNotFoundError) as error:
        export_gpx(FILE, target)
    assert error.value.filename == str(target)
    FILE.write_to_file(tmp_path / "track.nvl")
    assert main(["export", str(tmp_path / "track.nvl"), "--to", "gpx", "-o", str(target)]) == 1
    assert capsys.readouterr().err == f"navolith: error: {target}: No such file or directory\n"
    assert NavFile.open(tmp_path / "track.nvl").points.latitudes() == FILE.points.latitudes()
