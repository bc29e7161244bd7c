"""`navolith export` and `navolith import`: tracks to and from GPX, GeoJSON, CSV and NMEA."""

from __future__ import annotations

import argparse
import os
import pathlib
import sys
from typing import cast

from .. import convert
from .._navolith_sdk import NavFile
from ..convert.columns import Waypoints
from ..convert.errors import ConversionError
from ..convert.output import utf8_text
from ..convert.progress import Progress
from .files import STDOUT, open_nav_file, time_argument, write_nav_output
from .simplified import SimplifiedFile

EXPORTS = {
    "gpx": convert.export_gpx,
    "geojson": convert.export_geojson,
    "csv": convert.export_csv,
    "nmea": convert.export_nmea,
}
WRITERS = {
    "gpx": convert.write_gpx,
    "geojson": convert.write_geojson,
    "csv": convert.write_csv,
    "nmea": convert.write_nmea,
}
IMPORTS = {".gpx": "gpx", ".csv": "csv", ".fit": "fit", ".nmea": "nmea", ".nma": "nmea"}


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
    export.add_argument(
        "-o",
        "--output",
        metavar="OUT",
        help="the output file, - for standard output (default: FILE with the format's suffix)",
    )
    export.add_argument("--simplify", type=float, metavar="METRES",
                        help="write the track simplified (Douglas-Peucker) to within METRES of every point")
    # --to names the format here, so the window ends with --until.
    export.add_argument("--from", dest="start", type=time_argument, metavar="TIME",
                        help="export from this time on (ISO 8601 with a UTC offset)")
    export.add_argument("--until", dest="end", type=time_argument, metavar="TIME",
                        help="export what comes before this time")
    export.set_defaults(run=run_export)

    imported = commands.add_parser(
        "import",
        help="record a GPX, CSV, FIT or NMEA track as a .nvl file",
        description="Read a GPX (1.0 or 1.1), CSV, FIT or NMEA 0183 track, finish a recording of it and write it "
        "as .nvl. An NMEA log gives one fix and one satellite report per epoch.",
    )
    imported.add_argument("track", metavar="TRACK", help="a .gpx, .csv, .fit or .nmea file")
    imported.add_argument(
        "--from", dest="format", choices=sorted(set(IMPORTS.values())), help="the input format (default: by suffix)"
    )
    imported.add_argument(
        "-o", "--output", metavar="OUT", help="the .nvl file to write, - for standard output (default: TRACK with .nvl)"
    )
    imported.add_argument(
        "--keep-unknown",
        action="store_true",
        help="GPX: keep numeric extension elements this reader does not know as channels",
    )
    imported.add_argument(
        "--waypoints",
        choices=[choice.value for choice in Waypoints],
        default=Waypoints.PLACE.value,
        help="GPX: waypoints farther than 25 m from the track at their time, or outside it: "
        "place them on the track (default), skip them, or keep their own positions in the channel waypoint_positions",
    )
    imported.add_argument("--assume-utc", action="store_true", help="CSV: take times without an offset as UTC")
    imported.add_argument(
        "--group",
        metavar="COLUMN",
        help="CSV: one .nvl file per value of COLUMN (a vehicle, a device), written into the directory OUT "
        "(default: TRACK without its suffix)",
    )
    imported.add_argument(
        "--host-time",
        metavar="PATTERN",
        default=convert.nmea.HOST_TIME,
        help="NMEA: the host-time prefix of a line, literal text around {ms}, {s} or {iso} (default: %(default)s)",
    )
    imported.set_defaults(run=run_import)


def run_export(arguments: argparse.Namespace) -> int:
    file = open_nav_file(arguments.file, arguments.start, arguments.end)
    if arguments.simplify is not None:
        # The simplified file stands in for the file: the writers read only its attributes.
        file = cast(NavFile, SimplifiedFile(file, arguments.simplify))
    suffix = "." + arguments.to
    target = arguments.output or str(pathlib.Path(arguments.file).with_suffix(suffix))
    progress = Progress.for_terminal(f"writing {os.path.basename(target)}", len(file.points))
    try:
        if target == STDOUT:
            # The text exactly as written: no newline translation, as in a file on this system.
            with utf8_text(sys.stdout.buffer, newline="") as stream:
                WRITERS[arguments.to](file, stream, progress=progress)
        else:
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
                file = convert.import_gpx(
                    source, progress=progress, keep_unknown=arguments.keep_unknown, waypoints=arguments.waypoints
                )
            else:
                file = convert.import_nmea(source, host_time=arguments.host_time, progress=progress)
        finally:
            if progress is not None:
                progress.close()
    elif kind == "fit":
        file = convert.import_fit(source)
    elif arguments.group is not None:
        directory = arguments.output or str(source.with_suffix(""))
        convert.import_csv_groups(source, arguments.group, directory, assume_utc=arguments.assume_utc)
        return 0
    else:
        file = convert.import_csv(source, assume_utc=arguments.assume_utc)
    write_nav_output(file, arguments.output or str(source.with_suffix(".nvl")))
    return 0
