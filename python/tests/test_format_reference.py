"""docs/format/nvl.md against a written file: every attribute and dataset its tables name.

The tables of the format reference are parsed, so the test follows the document: a
dataset, attribute, type, shape, chunk or attribute text that the document and the file
disagree on fails here, and so does an object the file holds that the document leaves out.
"""

from __future__ import annotations

import datetime as dt
import io
import pathlib
import re

import h5py
import numpy as np
import pytest

from navolith_sdk import Channel, NavFile
from recording import T0, full_builder

REFERENCE = pathlib.Path(__file__).resolve().parents[2] / "docs" / "format" / "nvl.md"
SHUFFLE, DEFLATE = h5py.h5z.FILTER_SHUFFLE, h5py.h5z.FILTER_DEFLATE
NUMERIC = {"int64", "uint64", "uint32", "float64", "float32"}


# ---- The document ------------------------------------------------------------------------


def sections(text: str) -> dict[str, str]:
    """The text under each heading, keyed by the heading's text."""
    parts = re.split(r"^#{2,3} (.+)$", text, flags=re.M)
    return {parts[i].strip(): parts[i + 1] for i in range(1, len(parts), 2)}


def tables(text: str) -> list[list[dict[str, str]]]:
    """Every Markdown table of `text`, as rows keyed by the header's cells."""
    found = []
    for block in re.findall(r"(?:^\|.*\|[ \t]*\n)+", text, flags=re.M):
        lines = block.strip().splitlines()
        header = [cell.strip() for cell in lines[0].strip("|").split("|")]
        rows = [[cell.strip() for cell in line.strip("|").split("|")] for line in lines[2:]]
        found.append([dict(zip(header, row)) for row in rows])
    return found


def table_with(section: str, first_column: str) -> list[dict[str, str]]:
    matches = [t for t in tables(section) if t and next(iter(t[0])) == first_column]
    assert len(matches) == 1, f"one table starting with {first_column!r}"
    return matches[0]


def name_of(cell: str) -> str:
    return re.match(r"`([^`]+)`", cell)[1]


def attribute_texts(cell: str) -> dict[str, str]:
    """`name` = `text` pairs of an attributes cell."""
    return dict(re.findall(r"`(\w+)` = `([^`]*)`", cell))


def dimensions(cell: str, counts: dict[str, int]) -> tuple[int, ...]:
    """A shape or chunk cell such as `[A, 256]` or `[max(1, 8192 // k), k]`, evaluated."""
    expression = name_of(cell)
    return tuple(eval(expression, {"__builtins__": {}, "max": max}, dict(counts)))


class Reference:
    def __init__(self, text: str) -> None:
        self.sections = sections(text)
        self.dtypes = {
            name_of(row["type"]): np.dtype(name_of(row["NumPy dtype"]))
            for row in table_with(self.sections["Element types"], "type")
            if name_of(row["type"]) != "text"
        }
        self.root = table_with(self.sections["Root attributes"], "attribute")
        self.groups = {name_of(row["group"]) for row in table_with(self.sections["Groups"], "group")}
        channel_section = self.sections["Group `channels/<name>`"]
        self.channel_attributes = table_with(channel_section, "attribute")
        self.datasets = {
            name_of(heading.removeprefix("Group ")): table_with(body, "dataset")
            for heading, body in self.sections.items()
            if heading.startswith("Group `")
        }


@pytest.fixture(scope="module")
def reference() -> Reference:
    return Reference(REFERENCE.read_text(encoding="utf-8"))


# ---- The file ----------------------------------------------------------------------------


@pytest.fixture(scope="module")
def written() -> tuple[h5py.File, NavFile]:
    """A file holding every group, attribute and both kinds of channel."""
    builder = full_builder()
    builder.add(Channel("yaw", [T0, T0 + dt.timedelta(seconds=1)], [1.0, 2.0], unit="deg", period_deg=360.0))
    data = builder.finish().to_bytes()
    return h5py.File(io.BytesIO(data), "r"), NavFile.from_bytes(data)


def row_counts(nav: NavFile) -> dict[str, int]:
    reports = [p.satellites for p in nav.points if p.satellites is not None]
    return {
        "N": len(nav.points),
        "R": len(reports),
        "S": sum(len(r.tracked) for r in reports),
        "A": len(nav.markers),
        "E": len(nav.event_markers),
        "T": len(nav.event_marker_styles),
    }


