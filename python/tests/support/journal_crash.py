"""A recorder killed at random moments, and the check of what its journal gives back.

Run as a script, it records items without end into a journal flushed after every item
and, after each add() returns, writes the item's index into a small counter file. The
test (and bench/journal_bench.py) kills it with SIGKILL and compares what the journal
gives back with the items whose add() had returned.
"""

from __future__ import annotations

import datetime as dt
import logging
import mmap
import os
import pathlib
import random
import re
import signal
import struct
import subprocess
import sys
import time

from navolith_sdk import (
    Annotation,
    Channel,
    Constellation,
    EventMarker,
    EventMarkerStyle,
    NavFileBuilder,
    NavFix,
    Satellite,
    SatelliteReport,
)

T0 = dt.datetime(2024, 5, 1, 12, 0, tzinfo=dt.timezone.utc)
SATELLITES = [Satellite(Constellation.GPS, 12, in_fix=True, elevation=45.0, snr=38.5)]


def at(tenths: int) -> dt.datetime:
    return T0 + dt.timedelta(milliseconds=100 * tenths)


def configure(builder: NavFileBuilder) -> NavFileBuilder:
    return builder.with_title("crash").with_lenient_errors().with_satellite_window(dt.timedelta(milliseconds=40))


def add(builder: NavFileBuilder, i: int) -> None:
    """Adds the i-th item of the endless recording: mostly fixes, now and then every other kind."""
    k = i % 50
    if k == 7:
        builder.add(SatelliteReport(SATELLITES, gps_time=at(i)))
    elif k == 19:
        builder.add(Annotation(at(i), label=f"a{i}"))
    elif k == 31:
        builder.add(EventMarker("power/tick", at(i), annotation=str(i)))
    elif k == 43:
        builder.add(Channel(f"c{i}", [at(i), at(i + 1)], [float(i), 0.5]))
    elif k == 47:
        builder.add_event_marker_style(EventMarkerStyle(f"v{i % 7}", color="#00ff00"))
    else:
        builder.add(
            NavFix(
                round(51.5 + i * 1.3e-6, 7),
                round(-0.1 - i * 0.7e-6, 7),
                gps_time=at(i),
                sys_time=at(i) + dt.timedelta(microseconds=2000 + (i % 7) * 300),
                heading=round(87.0 + (i % 13) * 0.4, 1),
                speed_mps=round(12.0 + (i % 11) * 0.25, 2),
                eph_m=round(3.0 + (i % 5) * 0.5, 1),
            )
        )


def record_forever(journal: str, counter_path: str) -> None:
    with open(counter_path, "r+b") as f:
        counter = mmap.mmap(f.fileno(), 8)
    builder = configure(NavFileBuilder().with_journal(journal, flush_every=1))
    i = 0
    while True:
        add(builder, i)
        struct.pack_into("<q", counter, 0, i)
        i += 1


class _Counts(logging.Handler):
    def __init__(self) -> None:
        super().__init__(logging.INFO)
        self.messages: list[str] = []

    def emit(self, record: logging.LogRecord) -> None:
        self.messages.append(record.getMessage())


def recover_counting(journal: pathlib.Path) -> tuple[NavFileBuilder, int]:
    """The recovered builder and the item count its log record gives."""
    logger = logging.getLogger("navolith_sdk.journal")
    handler = _Counts()
    logger.addHandler(handler)
    old_level = logger.level
    logger.setLevel(logging.INFO)
    try:
        builder = NavFileBuilder.recover(journal)
    finally:
        logger.removeHandler(handler)
        logger.setLevel(old_level)
    [message] = handler.messages
    match = re.match(r"recovered (\d+) item\(s\) from the journal", message)
    assert match, message
    return builder, int(match.group(1))


def crash_round(directory: pathlib.Path, rng: random.Random, longest_run: float) -> tuple[int, int]:
    """Records until a SIGKILL at a random moment; checks the journal; gives the number of
    adds that had returned and the number of items recovered."""
    journal = directory / "rec.journal"
    counter = directory / "counter"
    journal.unlink(missing_ok=True)
    counter.write_bytes(struct.pack("<q", -1))
    child = subprocess.Popen([sys.executable, __file__, str(journal), str(counter)])
    try:
        deadline = time.monotonic() + 60
        with open(counter, "rb") as f:
            view = mmap.mmap(f.fileno(), 8, access=mmap.ACCESS_READ)
            while struct.unpack_from("<q", view)[0] < 0:
                assert child.poll() is None, "the recorder ended before its first item"
                assert time.monotonic() < deadline, "the recorder did not start"
                time.sleep(0.001)
            time.sleep(rng.uniform(0, longest_run))
            os.kill(child.pid, signal.SIGKILL)
            child.wait()
            returned = struct.unpack_from("<q", view)[0] + 1
            view.close()
    finally:
        if child.poll() is None:
            child.kill()
            child.wait()
    recovered, count = recover_counting(journal)
    # Every add that returned was flushed; the add that was running may have made it too.
    assert returned <= count <= returned + 1, (returned, count)
    expected = configure(NavFileBuilder())
    for i in range(count):
        add(expected, i)
    assert recovered.finish().to_bytes() == expected.finish().to_bytes()
    return returned, count


if __name__ == "__main__":
    record_forever(sys.argv[1], sys.argv[2])
