"""Multi-constellation NMEA logs made up for the tests and the benchmark: a receiver at
1 Hz writing RMC, VTG, GGA, one GSA per system (NMEA 4.11 system IDs), GSV per talker
(with the signal ID, GPS satellites also on a second signal) and GST, optionally behind a
phone log's host-time prefix."""

from __future__ import annotations

import datetime as dt
import random
from dataclasses import dataclass

# talker, NMEA 4.11 system ID, numbers as the talker writes them (GLONASS 65-96)
SYSTEMS = {
    "gps": ("GP", 1, range(1, 33)),
    "glonass": ("GL", 2, range(65, 89)),
    "galileo": ("GA", 3, range(1, 37)),
    "beidou": ("GB", 4, range(1, 64)),
    "qzss": ("GQ", 5, range(1, 8)),
}


def checksummed(body: str) -> str:
    checksum = 0
    for byte in body.encode("ascii"):
        checksum ^= byte
    return f"${body}*{checksum:02X}"


@dataclass
class LogShape:
    epochs: int = 20
    systems: tuple[str, ...] = ("gps", "glonass", "galileo", "beidou")
    satellites_per_system: int = 6
    host_time: bool = True
    gst: bool = True
    second_signal: bool = True


def _angle(value: float, degree_digits: int, positive: str, negative: str, decimals: int) -> tuple[str, str]:
    minutes_total = round(abs(value) * 60, decimals)
    degrees, minutes = divmod(minutes_total, 60)
    return f"{int(degrees):0{degree_digits}d}{minutes:0{3 + decimals}.{decimals}f}", positive if value >= 0 else negative


def epoch_lines(rng: random.Random, shape: LogShape, when: dt.datetime, lat: float, lon: float) -> list[str]:
    """The sentences of one epoch."""
    time = f"{when:%H%M%S}.{when.microsecond // 10000:02d}"
    la, ns = _angle(lat, 2, "N", "S", 5)
    lo, ew = _angle(lon, 3, "E", "W", 5)
    knots = f"{rng.uniform(0, 60):.3f}"
    course = f"{rng.uniform(0, 359.9):.1f}"
    bodies = [
        f"GNRMC,{time},A,{la},{ns},{lo},{ew},{knots},{course},{when:%d%m%y},,,A,V",
        f"GNVTG,{course},T,,M,{knots},N,,K,A",
        f"GNGGA,{time},{la},{ns},{lo},{ew},1,12,0.9,{rng.uniform(0, 500):.1f},M,47.0,M,,",
    ]
    for system in shape.systems:
        talker, system_id, numbers = SYSTEMS[system]
        sats = rng.sample(list(numbers), min(shape.satellites_per_system, len(numbers)))
        used = [n for n in sats if rng.random() < 0.7]
        bodies.append(f"GNGSA,A,3,{','.join(str(n) for n in (used + [''] * 12)[:12])},1.5,0.9,1.2,{system_id}")
        views = [(n, rng.randint(0, 90), rng.randint(0, 359), rng.choice(["", str(rng.randint(10, 55))])) for n in sats]
        signals = [(1, views)]
        if shape.second_signal and system == "gps":
            signals.append((8, [(n, el, az, str(rng.randint(10, 55))) for n, el, az, _ in views[:3]]))
        for signal, group in signals:
            total = (len(group) + 3) // 4
            for index in range(total):
                part = group[4 * index : 4 * index + 4]
                fields = ",".join(f"{n:02d},{el:02d},{az:03d},{snr}" for n, el, az, snr in part)
                bodies.append(f"{talker}GSV,{total},{index + 1},{len(group)},{fields},{signal}")
    if shape.gst:
        bodies.append(f"GNGST,{time},1.2,2.0,1.5,30.0,{rng.uniform(0.5, 5):.3f},{rng.uniform(0.5, 5):.3f},3.0")
    return bodies


def make_log(seed: int, shape: LogShape | None = None) -> bytes:
    """A log of `shape.epochs` epochs at 1 Hz from 2024-03-10T23:59:50Z (so it passes midnight)."""
    shape = shape or LogShape()
    rng = random.Random(seed)
    start = dt.datetime(2024, 3, 10, 23, 59, 50, tzinfo=dt.UTC)
    lat, lon = rng.uniform(-60, 60), rng.uniform(-179, 179)
    host_start = 1_710_115_190_000 + rng.randint(0, 999)
    lines = []
    for i in range(shape.epochs):
        when = start + dt.timedelta(seconds=i)
        lat += rng.uniform(-1e-3, 1e-3)
        lon += rng.uniform(-1e-3, 1e-3)
        prefix = f"{host_start + 1000 * i}," if shape.host_time else ""
        lines.extend(prefix + checksummed(body) for body in epoch_lines(rng, shape, when, lat, lon))
    return ("\r\n".join(lines) + "\r\n").encode("ascii")
