"""Writes the NMEA fuzzer's seeds into fuzz/nmea_seeds: short made-up receiver logs
(python/tests/nmea_logs.py) with and without host-time prefixes, and hand-made lines of
every sentence kind the parser reads. The first byte of each seed picks the block size."""

from __future__ import annotations

import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "python", "tests"))

from nmea_logs import LogShape, checksummed, make_log

LINES = [
    "GPGGA,235959.5,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,",
    "GPRMC,000000,A,4807.038,N,01131.000,E,022.4,084.4,311299,003.1,W",
    "GNGNS,000001.00,4807.038,N,01131.000,E,ANNN,08,0.9,545.4,46.9,,,V",
    "GPVTG,084.4,T,,M,022.4,N,041.5,K,A",
    "GPVTG,084.4,,022.4,041.5",
    "GPZDA,000002,01,01,2000,00,00",
    "GPGST,000002,1.0,2.0,1.0,45.0,1.5,1.5,3.0",
    "GPGSA,A,3,01,02,03,04,,,,,,,,,1.8,1.0,1.5",
    "BDGSV,1,1,02,201,40,083,46,405,17,308,41",
    "GQGSA,A,3,194,,,,,,,,,,,,2.0,1.0,1.7,5",
]


def main() -> None:
    out = os.path.join(HERE, "nmea_seeds")
    os.makedirs(out, exist_ok=True)
    seeds = {
        "log": b"\x10" + make_log(1, LogShape(epochs=2, satellites_per_system=3)),
        "log-plain": b"\x03" + make_log(2, LogShape(epochs=2, host_time=False, systems=("gps", "qzss"))),
        "lines": b"\x07" + "\r\n".join(checksummed(line) for line in LINES).encode() + b"\r\n",
    }
    for name, data in seeds.items():
        with open(os.path.join(out, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
