"""The files of a command: opening `.nvl` files and writing outputs, with the path in every
error, and `-` for standard output."""

from __future__ import annotations

import contextlib
import os
import sys
from collections.abc import Iterator
from typing import BinaryIO

from .._navolith_sdk import NavFile
from ..convert.errors import ConversionError
from ..convert.output import written_atomically

#: The output name that means standard output.
STDOUT = "-"
#: What a file that needs more memory than there is gets instead of the reader's message.
OUT_OF_MEMORY = "out of memory"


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


def open_nav_file(path: str) -> NavFile:
    with naming(path):
        return NavFile.open(path)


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
