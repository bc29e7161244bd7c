"""`navolith plot FILE -o OUT.png|.svg`: the track drawn to scale (needs matplotlib)."""

from __future__ import annotations

import argparse
import math
import pathlib
from typing import Any

from .. import track
from .._navolith_sdk import NavFile
from ..convert.errors import ConversionError
from .files import STDOUT, binary_output, open_nav_file
from .simplified import SimplifiedFile

FORMATS = {".png": "png", ".svg": "svg"}
FIGURE_INCHES, DPI = 8, 150
METRES_PER_DEGREE = 111_320.0
MISSING_MATPLOTLIB = "plotting needs matplotlib: install it with pip install 'navolith_sdk[plot]'"


def register(commands: argparse._SubParsersAction[argparse.ArgumentParser]) -> None:
    command = commands.add_parser(
        "plot",
        help="draw a track to a PNG or SVG image",
        description="Draw the track to scale, coloured by speed where the fixes have one, with markers "
        "and event markers labelled. Needs the optional extra navolith_sdk[plot] (matplotlib).",
    )
    command.add_argument("file", metavar="FILE")
    command.add_argument("-o", "--output", required=True, metavar="OUT", help="the image to write: .png or .svg, or - for standard output")
    command.add_argument("--format", choices=sorted(set(FORMATS.values())), help="the image format (default: by the suffix of OUT; png for -)")
    command.set_defaults(run=run)


def run(arguments: argparse.Namespace) -> int:
    target = arguments.output
    image_format = arguments.format or ("png" if target == STDOUT else FORMATS.get(pathlib.Path(target).suffix.lower()))
    if image_format is None:
        raise ConversionError(target, "the image must be named .png or .svg")
    try:
        import matplotlib
    except ImportError:
        raise ConversionError(arguments.file, MISSING_MATPLOTLIB) from None
    matplotlib.use("Agg")
    file = open_nav_file(arguments.file)
    figure = draw(file, arguments.file)
    with binary_output(target) as stream:
        figure.savefig(stream, format=image_format, dpi=DPI)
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


def draw(file: NavFile, name: str) -> Any:
    """A matplotlib figure of the file's track, markers and event markers. The track is
    drawn simplified to what the picture can show."""
    import matplotlib
    from matplotlib.collections import LineCollection
    from matplotlib.figure import Figure

    points = SimplifiedFile(file, picture_tolerance_m(file)).points
    lat, lon = points.latitudes(), points.longitudes()
    speeds = points.speeds_mps()
    figure = Figure(figsize=(FIGURE_INCHES, FIGURE_INCHES), layout="constrained")
    axes = figure.add_subplot()
    axes.set_title(file.meta.title or pathlib.Path(name).name)
    axes.set_xlabel("longitude (°)")
    axes.set_ylabel("latitude (°)")
    finite = [(x, y) for x, y in zip(lon, lat) if math.isfinite(x) and math.isfinite(y)]
    if finite:
        # Equal ground distances look equal: a degree of longitude is cos(latitude) as long.
        middle = sum(y for _, y in finite) / len(finite)
        axes.set_aspect(1 / max(math.cos(math.radians(middle)), 0.01))
    segments = [[(lon[i], lat[i]), (lon[i + 1], lat[i + 1])] for i in range(len(lat) - 1)]
    # Each leg takes the speed at its start; legs without one are drawn in grey.
    leg_speeds = [math.nan if s is None else s for s in speeds[:-1]]
    if segments and any(math.isfinite(s) for s in leg_speeds):
        colours = matplotlib.colormaps["viridis"].with_extremes(bad="lightgrey")
        lines = LineCollection(segments, cmap=colours, linewidths=2)
        lines.set_array(leg_speeds)
        axes.add_collection(lines)
        figure.colorbar(lines, ax=axes, label="speed (m/s)", shrink=0.7)
    elif segments:
        axes.add_collection(LineCollection(segments, colors="tab:blue", linewidths=2))
    elif finite:
        axes.plot(*zip(*finite), "o", color="tab:blue")
    for marker in file.markers:
        axes.plot(marker.lon, marker.lat, "v", color="tab:red")
        if marker.label:
            axes.annotate(marker.label, (marker.lon, marker.lat), textcoords="offset points", xytext=(4, 4), fontsize=8)
    for event in file.event_markers:
        axes.plot(event.lon, event.lat, "s", color="tab:orange")
        axes.annotate(
            event.variant_path, (event.lon, event.lat), textcoords="offset points", xytext=(4, -10), fontsize=8
        )
    axes.autoscale_view()
    return figure
