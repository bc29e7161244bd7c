"""Sentinels for event markers.

``event_kind.skip`` passed as an ``EventMarker``'s ``variant_path`` makes a marker that
the builder drops. Every instance of its class counts as the sentinel, so a copy or an
unpickled instance works the same.
"""

from __future__ import annotations

__all__ = ["event_kind", "SkipEvent"]


class SkipEvent:
    """The class of the ``event_kind.skip`` sentinel."""

    __slots__ = ()

    def __repr__(self) -> str:
        return "event_kind.skip"

    def __eq__(self, other: object) -> bool:
        return isinstance(other, SkipEvent)

    def __hash__(self) -> int:
        return hash(SkipEvent)

    def __reduce__(self) -> str:
        return "skip"


class _EventKind:
    """Namespace of the event marker sentinels."""

    __slots__ = ()
    skip = SkipEvent()

    def __repr__(self) -> str:
        return "event_kind"


event_kind = _EventKind()
skip = event_kind.skip
