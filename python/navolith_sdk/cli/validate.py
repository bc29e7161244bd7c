"""`navolith validate FILE...`: read each file whole and say whether it is valid."""

from __future__ import annotations

import argparse

from .._navolith_sdk import NavFile
from .files import FileProblem, naming


def register(commands: argparse._SubParsersAction) -> None:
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
            with naming(path):
                NavFile.open(path)
        except FileProblem as problem:
            failed += 1
            print(problem)
        else:
            print(f"{path}: ok")
    return 1 if failed else 0
