"""Many `.nvl` files as one table, for DuckDB, polars, pyarrow and Dask.

A `Dataset` is a list of files and one of their tables (points, markers, event markers or
one channel's samples). It is an Arrow stream (the PyCapsule interface), one record batch
per file, read only when the consumer asks for it, so a query holds one file at a time,
whatever the size of the fleet::

    import duckdb
    from navolith_sdk.dataset import Dataset

    rides = Dataset("rides/")
    duckdb.sql("select file, max(speed_mps) from rides group by file")

Every batch begins with the column ``file`` (the path as given or found), then the
metadata columns asked for, then the table's columns. Choosing columns also chooses what
is read: a file's other datasets are checked for their shape but never decompressed.

A file that cannot be read stops the query with its path and the reader's message. With
``on_error="skip"`` it is left out instead (also one too large for the memory): `Dataset.skipped`
lists it with that message, and each one is a warning on the logger ``navolith_sdk.dataset``.

A time window (``start``, ``end``: aware datetimes, the end excluded) reads each file's
rows of that time only: a file whose points lie outside it costs the first and last chunks
of its time column. A ``bbox`` (``min_lon, min_lat, max_lon, max_lat``, borders included)
keeps the rows positioned inside it: each file's ``lat`` and ``lon`` columns are read
first (in the window, if any) to find the points inside, then every other chosen column
only in the chunks (8,192 rows) holding at least one of them. So a box costs the position
columns in full plus the chunks its points fall in: cheap for a track that passes through
it now and then, no saving for one that is in it in every chunk. `Dataset.stats` tells
what the latest read inflated.

`to_dask` gives the same rows as a ``dask.dataframe`` (the ``navolith_sdk[dask]`` extra).
There a file is skipped on the worker that reads it; `skipped_on` gives the client every
file its cluster's workers skipped.
"""

from __future__ import annotations

import datetime
import glob
import os
from collections.abc import Iterable, Sequence
from typing import TYPE_CHECKING, Any, Literal, NamedTuple

from ._navolith_sdk import _FileScan

if TYPE_CHECKING:
    import dask.dataframe

__all__ = ["Dataset", "SkippedFile", "META_COLUMNS", "SKIPPED_EVENT", "files_of", "skipped_on", "to_dask"]

#: The metadata columns a dataset can add, named as the file's attributes.
META_COLUMNS = (
    "meta_title",
    "meta_device",
    "meta_notes",
    "meta_identity",
    "meta_travel_mode",
    "sdk_version",
    "sdk_git_commit",
)

#: The topic of the event a Dask worker logs to its scheduler for each file it skipped.
SKIPPED_EVENT = "navolith_sdk.dataset.skipped"

Source = str | os.PathLike[str] | Iterable[str | os.PathLike[str]]
OnError = Literal["raise", "skip"]


class SkippedFile(NamedTuple):
    """A file a dataset left out: its path and the reader's message."""

    path: str
    error: str


def files_of(source: Source) -> list[str]:
    """The files of `source`: a directory (every ``.nvl`` file below it, sorted, not
    following links to directories), a glob pattern (its matches, sorted, each file once),
    one file, or an iterable of files (kept as given)."""
    if isinstance(source, (str, os.PathLike)):
        path = os.fspath(source)
        if os.path.isdir(path):
            return _nvl_files_below(path)
        if glob.has_magic(path):
            return _each_file_once(sorted(glob.glob(path, recursive=True)))
        return [path]
    return [os.fspath(p) for p in source]


def _nvl_files_below(directory: str) -> list[str]:
    """Every ``.nvl`` file in `directory` and the directories below it, sorted, without
    hidden names (those beginning with a dot). Symbolic links to directories are not
    followed, so a link back up the tree cannot loop and a link beside its target
    (``latest -> 2024-05``) adds no rows; a file reached under several names (a link to
    a file) is listed once, under the first of them."""
    found: list[str] = []
    for root, directories, names in os.walk(directory):
        directories[:] = [name for name in directories if not name.startswith(".")]
        found.extend(os.path.join(root, name) for name in names if name.endswith(".nvl") and not name.startswith("."))
    return _each_file_once(sorted(found))


