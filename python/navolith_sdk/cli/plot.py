"""`navolith plot FILE -o OUT.png|.svg`: the track drawn to scale (needs matplotlib)."""

from __future__ import annotations

import argparse
import importlib.util
import math
import pathlib
from dataclasses import dataclass
from typing import TYPE_CHECKING, Any

import numpy as np

from .. import track
from .._navolith_sdk import NavFile
from ..convert.errors import ConversionError
from .files import STDOUT, binary_output, open_nav_file_datasets

if TYPE_CHECKING:
    from matplotlib.figure import Figure

FORMATS = {".png": "png", ".svg": "svg"}
# --color: the quality column (None: the fixes' speed) and the colour bar's label.
COLOURS = {
    "speed": (None, "speed (m/s)"),
    "hdop": ("hdop", "HDOP"),
    "cn0": ("cn0_mean", "mean C/N0 of used satellites (dB-Hz)"),
    "satellites": ("used", "satellites used"),
}
# What the picture reads of a file: the points' receiver times and positions, the
# stored segments, the markers and event markers, and what colours the track (by
# --color); the other times only where a fix has no receiver time.
TRACK_DATASETS = (
    "nav_points/gps_time_us",
    "nav_points/lat",
    "nav_points/lon",
    f"channels/{track.SEGMENTS_CHANNEL}",
    "markers",
    "event_markers",
)
OTHER_TIMES = ("nav_points/time", "nav_points/sys_time_us")
COLOUR_DATASETS = {"speed": ("nav_points/speed_mps",)} | dict.fromkeys(
    ("hdop", "cn0", "satellites"), ("sat_reports", "tracked_sats")
)
FIGURE_INCHES, DPI = 8, 150
METRES_PER_DEGREE = 111_320.0
MISSING_MATPLOTLIB = "plotting needs matplotlib: install it with pip install 'navolith_sdk[plot]'"


def register(commands: argparse._SubParsersAction[argparse.ArgumentParser]) -> None:
    command = commands.add_parser(
        "plot",
        help="draw a track to a PNG or SVG image",
        description="Draw the track to scale, coloured by speed (or a fix-quality column) where the fixes "
        "have one, with markers and event markers labelled. Needs the optional extra navolith_sdk[plot] "
        "(matplotlib).",
    )
    command.add_argument("file", metavar="FILE")
    command.add_argument(
        "--color",
        choices=sorted(COLOURS),
        default="speed",
        help="what colours the track: speed, or from the satellite reports HDOP, the mean C/N0 of the "
        "used satellites or their number (default: speed)",
    )
    command.add_argument(
        "-o",
        "--output",
        required=True,
        metavar="OUT",
        help="the image to write: .png or .svg, or - for standard output",
    )
    command.add_argument(
        "--format",
        choices=sorted(set(FORMATS.values())),
        help="the image format (default: by the suffix of OUT; png for -)",
    )
    command.set_defaults(run=run)


def run(arguments: argparse.Namespace) -> int:
    target = arguments.output
    image_format = arguments.format or ("png" if target == STDOUT else FORMATS.get(pathlib.Path(target).suffix.lower()))
    if image_format is None:
        raise ConversionError(target, "the image must be named .png or .svg")
    if importlib.util.find_spec("matplotlib") is None:
        raise ConversionError(arguments.file, MISSING_MATPLOTLIB)
    # The file is read, simplified and let go before matplotlib is imported: the two
    # largest allocations of the command never live at the same time.
    picture = TrackPicture.of(read_for_picture(arguments.file, arguments.color), arguments.file, arguments.color)
    try:
        import matplotlib
    except ImportError:
        raise ConversionError(arguments.file, MISSING_MATPLOTLIB) from None
    matplotlib.use("Agg")
    figure = draw(picture)
    with binary_output(target) as stream:
        figure.savefig(stream, format=image_format, dpi=DPI)
    return 0


def read_for_picture(path: str, colour: str) -> NavFile:
    """The file with only what its picture shows decoded. A file whose fixes do not all
    have a receiver time is read again with its other times, and so is an older file,
    whose only times are in ``time`` (its receiver times then read as zeros)."""
    datasets = TRACK_DATASETS + COLOUR_DATASETS[colour]
    file = open_nav_file_datasets(path, datasets)
    if receiver_times_complete(file):
        return file
    del file  # never two reads of the file in memory at once
    return open_nav_file_datasets(path, datasets + OTHER_TIMES)


def receiver_times_complete(file: NavFile) -> bool:
    times = np.asarray(file.points.columns()["gps_time_us"]).view(np.int64)
    return len(times) == 0 or (bool(times.any()) and not bool((times == track.NO_TIME).any()))


