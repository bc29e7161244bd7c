"""Sizes a file, an image or a journal declares that memory cannot hold give a clear error
(MemoryError, or OSError where the file cannot be read at all), never an abort.

Each case runs in one child process whose address space is limited (RLIMIT_AS), so an
allocation the reader asks for fails at once instead of filling the machine.
"""

from __future__ import annotations

import json
import os
import subprocess
import sys
import textwrap

import h5py
import numpy as np
import pytest
from recording import three_fix_builder

LIMIT = 1 << 30  # the child's address space: far below what the hostile sizes ask for

CHILD = textwrap.dedent(
    """
    import json, resource, sys
    resource.setrlimit(resource.RLIMIT_AS, ({limit}, {limit}))
    from navolith_sdk import NavFile, NavFileBuilder
    from navolith_sdk.cli import main
    from navolith_sdk.dataset import Dataset

    def outcome(call):
        try:
            value = call()
        except BaseException as error:
            return [type(error).__name__, str(error)]
        return ["ok", value]

    sparse, zero, image, good = sys.argv[1:]
    cases = {{
        "open sparse": lambda: NavFile.open(sparse) and None,
        "open /dev/zero": lambda: NavFile.open(zero) and None,
        "from_bytes of a huge dataset": lambda: NavFile.from_bytes(open(image, "rb").read()) and None,
        "recover sparse": lambda: NavFileBuilder.recover(sparse) and None,
        "recover /dev/zero": lambda: NavFileBuilder.recover(zero) and None,
        "validate sparse": lambda: main(["validate", sparse]),
        "dataset schema": lambda: Dataset([sparse, good]).__arrow_c_schema__() and None,
        "dataset schema, skipping": lambda: (
            ds := Dataset([sparse, good], on_error="skip"),
            ds.__arrow_c_schema__(),
            ds.skipped,
        )[2],
    }}
    print(json.dumps({{name: outcome(call) for name, call in cases.items()}}))
    """
)


@pytest.fixture(scope="module")
def outcomes(tmp_path_factory) -> dict[str, list]:
    folder = tmp_path_factory.mktemp("memory")
    sparse = folder / "sparse.nvl"
    sparse.touch()
    os.truncate(sparse, 100 << 30)  # 100 GiB of nothing, holding no block
    image = folder / "huge-dataset.nvl"
    with h5py.File(image, "w") as h5:
        h5.attrs["navolith_version"] = "2"
        # 1.5 GB declared, under the size guard of a 2 MB file (1032 bytes per byte).
        h5.create_group("nav_points").create_dataset("time", shape=(190_000_000,), dtype="<i8", chunks=(8192,))
        h5.create_dataset("padding", data=np.random.default_rng(1).integers(0, 255, 2 << 20, dtype=np.uint8))
    good = folder / "good.nvl"
    three_fix_builder().finish().write_to_file(good)
    done = subprocess.run(
        [sys.executable, "-c", CHILD.format(limit=LIMIT), str(sparse), "/dev/zero", str(image), str(good)],
        capture_output=True,
        text=True,
        timeout=120,
        check=False,
    )
    assert done.returncode == 0, done.stderr
    result = json.loads(done.stdout.splitlines()[-1])
    result["validate output"] = done.stdout.splitlines()[0]
    result["sparse"] = str(sparse)
    return result


@pytest.mark.parametrize(
    "case, kind, message",
    [
        ("open sparse", "MemoryError", ""),
        ("open /dev/zero", "OSError", "I/O error: not a regular file"),
        ("from_bytes of a huge dataset", "MemoryError", ""),
        ("recover sparse", "MemoryError", ""),
        ("recover /dev/zero", "OSError", 'I/O error: not a regular file: "/dev/zero"'),
        ("dataset schema", "MemoryError", '"{sparse}": out of memory while reading a file'),
    ],
)
def test_an_impossible_size_is_an_error(outcomes, case, kind, message):
    assert outcomes[case] == [kind, message.replace("{sparse}", outcomes["sparse"])]


def test_validate_reports_the_file_and_a_skipping_dataset_skips_it(outcomes):
    sparse = outcomes["sparse"]
    assert outcomes["validate sparse"] == ["ok", 1]
    assert outcomes["validate output"] == f"{sparse}: out of memory"
    assert outcomes["dataset schema, skipping"] == ["ok", [[sparse, "out of memory while reading a file"]]]