def _each_file_once(paths: list[str]) -> list[str]:
    """`paths` without the later names of a file listed before (by device and inode); a
    path that cannot be looked at is kept, for the reader to report."""
    seen: set[tuple[int, int]] = set()
    once: list[str] = []
    for path in paths:
        try:
            status = os.stat(path)
        except OSError:
            once.append(path)
            continue
        if (status.st_dev, status.st_ino) in seen:
            continue
        seen.add((status.st_dev, status.st_ino))
        once.append(path)
    return once


def _meta_names(meta: bool | Sequence[str]) -> list[str]:
    if meta is True:
        return list(META_COLUMNS)
    if meta is False:
        return []
    return list(meta)


def _skip(on_error: OnError) -> bool:
    if on_error not in ("raise", "skip"):
        raise ValueError(f"on_error must be 'raise' or 'skip', not {on_error!r}")
    return on_error == "skip"


class Dataset:
    """Files read as one table, exposed as an Arrow stream of one batch per file.

    `source` is a directory, a glob pattern, a file or an iterable of files (see
    `files_of`). `table` is ``"points"``, ``"markers"`` or ``"event_markers"``; or name a
    `channel` for its samples (files without it give no rows). `columns` chooses the
    table's columns (all by default); `meta` adds metadata columns (``True`` for all of
    `META_COLUMNS`). `on_error` is ``"raise"`` or ``"skip"``. `start` and `end` read the
    time window [start, end) of each file; `bbox` keeps the rows inside
    ``(min_lon, min_lat, max_lon, max_lat)`` (borders included; a row without a position
    is never inside).

    Cost of a box: a file's points' ``lat`` and ``lon`` are decoded in full (within the
    window), then each other column only in the 8,192-row chunks holding a point inside
    the box; markers and event markers are read whole and filtered. The rows are those a
    whole read filtered by the box gives.
    """

    def __init__(
        self,
        source: Source,
        *,
        table: Literal["points", "markers", "event_markers"] = "points",
        channel: str | None = None,
        columns: Sequence[str] | None = None,
        meta: bool | Sequence[str] = False,
        on_error: OnError = "raise",
        start: datetime.datetime | None = None,
        end: datetime.datetime | None = None,
        bbox: tuple[float, float, float, float] | None = None,
    ) -> None:
        self.files: list[str] = files_of(source)
        self.table = "channel" if channel is not None else table
        self.channel = channel
        self.columns = None if columns is None else [c for c in columns if c != "file"]
        self.meta = _meta_names(meta)
        self.on_error = on_error
        self.start = start
        self.end = end
        self.bbox = None if bbox is None else tuple(bbox)
        self._scan = _FileScan(
            self.files,
            self.table,
            channel=channel,
            columns=self.columns,
            meta=self.meta,
            skip_bad_files=_skip(on_error),
            start=start,
            end=end,
            bbox=self.bbox,
        )

    @property
    def stats(self) -> dict[str, int]:
        """What the latest read cost: ``files_read``, ``files_outside_window`` (read no
        further than the first and last chunks of their time column),
        ``chunks_inflated`` and ``bytes_inflated``."""
        return self._scan.stats

    @property
    def skipped(self) -> list[SkippedFile]:
        """The files the reads so far left out (with ``on_error="skip"``), each once, in the
        order they were met: two consumers of one dataset add to the list, never clear it."""
        return [SkippedFile(path, error) for path, error in self._scan.skipped]

    def __arrow_c_schema__(self) -> object:
        """The schema of every batch: the first readable file's (read for it)."""
        return self._scan.__arrow_c_schema__()

    def __arrow_c_stream__(self, requested_schema: object | None = None) -> object:
        """A new stream over the files, one record batch per file."""
        return self._scan.__arrow_c_stream__(requested_schema)

    def __len__(self) -> int:
        return len(self.files)

    def __repr__(self) -> str:
        what = f"channel={self.channel!r}" if self.channel is not None else f"table={self.table!r}"
        return f"Dataset(files={len(self.files)}, {what})"

    def _options(self) -> dict[str, Any]:
        return {
            "table": self.table,
            "channel": self.channel,
            "columns": self.columns,
            "meta": self.meta,
            "on_error": self.on_error,
            "start": self.start,
            "end": self.end,
            "bbox": self.bbox,
        }


