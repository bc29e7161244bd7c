"""`navolith plot FILE -o OUT.png|.svg`: the track drawn to scale (needs matplotlib)."""

from __future__ import annotations

import argparse
import importlib.util
import math
import os
import pathlib
from dataclasses import dataclass
from typing import Any

import numpy as np

from .. import track
from .._navolith_sdk import NavFile
from ..convert.errors import ConversionError
from ..convert.output import replaced_atomically
from .files import open_nav_file

FORMATS = {".png": "png", ".svg": "svg"}
FIGURE_INCHES, DPI = 8, 150
METRES_PER_DEGREE = 111_320.0
MISSING_MATPLOTLIB = "plotting needs matplotlib: install it with pip install 'navolith_sdk[plot]'"


def register(commands: argparse._SubParsersAction) -> None:
    command = commands.add_parser(
        "plot",
        help="draw a track to a PNG or SVG image",
        description="Draw the track to scale, coloured by speed where the fixes have one, with markers "
        "and event markers labelled. Needs the optional extra navolith_sdk[plot] (matplotlib).",
    )
    command.add_argument("file", metavar="FILE")
    command.add_argument("-o", "--output", required=True, metavar="OUT", help="the image to write: .png or .svg")
    command.set_defaults(run=run)


def run(arguments: argparse.Namespace) -> int:
    target = pathlib.Path(arguments.output)
    image_format = FORMATS.get(target.suffix.lower())
    if image_format is None:
        raise ConversionError(str(target), "the image must be named .png or .svg")
    if importlib.util.find_spec("matplotlib") is None:
        raise ConversionError(arguments.file, MISSING_MATPLOTLIB)
    # The file is read, simplified and let go before matplotlib is imported: the two
    # largest allocations of the command never live at the same time.
    picture = TrackPicture.of(open_nav_file(arguments.file), arguments.file)
    try:
        import matplotlib
    except ImportError:
        raise ConversionError(arguments.file, MISSING_MATPLOTLIB) from None
    matplotlib.use("Agg")
    figure = draw(picture)
    with replaced_atomically(target) as stream:
        binary = os.fdopen(os.dup(stream.fileno()), "wb")
        with binary:
            figure.savefig(binary, format=image_format, dpi=DPI)
    return 0


def picture_tolerance_m(file: NavFile) -> float:
    """The ground size of one pixel of the picture: a track simplified to within it is
    nowhere more than a pixel from the whole track."""
    box = track.bounds(file)
    if box is None:
        return 0.0
    middle = math.radians((box.lat_min + box.lat_max) / 2)
    extent = max(box.lat_max - box.lat_min, (box.lon_max - box.lon_min) * math.cos(middle))
    return extent * METRES_PER_DEGREE / (FIGURE_INCHES * DPI)


@dataclass
class TrackPicture:
    """What the picture shows of a file: its track simplified to one pixel (NaN where a
    fix has no speed), its markers and event markers, and its title."""

    title: str
    lat: np.ndarray[Any, np.dtype[np.float64]]
    lon: np.ndarray[Any, np.dtype[np.float64]]
    speed_mps: np.ndarray[Any, np.dtype[np.float64]]
    markers: list[tuple[float, float, str | None]]
    event_markers: list[tuple[float, float, str]]

    @classmethod
    def of(cls, file: NavFile, name: str) -> TrackPicture:
        rows = track.simplify(file, picture_tolerance_m(file))
        columns = file.points.columns()
        return cls(
            title=file.meta.title or pathlib.Path(name).name,
            lat=np.asarray(columns["lat"])[rows],
            lon=np.asarray(columns["lon"])[rows],
            speed_mps=np.asarray(columns["speed_mps"])[rows],
            markers=[(m.lon, m.lat, m.label) for m in file.markers],
            event_markers=[(e.lon, e.lat, e.variant_path) for e in file.event_markers],
        )


def draw(picture: TrackPicture):
    """A matplotlib figure of the picture's track, markers and event markers."""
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
    segments = np.stack([ends[:-1], ends[1:]], axis=1)
    # Each leg takes the speed at its start; legs without one are drawn in grey.
    leg_speeds = picture.speed_mps[:-1]
    if len(segments) and np.isfinite(leg_speeds).any():
        colours = matplotlib.colormaps["viridis"].with_extremes(bad="lightgrey")
        lines = LineCollection(segments, cmap=colours, linewidths=2)
        lines.set_array(leg_speeds)
        axes.add_collection(lines)
        figure.colorbar(lines, ax=axes, label="speed (m/s)", shrink=0.7)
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
