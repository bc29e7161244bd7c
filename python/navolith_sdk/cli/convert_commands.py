"""`navolith export` and `navolith import`: tracks to and from GPX, GeoJSON, CSV and NMEA."""

from __future__ import annotations

import argparse
import os
import pathlib

from .. import convert
from ..convert.errors import ConversionError
from ..convert.progress import Progress
from .files import open_nav_file
from .simplified import SimplifiedFile

EXPORTS = {
    "gpx": convert.export_gpx,
    "geojson": convert.export_geojson,
    "csv": convert.export_csv,
    "nmea": convert.export_nmea,
}
IMPORTS = {".gpx": "gpx", ".csv": "csv", ".nmea": "nmea", ".nma": "nmea"}


def register(commands: argparse._SubParsersAction[argparse.ArgumentParser]) -> None:
    export = commands.add_parser(
        "export",
        help="write a .nvl file as GPX, GeoJSON, CSV or NMEA",
        description="Write the track of a .nvl file as GPX 1.1, GeoJSON (RFC 7946), CSV or NMEA 0183 "
        "(RMC, GGA, GSA, GSV and GST sentences). "
        "The output replaces its target only once it is complete.",
    )
    export.add_argument("file", metavar="FILE")
    export.add_argument("--to", required=True, choices=sorted(EXPORTS), help="the output format")
    export.add_argument("-o", "--output", metavar="OUT", help="the output file (default: FILE with the format's suffix)")
    export.add_argument("--simplify", type=float, metavar="METRES",
                        help="write the track simplified (Douglas-Peucker) to within METRES of every point")
    export.set_defaults(run=run_export)

    imported = commands.add_parser(
        "import",
        help="record a GPX, CSV or NMEA track as a .nvl file",
        description="Read a GPX (1.0 or 1.1), CSV or NMEA 0183 track, finish a recording of it and write it "
        "as .nvl. An NMEA log gives one fix and one satellite report per epoch.",
    )
    imported.add_argument("track", metavar="TRACK", help="a .gpx, .csv or .nmea file")
    imported.add_argument("--from", dest="format", choices=sorted(set(IMPORTS.values())), help="the input format (default: by suffix)")
    imported.add_argument("-o", "--output", metavar="OUT", help="the .nvl file to write (default: TRACK with .nvl)")
    imported.add_argument(
        "--host-time",
        metavar="PATTERN",
        default=convert.nmea.HOST_TIME,
        help="NMEA: the host-time prefix of a line, literal text around {ms}, {s} or {iso} (default: %(default)s)",
    )
    imported.set_defaults(run=run_import)


def run_export(arguments: argparse.Namespace) -> int:
    file = open_nav_file(arguments.file)
    if arguments.simplify is not None:
        file = SimplifiedFile(file, arguments.simplify)
    suffix = "." + arguments.to
    target = arguments.output or str(pathlib.Path(arguments.file).with_suffix(suffix))
    progress = Progress.for_terminal(f"writing {os.path.basename(target)}", len(file.points))
    try:
        EXPORTS[arguments.to](file, target, progress=progress)
    finally:
        if progress is not None:
            progress.close()
    return 0


def run_import(arguments: argparse.Namespace) -> int:
    source = pathlib.Path(arguments.track)
    kind = arguments.format or IMPORTS.get(source.suffix.lower())
    if kind is None:
        raise ConversionError(str(source), "unknown track format: name it with --from gpx or --from csv")
    if kind in ("gpx", "nmea"):
        progress = Progress.for_terminal(f"reading {source.name}", source.stat().st_size if source.exists() else 0)
        try:
            if kind == "gpx":
                file = convert.import_gpx(source, progress=progress)
            else:
                file = convert.import_nmea(source, host_time=arguments.host_time, progress=progress)
        finally:
            if progress is not None:
                progress.close()
    else:
        file = convert.import_csv(source)
    target = arguments.output or str(source.with_suffix(".nvl"))
    file.write_to_file(target)
    return 0
