"""FIT in: activity files of sport and cycling devices.

The core's reader decodes the file block by block, checking the header, every record's
size against the data size, and both CRCs; bad input is a ConversionError naming the
byte offset. Record messages with a position become fixes (semicircles to degrees, the
enhanced speed where present); every other number a record carries becomes a channel
sampled at the record's time, records without a position included: `elevation` (m,
enhanced where present), `heart_rate` (bpm), `cadence` (rpm), `power` (W),
`air_temperature` (°C), `distance` (m), `grade` (%), `vertical_speed` (m/s), fields
this reader has no name for as `record_field_N` with their raw values, and developer
fields with a description as channels named by the field (`{name}_developer` where a
record field has that name) in the description's units. Laps become the
tracks of the channel `track_segments` and timer starts after a pause its segments;
laps, sessions and timer starts and stops become event markers (`lap`, `session`,
`timer/start`, `timer/stop`). The creating device (manufacturer, product and serial
number) goes into `Meta.device`, every other device of the device information (a heart
rate strap, a power meter) into a line of `Meta.notes` ("device 1: garmin product 2697
serial 42"), and the sport into `Meta.travel_mode` (cycling as bicycle, running,
walking and hiking as pedestrian, boating, rowing, paddling and sailing as boat, driving
as car, motorcycling as motorcycle, any other sport by its name). Developer fields
without a description or outside records, array fields, events other than the timer's
and messages of other kinds (settings, ...) are left out and counted, by name, on
`navolith_sdk.convert`.
"""

from __future__ import annotations

import logging
import os
import pathlib
from typing import BinaryIO

from .._navolith_sdk import ChannelUnit, EventMarker, Meta, NavFile, _FitReader
from .columns import FixChannel, FixColumns, ImportedTrack, instant_at, record
from .errors import ConversionError
from .progress import Progress, feed_blocks

log = logging.getLogger("navolith_sdk.convert")

TRAVEL_MODES = {
    "cycling": "bicycle",
    "e_biking": "bicycle",
    "running": "pedestrian",
    "walking": "pedestrian",
    "hiking": "pedestrian",
    "boating": "boat",
    "rowing": "boat",
    "paddling": "boat",
    "sailing": "boat",
    "driving": "car",
    "motorcycling": "motorcycle",
}


def read_fit(stream: BinaryIO, *, source: str = "<stream>", progress: Progress | None = None) -> ImportedTrack:
    """Decodes a FIT file from a binary stream into columns. Raises ConversionError."""

    def fail(problem: str) -> ConversionError:
        return ConversionError(source, problem)

    reader = _FitReader(fail)
    feed_blocks(stream, reader.feed, progress)
    decoded = reader.close()
    track = ImportedTrack(fixes=FixColumns.of_buffers(decoded["columns"]))
    track.segments, track.tracks = decoded["segments"], decoded["tracks"]
    # The columns stay the reader's own, seen through memoryviews: nothing is copied.
    track.channels = [
        FixChannel(name, (ChannelUnit.custom(unit) if custom else unit) or None, values, times)
        for name, unit, custom, values, times in decoded["channels"]
    ]
    track.event_markers = [EventMarker(path, instant_at(time)) for time, path in decoded["events"]]
    sport = decoded["sport"]
    notes = "\n".join(decoded["devices"]) or None  # the sensors and other devices besides the creator
    track.meta = Meta(
        device=decoded["device"], notes=notes, travel_mode=TRAVEL_MODES.get(sport, sport) if sport else None
    )
    for what, count in decoded["skipped"].items():
        track.skipped[what] = count
        log.warning("%s: %d %s left out", source, count, what)
    return track


def import_fit(path: str | os.PathLike[str], *, progress: Progress | None = None) -> NavFile:
    """Reads a FIT activity file and finishes a recording of it, titled with the file's stem.

    Raises ConversionError for bad input, OSError when the file cannot be read.
    """
    source = os.fspath(path)
    with open(source, "rb") as stream:
        track = read_fit(stream, source=source, progress=progress)
    if not len(track.fixes):
        raise ConversionError(source, "no record with a position")
    meta = track.meta or Meta()
    track.meta = Meta(
        title=pathlib.Path(source).stem, device=meta.device, notes=meta.notes, travel_mode=meta.travel_mode
    )
    return record(track, source=source)
