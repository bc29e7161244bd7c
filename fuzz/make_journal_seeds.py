#!/usr/bin/env python3
"""Writes the journal fuzzing seeds fuzz/journal_seeds/ with the installed extension
module: a journal of every item kind, the same torn in its last record, one of steady
fixes, one holding only its options, and a bare header.

    .venv/bin/python fuzz/make_journal_seeds.py [out_dir]

The output is deterministic, so re-running it leaves the committed seeds unchanged.
"""

from __future__ import annotations

import pathlib
import sys
import tempfile

HERE = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parent / "python" / "tests"))
sys.path.insert(0, str(HERE.parent / "python" / "tests" / "support"))

from journal_crash import add, configure  # noqa: E402
from navolith_sdk import NavFileBuilder  # noqa: E402
from recording import full_builder  # noqa: E402


def journal_of(fill) -> bytes:
    with tempfile.TemporaryDirectory() as directory:
        path = pathlib.Path(directory) / "seed.journal"
        builder = NavFileBuilder().with_journal(path)
        fill(builder)
        builder.finish()
        return path.read_bytes()


def steady_recording(builder: NavFileBuilder) -> None:
    configure(builder)
    for i in range(60):
        add(builder, i)


def main() -> None:
    out = pathlib.Path(sys.argv[1]) if len(sys.argv) > 1 else HERE / "journal_seeds"
    out.mkdir(parents=True, exist_ok=True)
    every_kind = journal_of(full_builder)
    seeds = {
        "every-kind": every_kind,
        "every-kind-torn": every_kind[:-3],
        "steady-recording": journal_of(steady_recording),
        "options-only": journal_of(lambda b: b.with_title("t").with_lenient_errors()),
        "header-only": every_kind[:16],
    }
    for name, data in seeds.items():
        (out / name).write_bytes(data)


if __name__ == "__main__":
    main()
