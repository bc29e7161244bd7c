"""The recording journal: what it costs, and what it keeps when the recorder is killed.

Cost: 1,000,000 fixes of a steady 10 Hz recording (lat, lon, receiver and host times,
heading, speed, accuracy, as a receiver gives them: decimals of a few digits) are
recorded into a NavFileBuilder, each NavFix made as a recorder makes it, once without a
journal and once with one handed to the system every 1,000 items and synced once a
second. The runs alternate, three of each; the best of each is compared (goal: at most
1.25 times the time without a journal). The same is timed for add() alone, over fixes
made beforehand, and the journal's size per fix is reported (goal: at most 40 bytes).

Crash: 200 rounds of a recorder that flushes after every item and is killed with
SIGKILL at a random moment (python/tests/support/journal_crash.py): each round checks
that every item whose add() had returned comes back, in order, and that finishing the
recovered builder gives the same bytes as finishing those items without a crash.

Run: ``.venv/bin/python bench/journal_bench.py [--fixes N] [--kills N]``.
"""

from __future__ import annotations

import argparse
import datetime as dt
import gc
import logging
import pathlib
import random
import sys
import tempfile
import time

HERE = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parent / "python" / "tests" / "support"))

from journal_crash import crash_round  # noqa: E402
from navolith_sdk import NavFileBuilder, NavFix  # noqa: E402

T0 = dt.datetime(2024, 5, 1, 12, 0, tzinfo=dt.timezone.utc)
TENTH = dt.timedelta(milliseconds=100)


def make_fix(i: int, when: dt.datetime) -> NavFix:
    return NavFix(
        round(51.5 + i * 1.3e-6, 7),
        round(-0.1 - i * 0.7e-6, 7),
        gps_time=when,
        sys_time=when + dt.timedelta(microseconds=2000 + (i % 7) * 300),
        heading=round(87.0 + (i % 13) * 0.4, 1),
        speed_mps=round(12.0 + (i % 11) * 0.25, 2),
        eph_m=round(3.0 + (i % 5) * 0.5, 1),
    )


def start(journal: pathlib.Path | None) -> NavFileBuilder:
    builder = NavFileBuilder()
    if journal is not None:
        journal.unlink(missing_ok=True)
        builder.with_journal(journal, flush_every=1000, sync_interval=dt.timedelta(seconds=1))
    return builder


def record(count: int, journal: pathlib.Path | None) -> float:
    """Seconds to make and add `count` fixes."""
    gc.collect()
    began = time.perf_counter()
    builder = start(journal)
    when = T0
    for i in range(count):
        builder.add(make_fix(i, when))
        when += TENTH
    elapsed = time.perf_counter() - began
    del builder
    return elapsed


def add_only(fixes: list[NavFix], journal: pathlib.Path | None) -> float:
    """Seconds to add fixes made beforehand."""
    gc.collect()
    builder = start(journal)
    began = time.perf_counter()
    for fix in fixes:
        builder.add(fix)
    elapsed = time.perf_counter() - began
    del builder
    return elapsed


def best_pair(run, rounds: int = 3) -> tuple[float, float]:
    without, with_journal = [], []
    for _ in range(rounds):
        without.append(run(None))
        with_journal.append(run(True))
    return min(without), min(with_journal)


def main() -> None:
    parser = argparse.ArgumentParser()
    parser.add_argument("--fixes", type=int, default=1_000_000)
    parser.add_argument("--kills", type=int, default=200)
    args = parser.parse_args()
    # The crash rounds' lenient build clamps an annotation or marker past the last fix.
    logging.getLogger("navolith_sdk.builder").setLevel(logging.ERROR)

    with tempfile.TemporaryDirectory() as directory:
        journal = pathlib.Path(directory) / "rec.journal"
        n = args.fixes
        print(f"journal cost, {n:,} fixes, handed over every 1,000 items, synced once a second")
        plain, journaled = best_pair(lambda j: record(n, journal if j else None))
        size = journal.stat().st_size
        print(f"  recording (make + add): {plain:.2f} s without, {journaled:.2f} s with a journal: "
              f"{journaled / plain:.3f} x (goal <= 1.25)")
        fixes = [make_fix(i, T0 + i * TENTH) for i in range(n)]
        plain_add, journaled_add = best_pair(lambda j: add_only(fixes, journal if j else None))
        del fixes
        print(f"  add() alone:            {plain_add:.2f} s without, {journaled_add:.2f} s with a journal: "
              f"{journaled_add / plain_add:.3f} x")
        print(f"  journal size: {size:,} bytes, {size / n:.1f} bytes per fix (goal <= 40)")

        print(f"crash rounds: {args.kills} SIGKILLs at random moments, flushed after every item")
        rng = random.Random(2026)
        recovered_total = 0
        in_flight = 0
        began = time.perf_counter()
        for _ in range(args.kills):
            returned, recovered = crash_round(pathlib.Path(directory), rng, longest_run=0.5)
            recovered_total += recovered
            in_flight += recovered - returned
        print(f"  {args.kills} rounds passed in {time.perf_counter() - began:.0f} s: {recovered_total:,} items "
              f"recovered in all; {in_flight} round(s) also kept the add() that was running at the kill")


if __name__ == "__main__":
    main()
