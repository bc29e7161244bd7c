"""The one error a conversion raises for bad input."""

from __future__ import annotations


class ConversionError(ValueError):
    """Input a conversion cannot take, named by file and, where known, line.

    The text reads "{source}:{line}: {problem}" or "{source}: {problem}".
    """

    def __init__(self, source: str, problem: str, line: int | None = None) -> None:
        self.source = source
        self.line = line
        self.problem = problem
        super().__init__(f"{source}:{line}: {problem}" if line is not None else f"{source}: {problem}")
