"""A progress bar on standard error, shown only to a person at a terminal."""

from __future__ import annotations

import sys
import time
from collections.abc import Callable
from typing import BinaryIO, TextIO

BAR_WIDTH = 30
REDRAW_SECONDS = 0.1
QUIET_SECONDS = 0.5  # work done sooner than this shows no bar at all


class Progress:
    """Shows `label` and a bar for `total` units of work, redrawn at most ten times a second."""

    def __init__(self, label: str, total: int, stream: TextIO | None = None) -> None:
        self.label, self.total = label, max(total, 1)
        self.stream = sys.stderr if stream is None else stream
        self.started = time.monotonic()
        self.drawn_at = 0.0
        self.shown = False

    @classmethod
    def for_terminal(cls, label: str, total: int) -> Progress | None:
        """A bar when standard error is a terminal, else None (callers skip the updates)."""
        return cls(label, total) if sys.stderr.isatty() else None

    def advance_to(self, done: int) -> None:
        now = time.monotonic()
        if now - self.started < QUIET_SECONDS or now - self.drawn_at < REDRAW_SECONDS:
            return
        self.drawn_at, self.shown = now, True
        share = min(done / self.total, 1.0)
        filled = round(share * BAR_WIDTH)
        self.stream.write(f"\r{self.label} [{'#' * filled}{'.' * (BAR_WIDTH - filled)}] {share:4.0%}")
        self.stream.flush()

    def close(self) -> None:
        if self.shown:
            self.stream.write("\r" + " " * (len(self.label) + BAR_WIDTH + 8) + "\r")
            self.stream.flush()


READ_BLOCK = 1 << 16  # small enough that the block read adds little to the memory a reader holds


def feed_blocks(stream: BinaryIO, feed: Callable[[bytes], object], progress: Progress | None) -> None:
    """Hands `stream` to `feed` block by block, moving `progress` on by the bytes read."""
    done = 0
    while block := stream.read(READ_BLOCK):
        feed(block)
        done += len(block)
        if progress is not None:
            progress.advance_to(done)