def text_attribute(obj, name: str) -> str:
    """The attribute's text, after checking the form the reference gives text attributes."""
    attr = h5py.h5a.open(obj.id, name.encode())
    kind = attr.get_type()
    assert isinstance(kind, h5py.h5t.TypeStringID) and not kind.is_variable_str(), name
    assert kind.get_cset() == h5py.h5t.CSET_UTF8 and kind.get_strpad() == h5py.h5t.STR_NULLPAD, name
    assert attr.shape == (), name
    value = bytes(obj.attrs[name]).decode()
    assert kind.get_size() == max(len(value.encode()), 1), name
    return value


def check_dataset(dataset: h5py.Dataset, row: dict[str, str], reference: Reference, counts: dict[str, int]):
    where = dataset.name
    kind = row["type"]
    assert dataset.dtype == reference.dtypes[kind], where
    shape = dimensions(row["shape"], counts)
    assert dataset.shape == shape, where
    assert dataset.chunks == dimensions(row["chunk"], counts), where
    assert dataset.maxshape == (None, *shape[1:]), where
    plist = dataset.id.get_create_plist()
    pipeline = [plist.get_filter(i) for i in range(plist.get_nfilters())]
    filters = [(code, values[0] if code == DEFLATE else None) for code, _, values, _ in pipeline]
    assert filters == ([(SHUFFLE, None)] if kind in NUMERIC else []) + [(DEFLATE, 6)], where
    assert {name: text_attribute(dataset, name) for name in dataset.attrs} == attribute_texts(row["attributes"]), where


# ---- The checks ---------------------------------------------------------------------------


def test_root_attributes(written, reference):
    h5, _ = written
    assert set(h5.attrs) == {name_of(row["attribute"]) for row in reference.root}
    for row in reference.root:
        assert row["type"] == "text"
        text_attribute(h5, name_of(row["attribute"]))
    assert text_attribute(h5, "navolith_version") == "2"


def test_groups(written, reference):
    h5, _ = written
    assert set(h5) == reference.groups
    assert set(reference.datasets) == reference.groups - {"channels"} | {"channels/<name>"}


def test_group_datasets(written, reference):
    h5, nav = written
    counts = row_counts(nav)
    assert all(counts.values()), "the file holds a row in every group"
    for group, rows in reference.datasets.items():
        if group == "channels/<name>":
            continue
        assert set(h5[group]) == {name_of(row["dataset"]) for row in rows}, group
        for row in rows:
            check_dataset(h5[group][name_of(row["dataset"])], row, reference, counts)


def test_channel_groups(written, reference):
    h5, nav = written
    rows = reference.datasets["channels/<name>"]
    attributes = {name_of(row["attribute"]): row for row in reference.channel_attributes}
    assert [c.name for c in nav.channels] == list(h5["channels"])
    kinds = set()
    for channel in nav.channels:
        group = h5["channels"][channel.name]
        kind = "vector" if channel.is_vector else "scalar"
        kinds.add(kind)
        counts = {"n": len(channel.times), "k": len(channel.components)}
        wanted = [row for row in rows if "(" not in row["dataset"] or f"({kind} channel)" in row["dataset"]]
        assert set(group) == {name_of(row["dataset"]) for row in wanted}
        for row in wanted:
            check_dataset(group[name_of(row["dataset"])], row, reference, counts)
        assert set(group.attrs) <= set(attributes), channel.name
        for name in group.attrs:
            row = attributes[name]
            attr = group.attrs.get_id(name)
            if row["type"] == "text":
                assert attr.get_type().get_cset() == h5py.h5t.CSET_UTF8, name
                assert attr.get_type().get_strpad() == h5py.h5t.STR_NULLPAD, name
                assert not attr.get_type().is_variable_str(), name
            else:
                assert attr.dtype == reference.dtypes[row["type"]], name
            expected = () if row["shape"] == "scalar" else dimensions(row["shape"], counts)
            assert attr.shape == expected, name
    assert kinds == {"scalar", "vector"}
    seen = {name for channel in nav.channels for name in h5["channels"][channel.name].attrs}
    assert seen == set(attributes), "the file holds every channel attribute"

