"""The wheel that `make wheel` builds and repairs: a manylinux abi3 wheel whose extension
links HDF5, libdeflate, zlib, libexpat and the C++ runtime into itself, needs only the C library,
exports one symbol, and lives beside another HDF5 (h5py's) in one process."""

from __future__ import annotations

import io
import os
import pathlib
import re
import subprocess
import sys
import venv
import zipfile

import pytest
from elftools.elf.dynamic import DynamicSection
from elftools.elf.elffile import ELFFile

REPO = pathlib.Path(__file__).resolve().parents[2]
SUPPORT = pathlib.Path(__file__).resolve().parent / "support"
EXTENSION = "navolith_sdk/_navolith_sdk.abi3.so"
# The C library: libc, its maths part libm, and the dynamic loader.
C_LIBRARY = {"libc.so.6", "libm.so.6", "ld-linux-x86-64.so.2"}


@pytest.fixture(scope="session")
def wheel() -> pathlib.Path:
    wheels = sorted((REPO / "build" / "dist").glob("*.whl"))
    assert len(wheels) == 1, f"make wheel leaves one repaired wheel in build/dist, found {wheels}"
    return wheels[0]


@pytest.fixture(scope="session")
def extension(wheel) -> ELFFile:
    with zipfile.ZipFile(wheel) as archive:
        return ELFFile(io.BytesIO(archive.read(EXTENSION)))


@pytest.fixture(scope="session")
def fresh_python(wheel, tmp_path_factory) -> pathlib.Path:
    """A new venv of this interpreter holding only pip and the wheel."""
    root = tmp_path_factory.mktemp("fresh-venv")
    venv.create(root, with_pip=True)
    python = root / "bin" / "python"
    subprocess.run([python, "-m", "pip", "install", "-q", "--no-deps", "--no-index", wheel],
                   check=True, timeout=300)
    return python


def clean_environment() -> dict[str, str]:
    return {k: v for k, v in os.environ.items() if k not in ("LD_LIBRARY_PATH", "LD_PRELOAD", "PYTHONPATH")}


def test_wheel_is_manylinux_abi3_and_bundles_nothing(wheel):
    assert re.fullmatch(r"navolith_sdk-[0-9.]+-cp312-abi3-manylinux_2_[0-9]+_x86_64\.whl", wheel.name)
    with zipfile.ZipFile(wheel) as archive:
        shared_objects = [name for name in archive.namelist() if ".so" in name]
    assert shared_objects == [EXTENSION]


def test_extension_needs_only_the_c_library(extension):
    dynamic = extension.get_section_by_name(".dynamic")
    assert isinstance(dynamic, DynamicSection)
    needed = {tag.needed for tag in dynamic.iter_tags() if tag.entry.d_tag == "DT_NEEDED"}
    assert needed <= C_LIBRARY, needed - C_LIBRARY
    search_paths = [tag.entry.d_tag for tag in dynamic.iter_tags() if tag.entry.d_tag in ("DT_RPATH", "DT_RUNPATH")]
    assert search_paths == []


def test_extension_exports_only_its_init_function(extension):
    exported = {
        symbol.name
        for symbol in extension.get_section_by_name(".dynsym").iter_symbols()
        if symbol["st_shndx"] != "SHN_UNDEF" and symbol["st_info"]["bind"] != "STB_LOCAL"
    }
    assert exported == {"PyInit__navolith_sdk"}


ROUND_TRIP = """
import datetime as dt
import navolith_sdk
from navolith_sdk import Annotation, Meta, NavFile, NavFileBuilder, NavFix

t0 = dt.datetime(2024, 5, 1, 12, 0, tzinfo=dt.timezone.utc)
builder = NavFileBuilder().with_meta(Meta(title="Morning drive"))
for i in range(5):
    builder.add(NavFix(51.5 + i * 1e-4, -0.1, gps_time=t0 + dt.timedelta(seconds=i), speed_mps=13.9))
builder.add(Annotation(t0 + dt.timedelta(seconds=2.5), label="coffee"))
builder.finish().write_to_file("drive")
track = NavFile.open("drive.nvl")
assert track.points.latitudes() == [51.5 + i * 1e-4 for i in range(5)]
assert track.meta.title == "Morning drive" and track.markers[0].label == "coffee"
assert NavFile.from_bytes(track.to_bytes()).points.latitudes() == track.points.latitudes()
print(navolith_sdk.__file__)
"""


