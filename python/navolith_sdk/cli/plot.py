"""`navolith plot FILE -o OUT.png|.svg`: the track drawn to scale (needs matplotlib)."""

from __future__ import annotations

import argparse
import math
import pathlib
from typing import TYPE_CHECKING

from .. import track
from .._navolith_sdk import NavFile
from ..convert.errors import ConversionError
from .files import STDOUT, binary_output, open_nav_file
from .simplified import SimplifiedPoints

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
    try:
        import matplotlib
    except ImportError:
        raise ConversionError(arguments.file, MISSING_MATPLOTLIB) from None
    matplotlib.use("Agg")
    file = open_nav_file(arguments.file)
    figure = draw(file, arguments.file, arguments.color)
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


def leg_values(file: NavFile, colour: str) -> list[float]:
    """The value of each point that colours the leg it starts (NaN where it has none)."""
    column, _ = COLOURS[colour]
    if column is None:
        return [math.nan if s is None else s for s in file.points.speeds_mps()]
    quality = track.quality(file)
    values = quality[column].astype(float)
    values[~quality["has_report"]] = math.nan
    return list(values.tolist())


def draw(file: NavFile, name: str, colour: str = "speed") -> Figure:
    """A matplotlib figure of the file's track, markers and event markers. The track is
    drawn simplified to what the picture can show, each leg coloured by `colour` at its
    start."""
    import matplotlib
    from matplotlib.collections import LineCollection
    from matplotlib.figure import Figure

    rows = track.simplify(file, picture_tolerance_m(file))
    points = SimplifiedPoints(file, rows)
    lat, lon = points.latitudes(), points.longitudes()
    values = leg_values(file, colour)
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
    # Each leg takes the value at its start; legs without one are drawn in grey.
    legs = [values[row] for row in rows[:-1]]
    if segments and any(math.isfinite(v) for v in legs):
        colours = matplotlib.colormaps["viridis"].with_extremes(bad="lightgrey")
        lines = LineCollection(segments, cmap=colours, linewidths=2)
        lines.set_array(legs)
        axes.add_collection(lines)
        figure.colorbar(lines, ax=axes, label=COLOURS[colour][1], shrink=0.7)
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