def _read_partition(files: list[str], options: dict[str, Any]) -> Any:
    """One Dask partition: the files' rows as a pandas DataFrame, the text columns
    decoded from their dictionaries into Arrow-backed strings (no Python objects)."""
    import pandas as pd
    import pyarrow as pa

    part = Dataset(files, **options)
    table = pa.RecordBatchReader.from_stream(part).read_all()
    _report_skipped(part.skipped)
    for i, field in enumerate(table.schema):
        if pa.types.is_dictionary(field.type):
            table = table.set_column(i, field.name, table.column(i).cast(pa.large_string()))
    strings = pd.StringDtype("pyarrow")
    return table.to_pandas(types_mapper=lambda t: strings if t == pa.large_string() else None)


def _report_skipped(skipped: list[SkippedFile]) -> None:
    """Tells the scheduler of the files a partition left out, when it runs on a Dask
    worker: the worker's own log stays on its machine. The event is sent ahead of the
    task's result, so the client can ask for it once the result is in."""
    if not skipped:
        return
    try:
        from distributed import get_worker

        worker = get_worker()
    except (ImportError, ValueError):  # not on a worker: the local log record is the report
        return
    for path, error in skipped:
        worker.log_event(SKIPPED_EVENT, {"path": path, "error": error})


def skipped_on(client: Any) -> list[SkippedFile]:
    """The files the workers of a ``distributed.Client``'s cluster skipped under
    ``on_error="skip"`` so far, in the order the scheduler heard of them (a file read by
    several computations is listed for each)."""
    return [SkippedFile(message["path"], message["error"]) for _, message in client.get_events(SKIPPED_EVENT)]


def _import_dask_dataframe() -> Any:
    try:
        import dask.dataframe as dd
    except ImportError as error:
        raise ImportError(
            "navolith_sdk.dataset.to_dask needs Dask: install the extra navolith_sdk[dask]"
        ) from error
    return dd


def to_dask(
    source: Source,
    *,
    table: Literal["points", "markers", "event_markers"] = "points",
    channel: str | None = None,
    columns: Sequence[str] | None = None,
    meta: bool | Sequence[str] = False,
    on_error: OnError = "raise",
    start: datetime.datetime | None = None,
    end: datetime.datetime | None = None,
    bbox: tuple[float, float, float, float] | None = None,
    files_per_partition: int = 1,
) -> dask.dataframe.DataFrame:
    """The rows of `Dataset` (same arguments) as a ``dask.dataframe``, one partition per
    `files_per_partition` files, read where the partition is computed.

    Text columns (``file``, metadata) arrive as strings. With ``on_error="skip"`` a bad
    file gives no rows, a warning on the ``navolith_sdk.dataset`` logger where it was read
    and, on a ``distributed`` cluster, an event that `skipped_on` gives the client."""
    dd = _import_dask_dataframe()
    if files_per_partition < 1:
        raise ValueError(f"files_per_partition must be at least 1, not {files_per_partition}")
    layout = Dataset(
        [], table=table, channel=channel, columns=columns, meta=meta, on_error=on_error, start=start, end=end, bbox=bbox
    )
    files = files_of(source)
    groups = [files[i : i + files_per_partition] for i in range(0, len(files), files_per_partition)]
    options = layout._options()
    frame: dask.dataframe.DataFrame = dd.from_map(_read_partition, groups or [[]], options=options)
    return frame