def test_fresh_venv_installs_the_wheel_and_round_trips_a_file(fresh_python, tmp_path):
    run = subprocess.run([fresh_python, "-I", "-c", ROUND_TRIP], cwd=tmp_path, env=clean_environment(),
                         capture_output=True, text=True, timeout=120)
    assert run.returncode == 0, run.stderr
    assert pathlib.Path(run.stdout.strip()).is_relative_to(fresh_python.parent.parent)
    installed = subprocess.run([fresh_python, "-m", "pip", "list", "--format=freeze"],
                               capture_output=True, text=True, check=True, timeout=120).stdout.split()
    assert sorted(name.split("==")[0] for name in installed) == ["navolith_sdk", "pip"]


# Writes with one HDF5 and reads with the other, both ways, after importing in the given
# order; the only HDF5 libraries the process maps are h5py's own.
BESIDE_H5PY = """
import sys
first = sys.argv[1]
if first == "h5py":
    import h5py
    import navolith_sdk
else:
    import navolith_sdk
    import h5py
import datetime as dt
import nvl_craft as craft
from navolith_sdk import NavFile, NavFileBuilder, NavFix

t0 = dt.datetime(2024, 5, 1, 12, 0, tzinfo=dt.timezone.utc)
builder = NavFileBuilder()
for i in range(3):
    builder.add(NavFix(51.5 + i * 1e-4, -0.1 - i * 1e-4, gps_time=t0 + dt.timedelta(seconds=i)))
builder.finish().write_to_file("ours")
with h5py.File("ours.nvl", "r") as f:
    assert f["nav_points/lat"][:].tolist() == [51.5 + i * 1e-4 for i in range(3)]
    assert f["nav_points/lon"][:].tolist() == [-0.1 - i * 1e-4 for i in range(3)]

sample = craft.sample_recording()
craft.write_nvl("theirs.nvl", craft.columns(sample))
read = NavFile.open("theirs.nvl")
assert [p.lat for p in read.points] == [p["lat"] for p in sample.points]
assert [m.label for m in read.markers] == ["bridge", None]
assert [c.name for c in read.channels] == ["accel", "heart_rate", "wheel_angle"]

with open("/proc/self/maps") as maps:
    libraries = {line.split()[-1] for line in maps if "libhdf5" in line}
assert libraries and all("/h5py.libs/" in library for library in libraries), libraries
"""


@pytest.mark.parametrize("first", ["h5py", "navolith_sdk"])
def test_works_beside_h5py_in_one_process(first, tmp_path):
    env = clean_environment() | {"PYTHONPATH": str(SUPPORT)}
    run = subprocess.run([sys.executable, "-c", BESIDE_H5PY, first], cwd=tmp_path, env=env,
                         capture_output=True, text=True, timeout=120)
    assert run.returncode == 0, run.stderr


def test_a_filter_it_lacks_is_refused_without_looking_for_plugins():
    """The private HDF5 loads no filter plugins from the machine."""
    import h5py

    from navolith_sdk import NavFile
    from recording import full_builder

    image = io.BytesIO(full_builder().finish().to_bytes())
    with h5py.File(image, "r+") as f:
        old = f["nav_points/lat"]
        data, attributes = old[()], dict(old.attrs)
        del f["nav_points/lat"]
        lzf = f["nav_points"].create_dataset("lat", data=data, compression="lzf", chunks=(8192,), maxshape=(None,))
        lzf.attrs.update(attributes)
    with pytest.raises(ValueError, match="required filter 'lzf' is not registered: filter plugins disabled$"):
        NavFile.from_bytes(image.getvalue())
