"""Opening `.nvl` files for a command, with the path in every error."""

from __future__ import annotations

import re

from .._navolith_sdk import NavFile

HDF5_SIGNATURE = b"\x89HDF\r\n\x1a\n"
NMEA_SENTENCE = re.compile(rb"[$!][A-Z]{4,6},")


class FileProblem(ValueError):
    """A file a command could not read: "{path}: {the reader's message}"."""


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


def failure_text(path: str, error: OSError | ValueError) -> str:
    """The reader's error, led by "not an .nvl file" and the kind of file it is instead when
    the file is readable but not HDF5 at all."""
    if isinstance(error, OSError):
        return f"{path}: {error}"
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


def open_nav_file(path: str) -> NavFile:
    try:
        return NavFile.open(path)
    except (OSError, ValueError) as error:
        raise FileProblem(failure_text(path, error)) from None
