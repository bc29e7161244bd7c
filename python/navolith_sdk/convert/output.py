"""Outputs put in place by the rule `NavFile.write_to_file` follows.

A symbolic link is written through to the file it names. A regular file (or a new one) is
replaced only at the end: the output goes to a temporary file beside it, which is synced
and renamed over it, and keeps the permission bits (and, where it can, the owner) of the
file it replaces; on any error it is removed and the target stays as it was. A target that
cannot be written (a directory, a read-only file, a missing permission) is refused before
anything is written. A target that is no regular file (a device, a pipe) is written in
place, as it cannot be replaced. The process's umask is never changed: a new file gets
0666 less the umask from the system, as every file the process creates.

Errors name the target as given, never the temporary file.
"""

from __future__ import annotations

import contextlib
import errno
import io
import os
import secrets
import stat
from collections.abc import Iterator
from typing import IO, BinaryIO, NamedTuple

# Room left in a directory entry for the temporary file's prefix and suffix.
_TEMPORARY_STEM = 200
# The limit the kernel puts on links followed while resolving one path.
_MAX_LINKS_FOLLOWED = 40


class _Destination(NamedTuple):
    """What the target is now: absent, a regular file with its mode and owner, or
    something to write in place (through `in_place` when it is open already)."""

    exists: bool
    regular: bool = True
    mode: int = 0
    uid: int = -1
    gid: int = -1
    in_place: int | None = None


def _follow_links(path: str) -> str:
    """The file a chain of symbolic links ends at: it is replaced, not the link. A link to
    nothing yet names the file to create. Only the last component is followed, so the
    directories of the path stay as the system resolves them."""
    for followed in range(_MAX_LINKS_FOLLOWED + 1):
        try:
            link = os.readlink(path)
        except OSError:  # no link (EINVAL), or nothing there
            return path
        if followed == _MAX_LINKS_FOLLOWED:
            raise OSError(errno.ELOOP, os.strerror(errno.ELOOP), path)
        path = os.path.join(os.path.dirname(path), link)  # an absolute link replaces the directory
    return path


def _inspect(path: str) -> _Destination:
    """Opens the destination for writing without creating or truncating it, so the
    refusals (a directory, a denied permission, a read-only file system) are the ones
    the write itself would meet."""
    try:
        fd = os.open(path, os.O_WRONLY | os.O_NONBLOCK | os.O_NOCTTY | os.O_CLOEXEC)
    except FileNotFoundError:
        return _Destination(exists=False)
    except OSError as error:
        if error.errno == errno.ENXIO:  # a pipe nobody reads yet: the write waits for a reader
            return _Destination(exists=True, regular=False)
        raise
    try:
        info = os.fstat(fd)
        if not stat.S_ISREG(info.st_mode):
            # A pipe's reader would see the end of its input if this writer closed and
            # opened again: the probe itself is the stream, waiting like any plain write.
            os.set_blocking(fd, True)
            return _Destination(True, False, in_place=fd)
    except BaseException:
        os.close(fd)
        raise
    os.close(fd)
    return _Destination(True, True, stat.S_IMODE(info.st_mode), info.st_uid, info.st_gid)


def _create_beside(path: str) -> tuple[str, int]:
    """A new file in the directory of `path`: its name and an open descriptor. Its mode
    is 0666 less the umask, applied by the system."""
    directory, name = os.path.split(path)
    stem = os.path.join(directory, "." + name[:_TEMPORARY_STEM])
    for _ in range(100):
        temporary = f"{stem}.{os.getpid()}-{secrets.token_hex(4)}.tmp"
        try:
            return temporary, os.open(temporary, os.O_WRONLY | os.O_CREAT | os.O_EXCL | os.O_CLOEXEC, 0o666)
        except FileExistsError:
            continue
        except OSError as error:  # the file to be made is `path`, as far as the caller knows
            raise OSError(error.errno, error.strerror, path) from None
    raise FileExistsError(errno.EEXIST, os.strerror(errno.EEXIST), path)


def _sync_directory(directory: str) -> None:
    """Makes the rename durable; file systems that cannot sync a directory say EINVAL."""
    fd = os.open(directory or ".", os.O_RDONLY | os.O_DIRECTORY | os.O_CLOEXEC)
    try:
        os.fsync(fd)
    except OSError as error:
        if error.errno != errno.EINVAL:
            raise
    finally:
        os.close(fd)


@contextlib.contextmanager
def written_atomically(target: str | os.PathLike[str]) -> Iterator[BinaryIO]:
    """A binary stream whose content is put at `target` when the block ends without
    error, by the rule of this module."""
    named = os.fspath(target)
    ours = {None, named}  # the files whose errors are the target's
    try:
        # The system resolves the path for the probe, links whose text names no file
        # included (/dev/stdout -> /proc/self/fd/1 -> "pipe:[...]"); the chain's text is
        # only needed to place a new file beside a regular one, or where a link to nothing points.
        destination = _inspect(named)
        if not destination.regular:
            in_place = named if destination.in_place is None else destination.in_place
            with open(in_place, "wb") as stream:
                yield stream
            return
        path = _follow_links(named)
        ours.add(path)
        temporary, fd = _create_beside(path)
        ours.add(temporary)
        try:
            with open(fd, "wb") as stream:
                if destination.exists:
                    # The owner where the caller may give it away (as root); the mode after
                    # it, as a change of owner clears the set-id bits.
                    if (destination.uid, destination.gid) != (os.geteuid(), os.getegid()):
                        with contextlib.suppress(OSError):
                            os.fchown(fd, destination.uid, destination.gid)
                    os.fchmod(fd, destination.mode)
                yield stream
                stream.flush()
                os.fsync(stream.fileno())
            os.replace(temporary, path)
        except BaseException:
            with contextlib.suppress(FileNotFoundError):
                os.unlink(temporary)
            raise
        _sync_directory(os.path.dirname(path))
    except OSError as error:
        if error.errno is None or error.filename not in ours or error.filename == named:
            raise
        raise OSError(error.errno, error.strerror, named) from None


@contextlib.contextmanager
def utf8_text(binary: BinaryIO, *, newline: str | None = None) -> Iterator[IO[str]]:
    """A UTF-8 text stream over `binary`, flushed at the end and left open."""
    stream = io.TextIOWrapper(binary, encoding="utf-8", newline=newline)
    try:
        yield stream
        stream.flush()
    finally:
        stream.detach()


@contextlib.contextmanager
def replaced_atomically(target: str | os.PathLike[str], *, newline: str | None = None) -> Iterator[IO[str]]:
    """A UTF-8 text stream whose content is put at `target` when the block ends without
    error, as `written_atomically` puts bytes."""
    with written_atomically(target) as binary, utf8_text(binary, newline=newline) as stream:
        yield stream
