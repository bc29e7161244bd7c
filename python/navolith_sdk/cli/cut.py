"""`navolith cut FILE --from TIME --to TIME -o OUT`: write a time window of a file."""

from __future__ import annotations

import argparse

from .files import open_nav_file, time_argument


def register(commands: argparse._SubParsersAction[argparse.ArgumentParser]) -> None:
    command = commands.add_parser(
        "cut",
        help="write the part of a .nvl file between two times",
        description="Write the points of FILE whose time lies in [--from, --to), with their "
        "satellites, and the markers, event markers and channel samples of that time, as a "
        "new .nvl file. Only the part of FILE holding the window is decoded. Either bound "
        "may be left out.",
    )
    command.add_argument("file", metavar="FILE")
    command.add_argument(
        "--from",
        dest="start",
        type=time_argument,
        metavar="TIME",
        help="the first time kept (ISO 8601 with a UTC offset)",
    )
    command.add_argument(
        "--to",
        "--until",
        dest="end",
        type=time_argument,
        metavar="TIME",
        help="the time the window ends before",
    )
    command.add_argument(
        "-o",
        "--output",
        required=True,
        metavar="OUT.nvl",
        help="the file to write (.nvl is appended when missing)",
    )
    command.set_defaults(run=run)


def run(arguments: argparse.Namespace) -> int:
    open_nav_file(arguments.file, arguments.start, arguments.end).write_to_file(arguments.output)
    return 0
