"""Record a short drive, write it to track.nvl, read it back and print a summary.

Run from any directory: the file is written to the current one.
"""

from __future__ import annotations

import datetime as dt
import logging
import math

from navolith_sdk import (
    Annotation,
    Channel,
    ChannelUnit,
    Constellation,
    EventMarker,
    EventMarkerStyle,
    MarkerIcon,
    Meta,
    NavFile,
    NavFileBuilder,
    NavFix,
    Satellite,
    SatelliteReport,
    TravelMode,
    Unit,
    mps_from_kmh,
)

START = dt.datetime(2024, 5, 1, 8, 30, tzinfo=dt.timezone.utc)
CLOCK_SKEW = dt.timedelta(milliseconds=180)  # the host clock runs a little behind the receiver
SECONDS = 60


def position(t: float) -> tuple[float, float, float]:
    """A gentle curve north-east out of central London: (lat, lon, heading in degrees)."""
    heading = 20.0 + 40.0 * t / SECONDS
    metres = mps_from_kmh(43.0) * t
    lat = 51.5074 + metres * math.cos(math.radians(heading)) / 111_320.0
    lon = -0.1278 + metres * math.sin(math.radians(heading)) / (111_320.0 * math.cos(math.radians(51.5)))
    return lat, lon, heading


def sky(t: float) -> list[Satellite]:
    """Five satellites; one GLONASS satellite reports the firmware's 'no measurement' SNR."""
    return [
        Satellite(Constellation.GPS, 5, in_fix=True, elevation=62.0, azimuth=110.0 + t / 10, snr=44.0),
        Satellite(Constellation.GPS, 13, in_fix=True, elevation=35.5, azimuth=250.0, snr=39.5),
        Satellite(Constellation.GALILEO, 11, in_fix=True, elevation=48.0, azimuth=30.0, snr=41.0),
        Satellite(Constellation.GLONASS, 7, elevation=12.0, azimuth=300.0, snr=99.0),
        Satellite(Constellation.BEIDOU, 23, elevation=None, azimuth=None, snr=None),
    ]


def record() -> NavFile:
    builder = (
        NavFileBuilder()
        .with_meta(Meta(title="Morning commute", device="u-blox M9 + phone IMU", travel_mode=TravelMode.CAR))
        .with_notes("Recorded by the navolith_sdk example")
    )
    for second in range(SECONDS):
        gps_time = START + dt.timedelta(seconds=second)
        lat, lon, heading = position(second)
        if 25 <= second < 30:
            # A tunnel: the receiver loses its fix, but still reports what it tracks.
            builder.add(SatelliteReport(sky(second)[3:], gps_time=gps_time + dt.timedelta(milliseconds=300)))
            continue
        builder.add(
            NavFix(
                lat,
                lon,
                gps_time=gps_time,
                sys_time=gps_time - CLOCK_SKEW,
                heading=heading,
                speed_mps=mps_from_kmh(43.0),
                eph_m=2.5 if second % 10 else 6.0,
            )
        )
        if second % 5 == 0:
            builder.add(SatelliteReport(sky(second), gps_time=gps_time + dt.timedelta(milliseconds=40)))
    builder.add(
        Annotation(START + dt.timedelta(seconds=12), label="School crossing", icon=MarkerIcon.WARNING)
    )
    builder.add(EventMarker("power/boot", START + dt.timedelta(seconds=1), annotation="cold start"))
    builder.add(EventMarker("connectivity/agps/request", START + dt.timedelta(seconds=3)))
    builder.add(EventMarker("gnss/fix_lost", START + dt.timedelta(seconds=25.2)))
    builder.add_event_marker_style(
        EventMarkerStyle("gnss/fix_lost", icon=MarkerIcon.SATELLITE_LOST, color="#D0342C")
    )
    builder.add_event_marker_style(EventMarkerStyle("power/boot", icon=MarkerIcon.LIGHTNING))
    samples = [START + dt.timedelta(seconds=s / 10) for s in range(SECONDS * 10)]
    accel = [v for i in range(len(samples)) for v in (0.2 * math.sin(i / 7), 0.05 * math.cos(i / 5), 9.81)]
    builder.add(Channel("accel", samples, accel, unit=Unit.M_PER_S2, components=["x", "y", "z"]))
    builder.add(
        Channel(
            "cabin_temp",
            samples[::50],
            [21.5 + i / 10 for i in range(12)],
            unit=ChannelUnit.custom("°C"),
            description="cabin temperature",
        )
    )
    return builder.finish()


def main() -> None:
    # The SDK reports suspicious satellite data through Python's logging.
    logging.basicConfig(level=logging.WARNING, format="%(name)s %(levelname)s: %(message)s")
    recorded = record()
    recorded.write_to_file("track")  # ".nvl" is appended
    nav_file = NavFile.open("track.nvl")

    meta = nav_file.meta
    points = nav_file.points
    ghosts = [p for p in points if p.satellites is not None and p.sys_time is None]
    times = points.gps_times()
    print(f"{meta.title!r} on {meta.device!r} ({meta.travel_mode.name.lower()}), SDK {meta.sdk_version}")
    span = f"{times[0]:%H:%M:%S} to {times[-1]:%H:%M:%S} UTC"
    print(f"  {len(points)} nav points from {span}, {len(ghosts)} ghosts")
    with_sats = [p for p in points if p.satellites is not None]
    print(
        f"  {len(with_sats)} points carry a satellite report; the first tracks "
        f"{len(with_sats[0].satellites.tracked)} satellites"
    )
    for marker in nav_file.markers:
        print(f"  marker {marker.label!r} ({marker.icon.name}) at {marker.lat:.5f}, {marker.lon:.5f}")
    for event in nav_file.event_markers:
        note = f" - {event.annotation}" if event.annotation else ""
        at = event.sys_time.isoformat(timespec="milliseconds")
        print(f"  event {event.variant_path} at {at} ({event.lat:.5f}, {event.lon:.5f}){note}")
    for style in nav_file.event_marker_styles:
        print(f"  style {style.variant_path}: icon {style.icon_name}, colour {style.color or 'from hash'}")
    for channel in nav_file.channels:
        unit = channel.unit.label if channel.unit else "no unit"
        columns = len(channel.components) or 1
        print(f"  channel {channel.name}: {len(channel.times)} samples x {columns} ({unit})")
    print(f"wrote track.nvl ({len(recorded.to_bytes())} bytes)")


if __name__ == "__main__":
    main()
