"""Columns stored in ways other than our writer's read the same; damaged chunks are refused."""

from __future__ import annotations

import io
import zlib

import h5py
import numpy as np
import pytest

from navolith_sdk import NavFile, NavFileBuilder, NavFix, Satellite, SatelliteReport, Constellation
from recording import at

ROWS = 20_000  # three chunks of 8192 rows, the last one partly filled


def columns(file: NavFile) -> list[list]:
    points = file.points
    return [
        points.latitudes(),
        points.longitudes(),
        points.gps_times(),
        points.sys_times(),
        points.headings(),
        points.speeds_mps(),
        points.eph_m_values(),
    ]


@pytest.fixture(scope="module")
def image() -> bytes:
    builder = NavFileBuilder()
    sats = [Satellite(Constellation.GPS, prn, in_fix=True, elevation=30.0, snr=40.0) for prn in (3, 9)]
    for i in range(ROWS):
        t = at(i * 0.1)
        builder.add(
            NavFix(
                50.0 + i * 1e-5,
                8.0 - i * 1e-5,
                gps_time=t if i % 5 or i % 3 == 0 else None,
                sys_time=t if i % 3 else None,
                heading=float(i % 360) if i % 7 else None,
                speed_mps=0.25 * i,
                eph_m=None if i % 11 == 0 else 3.0,
            )
        )
        if i % 50 == 0:
            builder.add(SatelliteReport(sats, gps_time=t))
    return builder.finish().to_bytes()


def rewritten(image: bytes, group: str, **storage) -> bytes:
    """The image with every dataset of `group` written again by h5py with `storage`."""
    buffer = io.BytesIO(image)
    with h5py.File(buffer, "r+") as f:
        for name in list(f[group]):
            dataset = f[group][name]
            data, attrs = dataset[()], dict(dataset.attrs)
            del f[group][name]
            created = f[group].create_dataset(name, data=data, **storage)
            created.attrs.update(attrs)
    return buffer.getvalue()


# h5py refuses a chunk longer than the data unless the dataspace may grow.
GROWS = {"maxshape": (None,)}
STORAGE = {
    "contiguous": {},
    "chunked, no filters": {"chunks": (1000,), **GROWS},
    "deflate without shuffle": {"chunks": (8192,), "compression": "gzip", "compression_opts": 9, **GROWS},
    "shuffle, deflate and checksum": {
        "chunks": (4096,),
        "shuffle": True,
        "compression": "gzip",
        "fletcher32": True,
        **GROWS,
    },
    "shuffle without deflate": {"chunks": (8192,), "shuffle": True, **GROWS},
    "one chunk larger than the data": {
        "chunks": (50_000,),
        "shuffle": True,
        "compression": "gzip",
        **GROWS,
    },
}


@pytest.mark.parametrize("storage", STORAGE.values(), ids=STORAGE.keys())
def test_other_storage_settings_read_the_same(image, storage):
    expected = columns(NavFile.from_bytes(image))
    for group in ("nav_points", "sat_reports", "tracked_sats"):
        changed = rewritten(image, group, **storage)
        file = NavFile.from_bytes(changed)
        assert columns(file) == expected, group
        reports = [p.satellites for p in NavFile.from_bytes(image).points[:101]]
        assert [p.satellites for p in file.points[:101]] == reports, group


def test_big_endian_columns_read_the_same(image):
    buffer = io.BytesIO(image)
    with h5py.File(buffer, "r+") as f:
        for name in ("time", "gps_time_us", "lat", "heading"):
            dataset = f["nav_points"][name]
            data, attrs = dataset[()], dict(dataset.attrs)
            del f["nav_points"][name]
            swapped = data.astype(data.dtype.newbyteorder(">"))
            created = f["nav_points"].create_dataset(
                name, data=swapped, chunks=(8192,), shuffle=True, compression="gzip", **GROWS
            )
            created.attrs.update(attrs)
    assert columns(NavFile.from_bytes(buffer.getvalue())) == columns(NavFile.from_bytes(image))


def test_our_chunks_read_by_h5py_and_its_chunks_by_us(image):
    ours = NavFile.from_bytes(image)
    with h5py.File(io.BytesIO(image), "r") as f:
        assert f["nav_points/lat"][()].tolist() == ours.points.latitudes()
        assert f["nav_points/speed_mps"][()].tolist() == ours.points.speeds_mps()
    # The same filters and chunks, compressed by the library this time.
    theirs = rewritten(
        image, "nav_points", chunks=(8192,), shuffle=True, compression="gzip", compression_opts=6, **GROWS
    )
    assert columns(NavFile.from_bytes(theirs)) == columns(ours)


