"""NMEA import against pynmea2, and fix-quality columns against pyarrow.table(points).

Import: a made-up multi-constellation receiver log of about 1,000,000 sentences (RMC,
VTG, GGA, GSA per system, GSV per talker on two GPS signals, GST, each line behind a
phone log's host-time prefix; python/tests/nmea_logs.py) is written once. Then, each in a
fresh interpreter that reports its time and how far it raised the kernel's high-water
mark of resident memory:

- `navolith_sdk.convert.import_nmea`: the core's parser fed 1 MiB blocks, then finishing
  the recording (a fix and a satellite report per epoch);
- `pynmea2.parse` of every line's sentence, parsing alone (goal: import >= 30x faster);
- the peak against the decoded content of the resulting file, the buffers of
  ``pyarrow.table(file.points)`` (goal: <= 2x).

Quality: a file of 1,000,000 fixes with 8-12 satellites each, their directions in whole
degrees (as NMEA writes them) and then arbitrary; `navolith_sdk.track.quality` against
``pyarrow.table(file.points)`` (goal: <= 2x its time), best of three.

Times are given by the clock and as processor time: on a shared machine the clock also
counts the time a process waits for a processor.

Run: ``.venv/bin/python bench/nmea_bench.py`` (needs pynmea2 and pyarrow).
"""

from __future__ import annotations

import json
import os
import subprocess
import sys
import tempfile
import time
from typing import Any

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path[:0] = [HERE, os.path.join(HERE, "..", "python", "tests")]

from convert_bench import MEASURE
from nmea_logs import LogShape, make_log

SENTENCES = 1_000_000
FIXES = 1_000_000

PATHS = {
    "navolith import_nmea": (
        "import pyarrow as pa; from navolith_sdk.convert import import_nmea",
        "file = import_nmea(sys.argv[1])",
    ),
    "pynmea2.parse": (
        "import pynmea2",
        "with open(sys.argv[1]) as f:\n    for line in f: pynmea2.parse(line[line.index('$'):])",
    ),
    # The floor of any import: the log read in the same blocks and each byte looked at once.
    "floor: read and scan": (
        "",
        "with open(sys.argv[1], 'rb') as f:\n    while block := f.read(1 << 20): block.count(b',') + block.count(b'\\n')",
    ),
}


def measure(name: str, path: str) -> dict[str, Any]:
    imports, work = PATHS[name]
    script = MEASURE.format(imports=imports, work=work)
    # The processor time too: on a shared machine the wall clock also counts waiting.
    script = script.replace("started = time.perf_counter()", "started, cpu = time.perf_counter(), time.process_time()")
    script = script.replace('"seconds": time.perf_counter() - started,', '"seconds": time.perf_counter() - started, "cpu": time.process_time() - cpu,')
    if name.startswith("navolith"):  # the decoded content, once time and peak are taken
        peak = '"mib": (high_water_kib() - before) / 1024'
        script = script.replace(peak, peak + ', "content_mib": pa.table(file.points).get_total_buffer_size() / 2**20')
    done = subprocess.run([sys.executable, "-c", script, path], capture_output=True, text=True, check=True)
    result: dict[str, Any] = json.loads(done.stdout)
    return result


def import_figures(folder: str) -> None:
    shape = LogShape(epochs=1)
    per_epoch = make_log(0, shape).count(b"\n")
    shape.epochs = SENTENCES // per_epoch
    path = os.path.join(folder, "big.nmea")
    with open(path, "wb") as out:
        out.write(make_log(1, shape))
    print(f"NMEA log: {shape.epochs * per_epoch:,} sentences in {shape.epochs:,} epochs, {os.path.getsize(path) / 2**20:.0f} MiB")
    results = {name: measure(name, path) for name in PATHS}
    for name, result in results.items():
        print(f"  {name:<22} {result['seconds']:7.2f} s ({result['cpu']:6.2f} s processor)   peak +{result['mib']:7.1f} MiB")
    ours, theirs = results["navolith import_nmea"], results["pynmea2.parse"]
    print(
        f"  import: {theirs['seconds'] / ours['seconds']:.1f}x faster than pynmea2 parsing alone by the clock, "
        f"{theirs['cpu'] / ours['cpu']:.1f}x by processor time (goal >= 30x)"
    )
    floor = results["floor: read and scan"]
    print(
        f"  import {ours['cpu'] / floor['cpu']:.1f}x the floor's processor time; the goal allows "
        f"{theirs['cpu'] / 30 / floor['cpu']:.1f}x"
    )
    print(
        f"  peak memory {ours['mib'] / ours['content_mib']:.2f}x the decoded content "
        f"({ours['content_mib']:.1f} MiB; goal <= 2x)"
    )


