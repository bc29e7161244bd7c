"""NMEA import and export: the fixes and reports against pynmea2's reading of the same
lines, the round trip NMEA -> .nvl -> NMEA -> .nvl, bad lines, and the command line."""

from __future__ import annotations

import datetime as dt
import io
import json
import logging
import math
import subprocess
import sys
from collections import defaultdict

import numpy as np
import pynmea2
import pytest
from hypothesis import given, settings
from hypothesis import strategies as st
from navolith_sdk import NavFile, track
from navolith_sdk.convert import ConversionError, import_nmea, write_nmea
from navolith_sdk.enums import Constellation
from nmea_logs import LogShape, checksummed, make_log

KNOT = 1852.0 / 3600.0
EPOCH = dt.datetime(1970, 1, 1, tzinfo=dt.UTC)
TALKERS = {
    "GP": Constellation.GPS,
    "GL": Constellation.GLONASS,
    "GA": Constellation.GALILEO,
    "GB": Constellation.BEIDOU,
    "GQ": Constellation.QZSS,
}
SYSTEM_IDS = {"1": Constellation.GPS, "2": Constellation.GLONASS, "3": Constellation.GALILEO, "4": Constellation.BEIDOU, "5": Constellation.QZSS}


def _number(constellation: Constellation, prn: int) -> int:
    return prn - 64 if constellation == Constellation.GLONASS and prn > 64 else prn


def pynmea2_epochs(log: bytes) -> list[dict[str, object]]:
    """The epochs of a made-up log as pynmea2 reads its sentences, by the import's rules."""
    epochs: list[dict[str, object]] = []
    date = None
    for raw in log.decode().splitlines():
        host, _, text = raw.rpartition(",$")
        message = pynmea2.parse("$" + text if host else raw)
        kind = message.sentence_type
        if kind in ("RMC", "GGA", "GST") and (not epochs or epochs[-1]["time"] != message.timestamp):
            epochs.append({"time": message.timestamp, "host": int(host) if host else None, "sats": {}, "used": set()})
        epoch = epochs[-1]
        if kind == "RMC":
            date = message.datestamp
            epoch.update(date=date, speed=float(message.spd_over_grnd) * KNOT, course=float(message.true_course))
        elif kind == "GGA":
            epoch.update(lat=message.latitude, lon=message.longitude)
        elif kind == "GST":
            epoch["eph"] = math.hypot(float(message.std_dev_latitude), float(message.std_dev_longitude))
        elif kind == "GSA":
            constellation = SYSTEM_IDS[message.data[-1]]
            for field in message.data[2:14]:
                if field:
                    epoch["used"].add((constellation, _number(constellation, int(field))))
        elif kind == "GSV":
            # pynmea2 names four groups of fields; the NMEA 4.10 signal ID after the last
            # group shifts them, so the groups are taken from its field list.
            constellation = TALKERS[message.talker]
            groups = message.data[3 : len(message.data) - (len(message.data) - 3) % 4]
            for k in range(0, len(groups), 4):
                prn, el, az, snr = groups[k : k + 4]
                key = (constellation, _number(constellation, int(prn)))
                seen = epoch["sats"].setdefault(key, [float(el), float(az), None])
                if snr and (seen[2] is None or float(snr) > seen[2]):
                    seen[2] = float(snr)
    return epochs


def test_fixes_and_reports_match_pynmea2() -> None:
    log = make_log(7, LogShape(epochs=15))
    file = import_nmea(log)
    expected = pynmea2_epochs(log)
    assert len(file.points) == len(expected) == 15
    for point, epoch in zip(file.points, expected, strict=True):
        assert (point.lat, point.lon) == (epoch["lat"], epoch["lon"])
        assert point.gps_time == dt.datetime.combine(epoch["date"], epoch["time"]).replace(tzinfo=dt.UTC)
        assert point.sys_time == EPOCH + dt.timedelta(milliseconds=epoch["host"])
        assert point.speed_mps == pytest.approx(epoch["speed"], rel=1e-15)
        assert point.heading == epoch["course"]
        assert point.eph_m == pytest.approx(epoch["eph"], rel=1e-15)
        got = {(s.constellation, s.prn): (s.elevation, s.azimuth, s.snr, s.in_fix) for s in point.satellites.tracked}
        want = {key: (*values, key in epoch["used"]) for key, values in epoch["sats"].items()}
        assert got == want
    # The midnight in the log: 2024-03-10 23:59:59 then 2024-03-11 00:00:00.
    assert [p.gps_time.day for p in file.points[9:11]] == [10, 11]


def test_bad_lines_are_skipped_counted_and_logged(caplog: pytest.LogCaptureFixture) -> None:
    good = make_log(1, LogShape(epochs=2, host_time=False)).decode().splitlines()
    lines = [*good[:5], good[5][:-1] + "0" if good[5][-1] != "0" else good[5][:-1] + "1", "$GPTXT,01,01,02,hello", "not nmea", *good[6:]]
    with caplog.at_level(logging.WARNING, "navolith_sdk.convert"):
        file = import_nmea("\n".join(lines).encode())
    assert len(file.points) == 2
    assert caplog.messages == [
        "<bytes>: 3 line(s) skipped: 1 bad checksum (line 6), 1 truncated (line 7), 1 unknown sentence (line 8)"
    ]