def damaged(image: bytes, damage) -> bytes:
    """The image with the first chunk of nav_points/lat replaced by `damage(mask, stored)`."""
    buffer = io.BytesIO(image)
    with h5py.File(buffer, "r+") as f:
        lat = f["nav_points/lat"].id
        mask, stored = lat.read_direct_chunk((0,))
        new_mask, new_stored = damage(mask, stored)
        lat.write_direct_chunk((0,), new_stored, filter_mask=new_mask)
    return buffer.getvalue()


DAMAGE = {
    "truncated": lambda mask, stored: (mask, stored[: len(stored) // 2]),
    "not a DEFLATE stream": lambda mask, stored: (mask, b"\x00" * len(stored)),
    "inflates to too much": lambda mask, stored: (
        mask,
        zlib.compress(np.zeros(8193, dtype="<f8").tobytes()),
    ),
    "unfiltered, wrong size": lambda mask, stored: (0b11, stored[:-1]),
}


@pytest.mark.parametrize("damage", DAMAGE.values(), ids=DAMAGE.keys())
def test_damaged_chunk_is_an_hdf5_error(image, damage):
    with pytest.raises(ValueError) as error:
        NavFile.from_bytes(damaged(image, damage))
    assert str(error.value) == "HDF5 error: a chunk does not decode to the size its dataset declares"


def sparse_speeds(image: bytes, storage: dict, first_chunk: tuple[int, bytes] | None = None) -> bytes:
    """The image with `speed_mps` stored again with `storage` in chunks of 8192 rows, its
    middle chunk never written (which leaves the read to the library) and, when given,
    its first chunk replaced by stored bytes (filter mask, bytes)."""
    buffer = io.BytesIO(image)
    with h5py.File(buffer, "r+") as f:
        group = f["nav_points"]
        data, attrs = group["speed_mps"][()], dict(group["speed_mps"].attrs)
        del group["speed_mps"]
        created = group.create_dataset(
            "speed_mps", shape=data.shape, dtype=data.dtype, chunks=(8192,), fillvalue=-1.5, **storage, **GROWS
        )
        created[:8192] = data[:8192]
        created[16384:] = data[16384:]
        created.attrs.update(attrs)
        if first_chunk is not None:
            mask, stored = first_chunk
            created.id.write_direct_chunk((0,), stored, filter_mask=mask)
    return buffer.getvalue()


OUR_FILTERS = {"shuffle": True, "compression": "gzip", "compression_opts": 6}


@pytest.mark.parametrize("storage", [OUR_FILTERS, {}], ids=["our filters", "no filters"])
def test_chunk_never_written_reads_the_fill_value(image, storage):
    speeds = NavFile.from_bytes(sparse_speeds(image, storage)).points.speeds_mps()
    expected = NavFile.from_bytes(image).points.speeds_mps()
    assert speeds[:8192] == expected[:8192] and speeds[16384:] == expected[16384:]
    assert speeds[8192:16384] == [-1.5] * 8192


# A chunk of 8192 doubles stored in fewer bytes than its filters can turn into 64 KiB:
# the library would copy the whole chunk out of the shorter bytes it decoded.
LIBRARY_READ_DAMAGE = {
    "no filters": ({}, (0, bytes(121))),
    "shuffle alone": ({"shuffle": True}, (0, bytes(121))),
    "deflate skipped": (OUR_FILTERS, (0b10, bytes(121))),
    "inflates short": (OUR_FILTERS, (0, zlib.compress(bytes(8192)))),
    "inflates short under a checksum": (
        {**OUR_FILTERS, "fletcher32": True},
        (0, zlib.compress(bytes(8192)) + bytes(4)),
    ),
}


@pytest.mark.parametrize("storage, first_chunk", LIBRARY_READ_DAMAGE.values(), ids=LIBRARY_READ_DAMAGE.keys())
def test_damaged_chunk_is_refused_before_the_library_reads_it(image, storage, first_chunk):
    with pytest.raises(ValueError) as error:
        NavFile.from_bytes(sparse_speeds(image, storage, first_chunk))
    assert str(error.value) == "HDF5 error: a chunk does not decode to the size its dataset declares"
