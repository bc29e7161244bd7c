"""FIT import against the FIT SDK's own decoder, on a 4-hour ride at 1 Hz.

A FIT activity of 14,400 records, each with 8 fields (time, position, altitude, heart
rate, cadence, power, temperature, speed), is written once with fit-tool. Then, each in
a fresh interpreter that reports its time and how far it raised the kernel's high-water
mark of resident memory:

- `navolith_sdk.convert.read_fit`: the core's reader, fed block by block, into columns;
- `navolith_sdk.convert.import_fit`: the read plus finishing the recording;
- garmin-fit-sdk's `Decoder.read()` of the same bytes, the decoder alone.

Both peaks are the rise above the interpreter's resident memory once the modules are
imported and a ride of a minute has been read the same way (so the code each path runs
is resident before, and the peak is what the read holds). Beside them, once time and peak are taken, the bytes of what each result holds:
the columns of the track, and the Python objects of the decoded messages (each object
counted once), the floor below which neither peak can go.

Run: ``.venv/bin/python bench/fit_bench.py`` (needs ``pip install fit-tool garmin-fit-sdk``).
"""

from __future__ import annotations

import datetime as dt
import math
import json
import os
import subprocess
import sys
import tempfile
from typing import Any

from convert_bench import MEASURE

RECORDS = 4 * 3600

# The bytes a result holds: every object reached once, buffers by their size.
HELD = """
def held(value, seen):
    if id(value) in seen:
        return 0
    seen.add(id(value))
    if isinstance(value, memoryview):
        return value.nbytes
    if hasattr(value, "__dataclass_fields__"):
        value = vars(value)
    inner = value.items() if isinstance(value, dict) else value if isinstance(value, (list, tuple)) else ()
    return sys.getsizeof(value) + sum(held(k, seen) + held(v, seen) for k, v in (
        item if isinstance(value, dict) else (None, item) for item in inner))
"""

# name: (imports, work, what the result holds)
PATHS = {
    "navolith read_fit": (
        "from navolith_sdk.convert import read_fit",
        "with open(sys.argv[1], 'rb') as f: track = read_fit(f)",
        "track",
    ),
    "navolith import_fit": ("from navolith_sdk.convert import import_fit", "file = import_fit(sys.argv[1])", None),
    "garmin-fit-sdk Decoder": (
        "from garmin_fit_sdk import Decoder, Stream",
        "messages, errors = Decoder(Stream.from_file(sys.argv[1])).read()",
        "messages",
    ),
}


def measure(path: str, warm_up: str) -> dict[str, dict[str, Any]]:
    """Each path's time, peak and held bytes, each in a fresh interpreter."""
    results = {}
    for name, (imports, work, result) in PATHS.items():
        first = work.replace("sys.argv[1]", "sys.argv[2]")
        script = MEASURE.format(imports=imports + "\n" + HELD + "\n" + first, work=work)
        if result:  # evaluated after the time and the peak
            peak = '"mib": (high_water_kib() - before) / 1024'
            script = script.replace(peak, peak + f', "held_mib": held({result}, set()) / 2**20')
        done = subprocess.run(
            [sys.executable, "-c", script, path, warm_up], capture_output=True, text=True, check=True
        )
        results[name] = json.loads(done.stdout)
    return results


def make_ride(path: str, records: int = RECORDS) -> None:
    from fit_tool.fit_file_builder import FitFileBuilder
    from fit_tool.profile.messages.file_id_message import FileIdMessage
    from fit_tool.profile.messages.record_message import RecordMessage
    from fit_tool.profile.profile_type import FileType, Manufacturer

    t0 = round(dt.datetime(2024, 5, 1, 6, tzinfo=dt.UTC).timestamp() * 1000)
    builder = FitFileBuilder(auto_define=True)
    file_id = FileIdMessage()
    file_id.type = FileType.ACTIVITY
    file_id.manufacturer = Manufacturer.GARMIN.value
    file_id.time_created = t0
    builder.add(file_id)
    for i in range(records):
        record = RecordMessage()
        record.timestamp = t0 + i * 1000
        record.position_lat = 46.5 + i * 2e-5
        record.position_long = 7.25 + math.sin(i / 300) * 1e-2
        record.enhanced_altitude = 500 + 100 * math.sin(i / 900)
        record.heart_rate = 120 + i % 40
        record.cadence = 85 + i % 7
        record.power = 200 + i % 50
        record.temperature = 21
        record.enhanced_speed = 8.5 + (i % 10) / 10
        builder.add(record)
    builder.build().to_file(path)


def main() -> None:
    with tempfile.TemporaryDirectory() as folder:
        path = os.path.join(folder, "ride.fit")
        make_ride(path)
        warm_up = os.path.join(folder, "minute.fit")
        make_ride(warm_up, 60)
        print(f"FIT ride of {RECORDS:,} records: {os.path.getsize(path) / 2**20:.1f} MiB")
        results = measure(path, warm_up)
        for name, result in results.items():
            held = f"   holds {result['held_mib']:5.2f} MiB" if "held_mib" in result else ""
            print(f"  {name:<24} {result['seconds']:7.3f} s   peak +{result['mib']:6.2f} MiB{held}")
        ours, theirs = results["navolith read_fit"], results["garmin-fit-sdk Decoder"]
        print(
            f"  read: {theirs['seconds'] / ours['seconds']:.1f}x faster than garmin-fit-sdk (goal >= 20x), "
            f"{ours['mib'] / max(theirs['mib'], 1e-9):.3f}x its peak memory (goal <= 0.2x)"
        )
        whole = results["navolith import_fit"]
        print(f"  import (read + finish): {theirs['seconds'] / whole['seconds']:.1f}x faster than the decoder alone")


if __name__ == "__main__":
    main()