def big_file(whole_degrees: bool) -> Any:
    import numpy as np
    import pyarrow as pa
    from navolith_sdk import NavFileBuilder

    rng = np.random.default_rng(3)

    def direction(degrees: Any) -> Any:
        return (np.floor(degrees) if whole_degrees else degrees).astype(np.float32)

    counts = rng.integers(8, 13, FIXES)
    offsets = np.concatenate([[0], np.cumsum(counts)]).astype(np.int64)
    n = int(offsets[-1])
    names = pa.array(["gps", "glonass", "galileo", "beidou"])
    satellites = pa.StructArray.from_arrays(
        [
            pa.DictionaryArray.from_arrays(pa.array(rng.integers(0, 4, n), pa.uint8()), names),
            pa.array(np.arange(n) - np.repeat(offsets[:-1], counts) + 1, pa.uint32()),  # 1.. in each fix
            pa.array(rng.random(n) < 0.8),
            pa.array(direction(rng.uniform(5, 90, n))),
            pa.array(direction(rng.uniform(0, 359.9, n))),
            pa.array(rng.uniform(15, 50, n).astype(np.float32)),
        ],
        ["constellation", "prn", "in_fix", "elevation", "azimuth", "snr"],
    )
    table = pa.table(
        {
            "lat": np.linspace(50, 51, FIXES),
            "lon": np.linspace(8, 9, FIXES),
            "gps_time": pa.array(1_700_000_000_000_000 + np.arange(FIXES) * 1_000_000, pa.timestamp("us", "UTC")),
            "satellites": pa.LargeListArray.from_arrays(offsets, satellites),
        }
    )
    return NavFileBuilder().add_fixes(table).finish()


def best_of(runs: int, work: Any) -> tuple[float, float]:
    """The shortest wall-clock and processor times of `runs` calls."""
    wall = cpu = float("inf")
    for _ in range(runs):
        started, cpu_started = time.perf_counter(), time.process_time()
        work()
        wall = min(wall, time.perf_counter() - started)
        cpu = min(cpu, time.process_time() - cpu_started)
    return wall, cpu


def quality_floor(file: Any) -> Any:
    """The work no quality computation avoids: each satellite column it reads summed once,
    and each of its output columns written once into fresh memory and kept, with the same
    types."""
    import numpy as np
    import pyarrow as pa

    satellites = pa.table(file.points)["satellites"].combine_chunks().values
    inputs = [satellites.field(name).to_numpy(zero_copy_only=False) for name in ("elevation", "azimuth", "snr", "in_fix")]
    inputs.append(satellites.field("constellation").indices.to_numpy())

    def work() -> list[Any]:
        for column in inputs:
            column.sum()
        # Kept until all are written, as the result's columns are.
        written = [np.full(FIXES, True)]
        written += [np.full(FIXES, 1, np.uint32) for _ in range(2 + 2 * 6)]  # tracked and used, by constellation
        written += [np.full(FIXES, 1.0) for _ in range(8)]  # C/N0 mean, minimum and maximum, and the five DOPs
        return written

    return work


def quality_figures() -> None:
    import pyarrow as pa
    from navolith_sdk import track

    for whole_degrees, kind in ((True, "whole degrees, as NMEA gives them"), (False, "arbitrary directions")):
        file = big_file(whole_degrees)
        arrow = best_of(3, lambda file=file: pa.table(file.points))
        quality = best_of(3, lambda file=file: track.quality(file))
        floor = best_of(3, quality_floor(file))
        print(f"quality of {FIXES:,} fixes with 8-12 satellites ({kind}): {quality[0] * 1000:.0f} ms")
        print(
            f"  pyarrow.table(points) {arrow[0] * 1000:.0f} ms: quality {quality[0] / arrow[0]:.2f}x its time, "
            f"{quality[1] / arrow[1]:.2f}x by processor time (goal <= 2x)"
        )
        print(
            f"  floor (read the inputs once, write the outputs once) {floor[1] * 1000:.0f} ms processor: "
            f"{floor[1] / arrow[1]:.2f}x pyarrow.table's; quality {quality[1] / floor[1]:.2f}x the floor"
        )


def main() -> None:
    with tempfile.TemporaryDirectory() as folder:
        import_figures(folder)
    quality_figures()


if __name__ == "__main__":
    main()
