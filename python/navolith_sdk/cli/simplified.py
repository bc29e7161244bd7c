"""A file seen through a simplification of its track: the points Douglas-Peucker keeps,
and everything else unchanged. `export --simplify` writes it and `plot` draws it."""

from __future__ import annotations

import datetime as dt
import math
from typing import Any

import numpy as np

from .. import track
from .._navolith_sdk import NavFile

EPOCH = dt.datetime(1970, 1, 1, tzinfo=dt.UTC)
NO_TIME = 0xFFFF_FFFF_FFFF_FFFF  # a stored time column's "absent"


class SimplifiedPoints:
    """The kept rows of a file's points, with the list methods the exports and the plot
    read (a NaN in an optional column reads as absent)."""

    def __init__(self, file: NavFile, rows: np.ndarray[Any, np.dtype[np.int64]]) -> None:
        self._columns = {name: np.asarray(view) for name, view in file.points.columns().items()}
        self._rows = rows

    def __len__(self) -> int:
        return len(self._rows)

    def _values(self, name: str) -> list[Any]:
        values: list[Any] = self._columns[name][self._rows].tolist()
        return values

    def _times(self, name: str) -> list[dt.datetime | None]:
        return [None if v == NO_TIME else EPOCH + dt.timedelta(microseconds=v) for v in self._values(name)]

    def _optional(self, name: str) -> list[float | None]:
        return [None if math.isnan(v) else v for v in self._values(name)]

    def latitudes(self) -> list[float]:
        return self._values("lat")

    def longitudes(self) -> list[float]:
        return self._values("lon")

    def gps_times(self) -> list[dt.datetime | None]:
        return self._times("gps_time_us")

    def sys_times(self) -> list[dt.datetime | None]:
        return self._times("sys_time_us")

    def headings(self) -> list[float | None]:
        return self._optional("heading")

    def speeds_mps(self) -> list[float | None]:
        return self._optional("speed_mps")

    def eph_m_values(self) -> list[float | None]:
        return self._optional("eph_m")


class SimplifiedFile:
    """`file` with `points` simplified to `tolerance_m` (segments respected); every other
    attribute is the file's own."""

    def __init__(self, file: NavFile, tolerance_m: float) -> None:
        self._file = file
        self.points = SimplifiedPoints(file, track.simplify(file, tolerance_m))

    def __getattr__(self, name: str) -> Any:
        return getattr(self._file, name)
