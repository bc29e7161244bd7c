"""Sphinx configuration of the navolith_sdk documentation (``make docs``)."""

from __future__ import annotations

import pathlib
import sys

sys.path.insert(0, str(pathlib.Path(__file__).parent / "_ext"))

project = "navolith_sdk"
copyright = "navolith"
author = "navolith"

extensions = [
    "myst_parser",
    "sphinx.ext.autodoc",
    "navolith_api",
]

source_suffix = {".md": "markdown"}
root_doc = "index"
exclude_patterns = ["_build", "_ext"]

myst_enable_extensions = ["colon_fence", "deflist"]
myst_heading_anchors = 3

# The compiled module's docstrings are reStructuredText in which single back-quotes
# mark code, as they do in Markdown.
default_role = "literal"

autodoc_member_order = "bysource"
autodoc_default_options = {"members": True, "undoc-members": True}
autodoc_typehints = "signature"

# Types from outside the package that the signatures name; Python's own documentation
# is not linked (the build stays offline).
nitpick_ignore = [
    ("py:class", "datetime.datetime"),
    ("py:class", "datetime.timedelta"),
    ("py:class", "PathLike"),
    ("py:class", "os.PathLike"),
    ("py:class", "SkipEvent"),
    ("py:class", "collections.abc.Sequence"),
    ("py:class", "collections.abc.Mapping"),
    ("py:class", "collections.abc.Buffer"),
    ("py:class", "Buffer"),
    ("py:class", "CapsuleType"),
    # The protocols of the column parameters: numpy's array interface and Arrow's capsules.
    ("py:class", "_ArrayInterface"),
    ("py:class", "_ArrowStream"),
    ("py:class", "_ArrowArray"),
    # Helpers of the conversions that their signatures name but the package does not export.
    ("py:class", "navolith_sdk.convert.progress.Progress"),
    ("py:class", "navolith_sdk.convert.columns.ImportedTrack"),
    # The dataset's type aliases (a path, a pattern or files; "raise" or "skip") and Dask's frame.
    ("py:class", "collections.abc.Iterable"),
    ("py:class", "Source"),
    ("py:class", "OnError"),
    ("py:class", "dask.dataframe.DataFrame"),
    # The track analysis's type aliases (a track source, a duration, numpy arrays) and numpy's types.
    ("py:class", "navolith_sdk.track.Source"),
    ("py:class", "navolith_sdk.track.Duration"),
    ("py:class", "navolith_sdk.track.Floats"),
    ("py:class", "navolith_sdk.track.Ints"),
    ("py:class", "numpy._typing._array_like.ArrayLike"),
    ("py:class", "numpy._typing._array_like.NDArray"),
    ("py:class", "numpy.ndarray"),
    ("py:class", "numpy.datetime64"),
    ("py:class", "numpy.bool"),
]

html_theme = "alabaster"
html_title = "navolith_sdk"
html_static_path: list[str] = []
