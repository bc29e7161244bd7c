"""The files of a command: opening `.nvl` files and writing outputs, with the path in every
error, and `-` for standard output."""

from __future__ import annotations

import argparse
import contextlib
import datetime
import os
import re
import sys
from collections.abc import Iterator, Sequence
from typing import BinaryIO

from .._navolith_sdk import NavFile
from ..convert.errors import ConversionError
from ..convert.output import written_atomically

#: The output name that means standard output.
STDOUT = "-"
#: What a file that needs more memory than there is gets instead of the reader's message.
OUT_OF_MEMORY = "out of memory"

HDF5_SIGNATURE = b"\x89HDF\r\n\x1a\n"
NMEA_SENTENCE = re.compile(rb"[$!][A-Z]{4,6},")


class FileProblem(ValueError):
    """A file a command could not read or write: "{path}: {the message}"."""


def error_text(error: BaseException) -> str:
    """The error's text; a MemoryError raised without one says what it is."""
    if isinstance(error, MemoryError) and not str(error):
        return OUT_OF_MEMORY
    return str(error)


@contextlib.contextmanager
def naming(path: str, kinds: tuple[type[Exception], ...] = (OSError, ValueError, MemoryError)) -> Iterator[None]:
    """Errors of `kinds` raised in the block that do not name their file yet become a
    `FileProblem` naming `path`; one that needed more memory than there is says so."""
    try:
        yield
    except (FileProblem, ConversionError):
        raise
    except kinds as error:
        if isinstance(error, OSError) and error.filename is not None:
            raise
        raise FileProblem(f"{path}: {error_text(error)}") from None


def first_bytes_kind(head: bytes) -> str:
    """What a file that is not HDF5 looks like by its first bytes: GPX, FIT, NMEA, CSV or
    unknown."""
    if len(head) >= 12 and head[8:12] == b".FIT":
        return "FIT"
    text = head.removeprefix(b"\xef\xbb\xbf").lstrip()
    if text.startswith(b"<") and b"<gpx" in head:
        return "GPX"
    if NMEA_SENTENCE.match(text):
        return "NMEA"
    first_line = text.split(b"\n", 1)[0]
    if b"," in first_line and all(32 <= b < 127 or b in b"\t\r" for b in first_line):
        return "CSV"
    return "unknown"


def failure_text(path: str, error: OSError | ValueError | MemoryError) -> str:
    """The reader's error, led by "not an .nvl file" and the kind of file it is instead when
    the file is readable but not HDF5 at all."""
    if not isinstance(error, ValueError):
        return f"{path}: {error_text(error)}"
    try:
        with open(path, "rb") as file:
            head = file.read(512)
    except OSError:
        return f"{path}: {error}"
    if head.startswith(HDF5_SIGNATURE):
        return f"{path}: {error}"
    kind = first_bytes_kind(head) if head else "empty"
    described = "it is empty" if kind == "empty" else f"its first bytes look like {kind}"
    if kind == "unknown":
        described = "its first bytes are of no kind navolith reads"
    return f"{path}: not an .nvl file ({described}): {error}"


def open_nav_file(path: str, start: datetime.datetime | None = None, end: datetime.datetime | None = None) -> NavFile:
    """The file, or its time window [start, end) when either bound is given."""
    try:
        if start is None and end is None:
            return NavFile.open(path)
        return NavFile.open_window(path, start, end)
    except (OSError, ValueError, MemoryError) as error:
        raise FileProblem(failure_text(path, error)) from None


def open_nav_file_datasets(path: str, datasets: Sequence[str]) -> NavFile:
    """The file with only `datasets` (paths of datasets or of groups) decoded: every
    other column holds zeros. For a command that looks at a few columns of a large file."""
    try:
        return NavFile._open_datasets(path, list(datasets))
    except (OSError, ValueError, MemoryError) as error:
        raise FileProblem(failure_text(path, error)) from None


@contextlib.contextmanager
def binary_output(target: str) -> Iterator[BinaryIO]:
    """Standard output for `-`, else the file put in place as `write_to_file` does."""
    if target == STDOUT:
        yield sys.stdout.buffer
        sys.stdout.buffer.flush()
        return
    with naming(target), written_atomically(target) as stream:
        yield stream


def write_nav_output(file: NavFile, target: str) -> None:
    """Writes `file` to `target`: `-` is standard output; an existing path that is not a
    directory (a file, a link, a device) is written as named; any other path goes to
    `write_to_file`, which adds ".nvl" to a name without an extension."""
    if target == STDOUT or (os.path.lexists(target) and not os.path.isdir(target)):
        with binary_output(target) as stream:
            stream.write(file.to_bytes())
        return
    with naming(target):
        file.write_to_file(target)


def time_argument(text: str) -> datetime.datetime:
    """An ISO 8601 time with a UTC offset ("2025-06-01T06:00:00Z"), for a command line."""
    try:
        value = datetime.datetime.fromisoformat(text)
    except ValueError:
        raise argparse.ArgumentTypeError(f"not an ISO 8601 time: {text!r}") from None
    if value.tzinfo is None:
        raise argparse.ArgumentTypeError(f"the time {text!r} needs a UTC offset, as 2025-06-01T06:00:00Z")
    return value
