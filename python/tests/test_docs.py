"""The documentation in docs/: every code example runs, and the API reference lists every name.

A page's ``python`` and ``pycon`` code blocks run in order in one namespace, in an empty
working directory, as a reader would run them. A block with ``>>>`` prompts is a doctest:
its printed output must match. Other blocks must run without raising.
"""

from __future__ import annotations

import doctest
import logging
import pathlib
import re

import pytest

import navolith_sdk
import navolith_sdk.convert

DOCS = pathlib.Path(__file__).resolve().parents[2] / "docs"
PAGES = sorted(DOCS.rglob("*.md"))
RUN_LANGUAGES = {"python", "pycon"}
# A fenced block: its opening fence (three or more back-quotes), the language, the body.
FENCE = re.compile(r"^(?P<fence>`{3,})(?P<lang>[^\s`]*)[^\n]*\n(?P<body>.*?)^(?P=fence)[ \t]*$", re.M | re.S)
LOGGERS = ("", "navolith_sdk", "navolith_sdk.builder", "navolith_sdk.read", "navolith_sdk.provenance",
           "_navolith_sdk")  # fmt: skip


def code_blocks(page: pathlib.Path) -> list[tuple[int, str]]:
    """(line number, source) of each block of the page that runs."""
    text = page.read_text(encoding="utf-8")
    return [
        (text.count("\n", 0, match.start()) + 2, match["body"])
        for match in FENCE.finditer(text)
        if match["lang"] in RUN_LANGUAGES
    ]


@pytest.fixture
def restore_logging():
    """Put back the loggers' handlers, levels and propagation that an example changed."""
    saved = {name: (list(lg.handlers), lg.level, lg.propagate) for name in LOGGERS
             for lg in [logging.getLogger(name)]}  # fmt: skip
    yield
    for name, (handlers, level, propagate) in saved.items():
        logger = logging.getLogger(name)
        logger.handlers[:] = handlers
        logger.setLevel(level)
        logger.propagate = propagate


@pytest.mark.parametrize("page", [p for p in PAGES if code_blocks(p)], ids=lambda p: str(p.relative_to(DOCS)))
def test_examples_run(page, tmp_path, monkeypatch, restore_logging):
    monkeypatch.chdir(tmp_path)
    namespace: dict = {"__name__": "__main__"}
    parser = doctest.DocTestParser()
    flags = doctest.ELLIPSIS | doctest.NORMALIZE_WHITESPACE
    for line, source in code_blocks(page):
        where = f"{page.relative_to(DOCS)}:{line}"
        if ">>>" not in source:
            exec(compile(source, where, "exec"), namespace)
            continue
        test = parser.get_doctest(source, namespace, where, str(page), line - 1)
        report: list[str] = []
        runner = doctest.DocTestRunner(optionflags=flags)
        result = runner.run(test, out=report.append, clear_globs=False)
        assert result.failed == 0, "".join(report)
        namespace.update(test.globs)  # the doctest ran in a copy of the namespace


def test_api_reference_names_every_public_name():
    text = (DOCS / "api.md").read_text(encoding="utf-8")
    documented = set(re.findall(r"^\.\. (?:auto\w+|py:data):: (\w+)", text, re.M))
    assert (set(navolith_sdk.__all__) | set(navolith_sdk.convert.__all__)) - documented == set()
