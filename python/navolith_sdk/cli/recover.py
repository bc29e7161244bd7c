"""`navolith recover JOURNAL -o OUT.nvl`: finish what a recording journal holds."""

from __future__ import annotations

import argparse
import logging

from .._navolith_sdk import NavFileBuilder
from .files import naming, write_nav_output


def register(commands: argparse._SubParsersAction[argparse.ArgumentParser]) -> None:
    command = commands.add_parser(
        "recover",
        help="write the .nvl file of a recording journal left by a crash",
        description="Rebuild the builder from a recording journal (NavFileBuilder.with_journal), "
        "finish it and write the file. Every complete record comes back; a torn or damaged "
        "tail is cut off at the last good record. The count of recovered items, and what was "
        "cut, are printed. The journal is left in place.",
    )
    command.add_argument("journal", metavar="JOURNAL")
    command.add_argument("-o", "--output", required=True, metavar="OUT.nvl",
                         help="the file to write, - for standard output (.nvl is appended to a new "
                         "file's name without an extension)")
    command.set_defaults(run=run)


def run(arguments: argparse.Namespace) -> int:
    # The recovery report is an info record (a warning when something was cut).
    logging.getLogger("navolith_sdk.journal").setLevel(logging.INFO)
    # The journal's errors name its path themselves; running out of memory gets it here.
    with naming(arguments.journal, (MemoryError,)):
        builder = NavFileBuilder.recover(arguments.journal)
    write_nav_output(builder.finish(), arguments.output)
    return 0
