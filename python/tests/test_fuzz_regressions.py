"""The fuzzing reproducers of fuzz/regressions replayed through the installed extension,
whose HDF5 is linked into it: each gives a NavFile or a ValueError with a message, and
where its `.expected` file exists exactly the outcome that file states ("ok" or the
message), as the core's own replay does."""

from __future__ import annotations

import pathlib

import pytest

from navolith_sdk import NavFile

REGRESSIONS = pathlib.Path(__file__).resolve().parents[2] / "fuzz" / "regressions"
INPUTS = sorted(p for p in REGRESSIONS.iterdir() if p.is_file() and p.suffix not in (".expected", ".md"))


def outcome(data: bytes) -> str:
    try:
        NavFile.from_bytes(data)
    except ValueError as error:
        return str(error)
    return "ok"


@pytest.mark.parametrize("reproducer", INPUTS, ids=[p.name for p in INPUTS])
def test_reproducer_gives_its_expected_outcome(reproducer):
    result = outcome(reproducer.read_bytes())
    assert result
    expected = reproducer.with_name(reproducer.name + ".expected")
    if expected.exists():
        assert result == expected.read_text().rstrip("\n")
