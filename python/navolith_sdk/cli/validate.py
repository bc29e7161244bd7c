"""`navolith validate FILE...`: read each file whole and say whether it is valid."""

from __future__ import annotations

import argparse

from .._navolith_sdk import NavFile
from .files import failure_text


def register(commands: argparse._SubParsersAction[argparse.ArgumentParser]) -> None:
    command = commands.add_parser(
        "validate",
        help="check that files read as .nvl",
        description="Read each file whole and print 'ok' or the reader's exact error. "
        "The exit status is 0 only when every file is valid.",
    )
    command.add_argument("files", nargs="+", metavar="FILE")
    command.set_defaults(run=run)


def run(arguments: argparse.Namespace) -> int:
    failed = 0
    for path in arguments.files:
        try:
            NavFile.open(path)
        except (OSError, ValueError, MemoryError) as error:
            failed += 1
            print(failure_text(path, error))
        else:
            print(f"{path}: ok")
    return 1 if failed else 0
