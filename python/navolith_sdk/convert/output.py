"""Outputs written beside their target and renamed over it at the end."""

from __future__ import annotations

import contextlib
import os
import tempfile
from collections.abc import Iterator
from typing import IO


@contextlib.contextmanager
def replaced_atomically(target: str | os.PathLike[str], *, newline: str | None = None) -> Iterator[IO[str]]:
    """A text stream whose content replaces `target` when the block ends without error.

    The text goes to a temporary file in the target's directory, which is synced and
    renamed over the target; on any error it is removed and the target stays as it was.
    """
    target = os.fspath(target)
    directory = os.path.dirname(target) or "."
    fd, temporary = tempfile.mkstemp(prefix="." + os.path.basename(target)[:200] + ".", suffix=".tmp", dir=directory)
    try:
        with open(fd, "w", encoding="utf-8", newline=newline) as stream:
            yield stream
            stream.flush()
            os.fsync(stream.fileno())
        _keep_mode(target, temporary)
        os.replace(temporary, target)
    except BaseException:
        with contextlib.suppress(FileNotFoundError):
            os.unlink(temporary)
        raise


def _keep_mode(target: str, temporary: str) -> None:
    """An existing target keeps its permission bits; a new one gets 0666 less the umask."""
    try:
        mode = os.stat(target).st_mode & 0o7777
    except FileNotFoundError:
        umask = os.umask(0)
        os.umask(umask)
        mode = 0o666 & ~umask
    os.chmod(temporary, mode)
