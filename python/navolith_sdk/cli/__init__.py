"""The `navolith` command: inspect, check, convert and draw `.nvl` files, and recover
them from recording journals.

Exit status: 0 when everything asked for was done, 1 when an input could not be read
or converted (the message names the file), 2 for a usage error.
"""

from __future__ import annotations

import argparse
import logging
import os
import sys
from collections.abc import Sequence

from ..convert import ConversionError
from . import convert_commands, cut, info, plot, recover, validate
from .files import error_text

FAILED = 1


def parser() -> argparse.ArgumentParser:
    top = argparse.ArgumentParser(
        prog="navolith",
        description="Inspect, check, convert and draw navigation data files (.nvl).",
    )
    commands = top.add_subparsers(dest="command", metavar="COMMAND", required=True)
    for module in (info, validate, convert_commands, cut, plot, recover):
        module.register(commands)
    return top


def main(argv: Sequence[str] | None = None) -> int:
    arguments = parser().parse_args(argv)
    logging.basicConfig(level=logging.WARNING, format="navolith: %(message)s")
    try:
        status: int = arguments.run(arguments)
        sys.stdout.flush()
        return status
    except BrokenPipeError:
        # The reader of our output went away (`| head`): say nothing more to it.
        os.dup2(os.open(os.devnull, os.O_WRONLY), sys.stdout.fileno())
        return FAILED
    except (ConversionError, OSError, ValueError, MemoryError) as error:
        print(f"navolith: error: {describe(error)}", file=sys.stderr)
        return FAILED
    except KeyboardInterrupt:
        return 130


def describe(error: Exception) -> str:
    """The error's own text, with the file name where the text does not carry it."""
    if isinstance(error, OSError) and error.filename is not None and error.strerror:
        return f"{error.filename}: {error.strerror}"
    return error_text(error)