def picture_tolerance_m(file: NavFile) -> float:
    """The ground size of one pixel of the picture: a track simplified to within it is
    nowhere more than a pixel from the whole track."""
    box = track.bounds(file)
    if box is None:
        return 0.0
    middle = math.radians((box.lat_min + box.lat_max) / 2)
    extent = max(box.lat_max - box.lat_min, (box.lon_max - box.lon_min) * math.cos(middle))
    return extent * METRES_PER_DEGREE / (FIGURE_INCHES * DPI)


def point_values(file: NavFile, colour: str) -> np.ndarray[Any, np.dtype[np.float64]]:
    """The value of each point that colours the leg it starts (NaN where it has none)."""
    column, _ = COLOURS[colour]
    if column is None:
        return np.asarray(file.points.columns()["speed_mps"], dtype=np.float64)
    quality = track.quality(file)
    values = np.array(quality[column], dtype=np.float64)  # a copy: the column is read-only
    values[~np.asarray(quality["has_report"], dtype=bool)] = math.nan
    return values


@dataclass
class TrackPicture:
    """What the picture shows of a file: its track simplified to one pixel with the value
    that colours each kept point (NaN where it has none), its markers and event markers,
    its title and the colour bar's label."""

    title: str
    label: str
    lat: np.ndarray[Any, np.dtype[np.float64]]
    lon: np.ndarray[Any, np.dtype[np.float64]]
    values: np.ndarray[Any, np.dtype[np.float64]]
    markers: list[tuple[float, float, str | None]]
    event_markers: list[tuple[float, float, str]]

    @classmethod
    def of(cls, file: NavFile, name: str, colour: str = "speed") -> TrackPicture:
        rows = np.asarray(track.simplify(file, picture_tolerance_m(file)), dtype=np.intp)
        columns = file.points.columns()
        return cls(
            title=file.meta.title or pathlib.Path(name).name,
            label=COLOURS[colour][1],
            lat=np.asarray(columns["lat"])[rows],
            lon=np.asarray(columns["lon"])[rows],
            values=point_values(file, colour)[rows],
            markers=[(m.lon, m.lat, m.label) for m in file.markers],
            event_markers=[(e.lon, e.lat, e.variant_path) for e in file.event_markers],
        )


def draw(picture: TrackPicture) -> Figure:
    """A matplotlib figure of the picture's track, markers and event markers, each leg
    coloured by the value at its start."""
    import matplotlib
    from matplotlib.collections import LineCollection
    from matplotlib.figure import Figure

    lat, lon = picture.lat, picture.lon
    figure = Figure(figsize=(FIGURE_INCHES, FIGURE_INCHES), layout="constrained")
    axes = figure.add_subplot()
    axes.set_title(picture.title)
    axes.set_xlabel("longitude (°)")
    axes.set_ylabel("latitude (°)")
    finite = np.isfinite(lon) & np.isfinite(lat)
    if finite.any():
        # Equal ground distances look equal: a degree of longitude is cos(latitude) as long.
        middle = float(np.mean(lat[finite]))
        axes.set_aspect(1 / max(math.cos(math.radians(middle)), 0.01))
    # Each leg from one kept fix to the next, as an (legs, 2 ends, x and y) array.
    ends = np.column_stack([lon, lat])
    segments = list(np.stack([ends[:-1], ends[1:]], axis=1))  # a view of the array per leg
    # Each leg takes the value at its start; legs without one are drawn in grey.
    leg_values = picture.values[:-1]
    if len(segments) and np.isfinite(leg_values).any():
        colours = matplotlib.colormaps["viridis"].with_extremes(bad="lightgrey")
        lines = LineCollection(segments, cmap=colours, linewidths=2)
        lines.set_array(leg_values)
        axes.add_collection(lines)
        figure.colorbar(lines, ax=axes, label=picture.label, shrink=0.7)
    elif len(segments):
        axes.add_collection(LineCollection(segments, colors="tab:blue", linewidths=2))
    elif finite.any():
        axes.plot(lon[finite], lat[finite], "o", color="tab:blue")
    for x, y, label in picture.markers:
        axes.plot(x, y, "v", color="tab:red")
        if label:
            axes.annotate(label, (x, y), textcoords="offset points", xytext=(4, 4), fontsize=8)
    for x, y, path in picture.event_markers:
        axes.plot(x, y, "s", color="tab:orange")
        axes.annotate(path, (x, y), textcoords="offset points", xytext=(4, -10), fontsize=8)
    axes.autoscale_view()
    return figure