def test_a_log_without_a_fix_is_refused(tmp_path) -> None:
    path = tmp_path / "empty.nmea"
    path.write_bytes(checksummed("GPGGA,120000,,,,,0,00,,,M,,M,,").encode() + b"\r\n")
    with pytest.raises(ConversionError, match=r"empty.nmea: no epoch with a position and a time"):
        import_nmea(path)


def _contents(file: NavFile) -> list[tuple[object, ...]]:
    rows = []
    for p in file.points:
        sats = None if p.satellites is None else [
            (s.constellation, s.prn, s.in_fix, s.elevation, s.azimuth, s.snr) for s in p.satellites.tracked
        ]
        rows.append((p.lat, p.lon, p.gps_time, p.sys_time, p.heading, p.speed_mps, sats))
    return rows


@settings(max_examples=25, deadline=None)
@given(
    seed=st.integers(0, 2**32),
    systems=st.lists(st.sampled_from(["gps", "glonass", "galileo", "beidou", "qzss"]), min_size=1, max_size=4, unique=True),
    per_system=st.integers(0, 14),
    host_time=st.booleans(),
    gst=st.booleans(),
)
def test_round_trip_through_nvl_and_nmea(seed: int, systems: list[str], per_system: int, host_time: bool, gst: bool) -> None:
    shape = LogShape(epochs=4, systems=tuple(systems), satellites_per_system=per_system, host_time=host_time, gst=gst)
    first = NavFile.from_bytes(import_nmea(make_log(seed, shape)).to_bytes())
    text = io.StringIO()
    write_nmea(first, text)
    for line in text.getvalue().splitlines():
        pynmea2.parse(line[line.index("$") :], check=True)
    second = NavFile.from_bytes(import_nmea(text.getvalue().encode()).to_bytes())
    assert _contents(second) == _contents(first)
    for a, b in zip(first.points, second.points, strict=True):
        assert (a.eph_m is None) == (b.eph_m is None) and (a.eph_m is None or b.eph_m == pytest.approx(a.eph_m, rel=1e-12))


def test_command_line_import_and_export(tmp_path) -> None:
    log = tmp_path / "drive.nmea"
    log.write_bytes(make_log(3, LogShape(epochs=5)))
    run = [sys.executable, "-m", "navolith_sdk.cli"]
    subprocess.run([*run, "import", str(log)], check=True)
    file = NavFile.open(tmp_path / "drive.nvl")
    assert len(file.points) == 5 and file.meta.title == "drive"
    subprocess.run([*run, "export", str(tmp_path / "drive.nvl"), "--to", "nmea", "-o", str(tmp_path / "back.nmea")], check=True)
    again = import_nmea(tmp_path / "back.nmea")
    assert _contents(again) == _contents(file)
    kinds = defaultdict(int)
    for line in (tmp_path / "back.nmea").read_text().splitlines():
        kinds[pynmea2.parse(line[line.index("$") :], check=True).sentence_type] += 1
    assert set(kinds) == {"RMC", "GGA", "GST", "GSA", "GSV"}


def test_info_and_plot_show_fix_quality(tmp_path) -> None:
    log = tmp_path / "drive.nmea"
    log.write_bytes(make_log(11, LogShape(epochs=40, satellites_per_system=3)))
    run = [sys.executable, "-m", "navolith_sdk.cli"]
    subprocess.run([*run, "import", str(log)], check=True)
    nvl = str(tmp_path / "drive.nvl")
    shown = subprocess.run([*run, "info", "--json", "--min-used", "9", nvl], check=True, capture_output=True, text=True)
    quality = json.loads(shown.stdout)[0]["quality"]
    table = track.quality(NavFile.open(nvl))
    hdop = table["hdop"][np.isfinite(table["hdop"])]
    assert quality == {
        "reported_fixes": 40,
        "hdop_median": float(np.median(hdop)),
        "hdop_p95": float(np.percentile(hdop, 95)),
        "min_used": 9,
        "share_below_min_used": float(np.mean(table["used"] < 9)),
        "constellations": ["gps", "glonass", "galileo", "beidou"],
    }
    assert 0 < quality["share_below_min_used"] < 1
    text = subprocess.run([*run, "info", nvl], check=True, capture_output=True, text=True).stdout
    assert "  constellations     gps, glonass, galileo, beidou\n" in text
    for colour in ("hdop", "cn0", "satellites"):
        image = tmp_path / f"{colour}.png"
        subprocess.run([*run, "plot", nvl, "--color", colour, "-o", str(image)], check=True)
        assert image.read_bytes()[:8] == b"\x89PNG\r\n\x1a\n"
