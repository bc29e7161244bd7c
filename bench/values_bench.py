"""Construction cost of the value classes against a plain Python class with `__slots__`.

A recorder adds one item at a time, so building a `NavFix` (or a `Satellite`,
`Annotation`, `EventMarker`) from aware datetimes is the recording path's main cost.
Each class is built with the arguments a recorder passes, times in
`datetime.timezone.utc` and in a fixed offset zone, beside a `__slots__` class with the
same fields whose `__init__` only stores them. The figure is the best of 15 `timeit`
rounds taken in turn with the `__slots__` class, in microseconds per object, and the
ratio to the `__slots__` class.

Run: ``.venv/bin/python bench/values_bench.py``
"""

from __future__ import annotations

import datetime as dt
import timeit

from navolith_sdk import Annotation, Constellation, EventMarker, NavFix, Satellite


class SlotsFix:
    __slots__ = ("lat", "lon", "gps_time", "sys_time", "heading", "speed_mps", "eph_m")

    def __init__(self, lat, lon, *, gps_time=None, sys_time=None, heading=None, speed_mps=None, eph_m=None):
        self.lat = lat
        self.lon = lon
        self.gps_time = gps_time
        self.sys_time = sys_time
        self.heading = heading
        self.speed_mps = speed_mps
        self.eph_m = eph_m


class SlotsSatellite:
    __slots__ = ("constellation", "prn", "in_fix", "elevation", "azimuth", "snr")

    def __init__(self, constellation, prn, *, in_fix=False, elevation=None, azimuth=None, snr=None):
        self.constellation = constellation
        self.prn = prn
        self.in_fix = in_fix
        self.elevation = elevation
        self.azimuth = azimuth
        self.snr = snr


class SlotsAnnotation:
    __slots__ = ("time", "label", "icon")

    def __init__(self, time, *, label=None, icon=None):
        self.time = time
        self.label = label
        self.icon = icon


class SlotsEventMarker:
    __slots__ = ("variant_path", "sys_time", "annotation")

    def __init__(self, variant_path, sys_time, *, annotation=None):
        self.variant_path = variant_path
        self.sys_time = sys_time
        self.annotation = annotation


UTC = dt.datetime(2024, 5, 1, 12, 0, 0, 250_000, tzinfo=dt.timezone.utc)
CEST = dt.datetime(2024, 5, 1, 14, 0, 0, 250_000, tzinfo=dt.timezone(dt.timedelta(hours=2)))
GPS = Constellation.GPS

CASES = [
    ("NavFix(lat, lon, gps_time=utc)", lambda: NavFix(48.1, 11.5, gps_time=UTC),
     lambda: SlotsFix(48.1, 11.5, gps_time=UTC)),
    ("NavFix(lat, lon, gps_time=+02:00)", lambda: NavFix(48.1, 11.5, gps_time=CEST),
     lambda: SlotsFix(48.1, 11.5, gps_time=CEST)),
    ("NavFix(all seven fields)",
     lambda: NavFix(48.1, 11.5, gps_time=UTC, sys_time=UTC, heading=90.0, speed_mps=12.5, eph_m=3.0),
     lambda: SlotsFix(48.1, 11.5, gps_time=UTC, sys_time=UTC, heading=90.0, speed_mps=12.5, eph_m=3.0)),
    ("Satellite(GPS, prn, ...)", lambda: Satellite(GPS, 7, in_fix=True, elevation=45.0, snr=38.0),
     lambda: SlotsSatellite(GPS, 7, in_fix=True, elevation=45.0, snr=38.0)),
    ("Annotation(utc, label=...)", lambda: Annotation(UTC, label="coffee"),
     lambda: SlotsAnnotation(UTC, label="coffee")),
    ("EventMarker(path, utc, ...)", lambda: EventMarker("power/boot", UTC, annotation="cold"),
     lambda: SlotsEventMarker("power/boot", UTC, annotation="cold")),
]


def best_of_alternating(ours, slots, number: int = 50_000, rounds: int = 15) -> tuple[float, float]:
    """The best time per object of each, in microseconds, the two measured in turn so that a
    busy moment of the machine weighs on both alike."""
    mine, theirs = [], []
    for _ in range(rounds):
        mine.append(timeit.timeit(ours, number=number))
        theirs.append(timeit.timeit(slots, number=number))
    return min(mine) / number * 1e6, min(theirs) / number * 1e6


def main() -> None:
    print(f"{'construction':36} {'ours us':>8} {'__slots__ us':>12} {'ratio':>6}   (goal: ratio <= 1.5)")
    for name, ours, slots in CASES:
        mine, theirs = best_of_alternating(ours, slots)
        print(f"{name:36} {mine:8.3f} {theirs:12.3f} {mine / theirs:6.2f}")


if __name__ == "__main__":
    main()
