"""Autodoc for the compiled module: types from its stubs, code fences from its docstrings.

The compiled module carries text signatures without types. Its type stubs
(``python/navolith_sdk/_navolith_sdk.pyi``, kept true by stubtest) carry the types, so the
reference shows each signature and property type as the stubs declare it. The
docstrings stay the texts the module holds; a Markdown code fence in one is shown as a
code block.
"""

from __future__ import annotations

import ast
import pathlib
import re
from typing import Any

from sphinx.application import Sphinx
from sphinx.domains.python import PyAttribute
from sphinx.pycode import ModuleAnalyzer

STUBS = pathlib.Path(__file__).resolve().parents[2] / "python" / "navolith_sdk" / "_navolith_sdk.pyi"
PACKAGE = "navolith_sdk."


class Stubs:
    """Signatures and property types of the stub file, keyed by dotted name ("NavFix.lat")."""

    def __init__(self, path: pathlib.Path) -> None:
        self.signatures: dict[str, tuple[str, str | None]] = {}
        self.types: dict[str, str] = {}
        tree = ast.parse(path.read_text(encoding="utf-8"))
        # Private aliases of the stubs (``_Path``) are shown spelled out.
        self.aliases = {
            node.targets[0].id: ast.unparse(node.value)
            for node in tree.body
            if isinstance(node, ast.Assign) and isinstance(node.targets[0], ast.Name)
            and node.targets[0].id.startswith("_") and node.targets[0].id != "__all__"
        }
        for node in tree.body:
            if isinstance(node, ast.FunctionDef):
                self.signatures[node.name] = self._signature(node, None, drop_first=False)
            elif isinstance(node, ast.ClassDef):
                self._read_class(node)

    def _read_class(self, cls: ast.ClassDef) -> None:
        for node in cls.body:
            if isinstance(node, ast.AnnAssign) and isinstance(node.target, ast.Name):
                annotation = self._unparse(node.annotation)
                self.types[f"{cls.name}.{node.target.id}"] = re.sub(r"^ClassVar\[(.*)\]$", r"\1", annotation)
            if not isinstance(node, ast.FunctionDef):
                continue
            decorators = {ast.unparse(d) for d in node.decorator_list}
            if "property" in decorators:
                self.types[f"{cls.name}.{node.name}"] = self._unparse(node.returns)
            elif node.name == "__new__":
                params, _ = self._signature(node, cls.name, drop_first=True)
                self.signatures[cls.name] = (params, None)
            elif "overload" not in decorators:
                static = "staticmethod" in decorators
                self.signatures[f"{cls.name}.{node.name}"] = self._signature(node, cls.name, drop_first=not static)

    def _unparse(self, node: ast.AST) -> str:
        text = ast.unparse(node)
        for alias, spelled in self.aliases.items():
            text = re.sub(rf"\b{alias}\b", spelled, text)
        return text

    def _signature(self, node: ast.FunctionDef, owner: str | None, drop_first: bool) -> tuple[str, str | None]:
        args = node.args
        if drop_first:
            args = ast.arguments(
                posonlyargs=args.posonlyargs[1:] if args.posonlyargs else [],
                args=args.args[1:] if not args.posonlyargs else args.args,
                vararg=args.vararg,
                kwonlyargs=args.kwonlyargs,
                kw_defaults=args.kw_defaults,
                kwarg=args.kwarg,
                defaults=args.defaults,
            )
        params = f"({self._unparse(args)})"
        returns = self._unparse(node.returns) if node.returns is not None else None
        if owner is not None and returns == "Self":
            returns = owner
        return params, returns


def _stub_key(name: str) -> str | None:
    return name.removeprefix(PACKAGE) if name.startswith(PACKAGE) else None


def _signature(app: Sphinx, what: str, name: str, obj: Any, options: Any, signature: str | None,
               return_annotation: str | None) -> tuple[str | None, str | None] | None:
    key = _stub_key(name)
    stubs: Stubs = app.env.navolith_stubs  # type: ignore[attr-defined]
    if key is None:
        return None
    return stubs.signatures.get(key)


FENCE = re.compile(r"^(\s*)```(\w*)\s*$")


def _code_fences(app: Sphinx, what: str, name: str, obj: Any, options: Any, lines: list[str]) -> None:
    """Show a Markdown code fence of a docstring as a reStructuredText code block."""
    out: list[str] = []
    inside = False
    indent = ""
    for line in lines:
        match = FENCE.match(line)
        if match and not inside:
            inside, indent = True, match.group(1)
            out += [f"{indent}.. code-block:: {match.group(2) or 'text'}", ""]
        elif match and inside:
            inside = False
            out.append("")
        elif inside:
            out.append(f"{indent}   {line[len(indent):]}" if line.strip() else "")
        else:
            out.append(line)
    lines[:] = out


class StubTypedAttribute(PyAttribute):
    """``py:attribute`` that takes the type of a compiled class's property from the stubs."""

    def run(self) -> list[Any]:
        module = self.options.get("module", self.env.ref_context.get("py:module"))
        owner = self.env.ref_context.get("py:class")
        if "type" not in self.options and module == PACKAGE.rstrip(".") and owner:
            stubs: Stubs = self.env.navolith_stubs  # type: ignore[attr-defined]
            name = self.arguments[0].removeprefix(f"{owner}.")
            found = stubs.types.get(f"{owner}.{name}")
            if found is not None:
                self.options["type"] = found
        return super().run()


def _load_stubs(app: Sphinx) -> None:
    app.env.navolith_stubs = Stubs(STUBS)  # type: ignore[attr-defined]
    # The compiled module has no source to order members by; its stubs give that order.
    ModuleAnalyzer.cache["module", "_navolith_sdk"] = ModuleAnalyzer.for_file(STUBS, "_navolith_sdk")


def setup(app: Sphinx) -> dict[str, Any]:
    app.setup_extension("sphinx.ext.autodoc")
    app.connect("builder-inited", _load_stubs)
    app.connect("autodoc-process-signature", _signature)
    app.connect("autodoc-process-docstring", _code_fences)
    app.add_directive_to_domain("py", "attribute", StubTypedAttribute, override=True)
    return {"parallel_read_safe": True, "parallel_write_safe": True}
