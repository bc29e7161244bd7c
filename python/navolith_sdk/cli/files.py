"""Opening `.nvl` files for a command, with the path in every error."""

from __future__ import annotations

from .._navolith_sdk import NavFile


class FileProblem(ValueError):
    """A file a command could not read: "{path}: {the reader's message}"."""


def open_nav_file(path: str) -> NavFile:
    try:
        return NavFile.open(path)
    except (OSError, ValueError) as error:
        raise FileProblem(f"{path}: {error}") from None
