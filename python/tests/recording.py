"""Small recordings shared by the test modules."""

from __future__ import annotations

import datetime as dt

from navolith_sdk import (
    Annotation,
    Channel,
    EventMarker,
    EventMarkerStyle,
    MarkerIcon,
    Meta,
    NavFileBuilder,
    NavFix,
    Satellite,
    SatelliteReport,
    Constellation,
    TravelMode,
)

T0 = dt.datetime(2024, 5, 1, 12, 0, tzinfo=dt.timezone.utc)


def at(seconds: float) -> dt.datetime:
    """T0 plus `seconds`."""
    return T0 + dt.timedelta(seconds=seconds)


def three_fix_builder() -> NavFileBuilder:
    """Three fixes one second apart heading north from (51.5, -0.1)."""
    builder = NavFileBuilder()
    for i in range(3):
        builder.add(NavFix(51.5 + i * 0.001, -0.1, gps_time=at(i), heading=0.0, speed_mps=10.0, eph_m=3.0))
    return builder


def full_builder(builder: NavFileBuilder | None = None) -> NavFileBuilder:
    """Every kind of item: fixes with and without reports, a ghost, markers, styles, channels.

    Given a builder that is still configuring (one with a journal, say), fills that one."""
    builder = (
        (builder or NavFileBuilder())
        .with_meta(Meta(title="Loop", device="rx-1", notes="n", identity="id-7", travel_mode=TravelMode.CAR))
        .with_satellite_window(dt.timedelta(milliseconds=200))
    )
    for i in range(4):
        builder.add(
            NavFix(
                51.5 + i * 0.001,
                -0.1 + i * 0.0005,
                gps_time=at(i),
                sys_time=at(i + 0.25),
                heading=None if i == 2 else 10.0 * i,
                speed_mps=float(i),
                eph_m=None if i == 3 else 2.5,
            )
        )
    sats = [
        Satellite(Constellation.GPS, 12, in_fix=True, elevation=45.1, azimuth=200.0, snr=38.5),
        Satellite(Constellation.GALILEO, 4, elevation=None, azimuth=12.0, snr=99.0),
    ]
    builder.add(SatelliteReport(sats, gps_time=at(1)))
    builder.add(SatelliteReport(sats[:1], gps_time=at(2.5), sys_time=at(2.75)))  # a ghost between fixes
    builder.add(Annotation(at(1.5), label="bridge", icon=MarkerIcon.WARNING))
    builder.add(Annotation(at(0.5)))
    builder.add(EventMarker("power/boot", at(0.5), annotation="cold start"))
    builder.add(EventMarker("net/agps", at(0.4)))
    builder.add(EventMarker(None, at(0.6)))
    builder.add(Channel("speed", [at(0), at(1)], [1.0, 2.0], unit="km/h", description="wheel"))
    builder.add(
        Channel(
            "accel", [at(0), at(1)], [0.0, 0.1, 9.8, 0.2, 0.0, 9.7], unit="m/s2", components=["x", "y", "z"]
        )
    )
    builder.add_event_marker_style(EventMarkerStyle("power/boot", icon=MarkerIcon.LIGHTNING, color="#FF9900"))
    builder.add_event_marker_style(EventMarkerStyle("net/agps"))
    return builder
