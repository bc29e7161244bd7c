"""FIT import against the FIT SDK's own decoder (garmin-fit-sdk): rides written with
fit-tool, and hand-made files for what fit-tool does not write (compressed timestamps,
developer fields, big-endian definitions, invalid values, damaged files)."""

from __future__ import annotations

import datetime as dt
import io
import logging
import math
import struct

import pytest
from fit_tool.fit_file_builder import FitFileBuilder
from hypothesis import given, settings
from hypothesis import strategies as st
from fit_tool.profile.messages.event_message import EventMessage
from fit_tool.profile.messages.file_id_message import FileIdMessage
from fit_tool.profile.messages.lap_message import LapMessage
from fit_tool.profile.messages.record_message import RecordMessage
from fit_tool.profile.messages.session_message import SessionMessage
from fit_tool.profile.profile_type import (
    Event,
    EventType,
    FileType,
    Manufacturer,
    Sport,
)
from garmin_fit_sdk import Decoder, Stream
from navolith_sdk.cli import main
from navolith_sdk.convert import ConversionError, import_fit, read_fit

UTC = dt.UTC
T0 = dt.datetime(2024, 5, 1, 8, 0, tzinfo=UTC)
SEMICIRCLE = 180 / 2**31


def millis(t: dt.datetime) -> int:
    return round(t.timestamp() * 1000)


def ride(seconds: int = 600, pause_at: int = 300, pause: int = 60) -> bytes:
    """A ride of two laps with a pause in the first, every record with eight fields."""
    builder = FitFileBuilder(auto_define=True)
    file_id = FileIdMessage()
    file_id.type = FileType.ACTIVITY
    file_id.manufacturer = Manufacturer.GARMIN.value
    file_id.product = 3121
    file_id.time_created = millis(T0)
    builder.add(file_id)

    def event(t: dt.datetime, kind: EventType) -> None:
        message = EventMessage()
        message.event = Event.TIMER
        message.event_type = kind
        message.timestamp = millis(t)
        builder.add(message)

    event(T0, EventType.START)
    t = T0
    laps = [T0]
    for i in range(seconds):
        if i == pause_at:
            event(t, EventType.STOP_ALL)
            t += dt.timedelta(seconds=pause)
            event(t, EventType.START)
        if i == seconds // 2 + 50:
            lap = LapMessage()
            lap.start_time = millis(laps[-1])
            lap.timestamp = millis(t)
            builder.add(lap)
            laps.append(t)
        record = RecordMessage()
        record.timestamp = millis(t)
        record.position_lat = 46.5 + i * 1e-5
        record.position_long = 7.25 + math.sin(i / 50) * 1e-3
        record.enhanced_altitude = 500 + i * 0.2
        record.heart_rate = 120 + i % 40
        record.cadence = 85 + i % 7
        record.power = 200 + i % 50
        record.temperature = 21
        record.enhanced_speed = 8.5 + (i % 10) / 10
        builder.add(record)
        t += dt.timedelta(seconds=1)
    event(t, EventType.STOP_ALL)
    lap = LapMessage()
    lap.start_time = millis(laps[-1])
    lap.timestamp = millis(t)
    builder.add(lap)
    session = SessionMessage()
    session.start_time = millis(T0)
    session.timestamp = millis(t)
    session.sport = Sport.CYCLING
    builder.add(session)
    return builder.build().to_bytes()


def reference(data: bytes) -> dict[str, list[dict]]:
    messages, errors = Decoder(Stream.from_byte_array(bytearray(data))).read()
    assert not errors
    return messages


def channel(file, name):
    [found] = [c for c in file.channels if c.name == name]
    return found


@pytest.fixture(scope="module")
def ride_file(tmp_path_factory):
    path = tmp_path_factory.mktemp("fit") / "ride.fit"
    path.write_bytes(ride())
    return path


def test_records_become_fixes_and_channels_as_the_fit_sdk_decodes_them(ride_file):
    records = reference(ride_file.read_bytes())["record_mesgs"]
    file = import_fit(ride_file)
    points = file.points
    assert points.gps_times() == [r["timestamp"] for r in records]
    assert points.latitudes() == [r["position_lat"] * SEMICIRCLE for r in records]
    assert points.longitudes() == [r["position_long"] * SEMICIRCLE for r in records]
    assert points.speeds_mps() == pytest.approx([r["enhanced_speed"] for r in records], abs=1e-9)
    for name, field in [("elevation", "enhanced_altitude"), ("heart_rate", "heart_rate"), ("cadence", "cadence"),
                        ("power", "power"), ("air_temperature", "temperature")]:  # fmt: skip
        got = channel(file, name)
        assert got.values == pytest.approx([r[field] for r in records], abs=1e-9), name
        assert got.times == [r["timestamp"] for r in records]
    assert channel(file, "heart_rate").unit.label == "bpm" and channel(file, "elevation").unit.label == "m"
    assert (file.meta.device, file.meta.travel_mode.name, file.meta.title) == ("garmin product 3121", "BICYCLE", "ride")


def test_laps_and_pauses_become_segments_and_event_markers(ride_file):
    file = import_fit(ride_file)
    segments = channel(file, "track_segments")
    assert segments.values == [0.0, 0.0, 0.0, 1.0, 1.0, 0.0]  # lap 0 paused once, then lap 1
    times = [T0, T0 + dt.timedelta(seconds=300 + 60), T0 + dt.timedelta(seconds=350 + 60)]
    assert segments.times == times
    events = [(e.variant_path, e.sys_time) for e in file.event_markers]
    assert ("timer/stop", T0 + dt.timedelta(seconds=300)) in events and ("lap", times[2]) in events
    assert [path for path, _ in events].count("timer/start") == 2


def test_pieces_of_any_size_read_as_the_whole(ride_file):
    data = ride_file.read_bytes()
    whole = read_fit(io.BytesIO(data))

    class Trickle(io.RawIOBase):
        def __init__(self, piece: int) -> None:
            self.at, self.piece = 0, piece

        def readable(self) -> bool:
            return True

        def read(self, size: int = -1) -> bytes:
            block = data[self.at : self.at + self.piece]
            self.at += len(block)
            return block

    for piece in (1, 3, 13, 4096):
        part = read_fit(Trickle(piece))  # type: ignore[arg-type]
        assert list(part.fixes.lat) == list(whole.fixes.lat) and part.segments == whole.segments


# ---- Hand-made files ---------------------------------------------------------------------


def crc16(data: bytes, crc: int = 0) -> int:
    table = [0x0000, 0xCC01, 0xD801, 0x1400, 0xF001, 0x3C00, 0x2800, 0xE401,
             0xA001, 0x6C00, 0x7800, 0xB401, 0x5000, 0x9C01, 0x8801, 0x4400]  # fmt: skip
    for byte in data:
        for nibble in (byte & 0xF, byte >> 4):
            tmp = table[crc & 0xF]
            crc = (crc >> 4) & 0x0FFF
            crc ^= tmp ^ table[nibble]
    return crc


def fit(records: bytes, header_size: int = 14) -> bytes:
    header = struct.pack("<BBHI4s", header_size, 0x20, 2132, len(records), b".FIT")
    if header_size == 14:
        header += struct.pack("<H", crc16(header))
    body = header + records
    return body + struct.pack("<H", crc16(body))


RECORD_FIELDS = [(253, 4, 0x86), (0, 4, 0x85), (1, 4, 0x85), (3, 1, 0x02), (6, 2, 0x84)]


def definition(local: int, fields=RECORD_FIELDS, big_endian: bool = False, developer=(), number: int = 20) -> bytes:
    head = 0x40 | local | (0x20 if developer else 0)
    out = struct.pack(">BBBHB" if big_endian else "<BBBHB", head, 0, int(big_endian), number, len(fields))
    out += b"".join(struct.pack("BBB", *f) for f in fields)
    if developer:
        out += bytes([len(developer)]) + b"".join(struct.pack("BBB", *f) for f in developer)
    return out


def record(local: int, timestamp, lat: int, lon: int, hr: int, speed: int, big_endian: bool = False, extra=b"") -> bytes:
    order = ">" if big_endian else "<"
    if timestamp is None:  # a compressed header carries the time
        return extra[:1] + struct.pack(order + "iiBH", lat, lon, hr, speed) + extra[1:]
    return bytes([local]) + struct.pack(order + "IiiBH", timestamp, lat, lon, hr, speed) + extra


FIT_T0 = 1_083_484_800  # 2024-05-01T08:00:00Z in FIT seconds


def test_hand_made_edge_cases_read_as_the_fit_sdk_reads_them():
    data = fit(
        definition(0)
        + record(0, FIT_T0 + 30, 557_000_000, 86_000_000, 120, 8500)
        + record(0, FIT_T0 + 31, 557_000_100, 86_000_100, 0xFF, 8600)  # no heart rate
        + record(0, FIT_T0 + 32, 557_000_200, 86_000_200, 125, 0xFFFF)  # no speed
        + definition(2, big_endian=True, developer=[(0, 2, 0)])  # one developer field of 2 bytes
        + record(2, FIT_T0 + 40, 557_000_300, -86_000_300, 130, 8700, big_endian=True, extra=b"\x01\x02")
        + definition(3)
        + record(3, FIT_T0 + 41, 0x7FFFFFFF, 0x7FFFFFFF, 131, 8800)  # no position: a heart rate only
    )
    records = reference(data)["record_mesgs"]
    track = read_fit(io.BytesIO(data))
    with_position = [r for r in records if "position_lat" in r]
    assert list(track.fixes.gps_time_us) == [round(r["timestamp"].timestamp() * 1e6) for r in with_position]
    assert list(track.fixes.lat) == [r["position_lat"] * SEMICIRCLE for r in with_position]
    assert list(track.fixes.lon) == [r["position_long"] * SEMICIRCLE for r in with_position]
    speeds = [r.get("enhanced_speed", r.get("speed")) for r in with_position]
    assert [None if math.isnan(v) else v for v in track.fixes.speed_mps] == speeds
    [hr] = [c for c in track.channels if c.name == "heart_rate"]
    assert list(hr.values) == [r["heart_rate"] for r in records if r.get("heart_rate") is not None]
    assert list(hr.times) == [round(r["timestamp"].timestamp() * 1e6) for r in records if r.get("heart_rate") is not None]
    assert track.skipped == {"developer field value(s)": 1}


def test_compressed_timestamps_count_on_from_the_last_full_one():
    """The FIT SDK's Python decoder does not read compressed timestamps: the times here
    follow the protocol's rule (the offset replaces the low 5 bits, rolling over)."""
    last = FIT_T0 + 30
    compressed = [31, 2, 2, 17]  # 31 after 30's low bits, then a roll-over, a repeat, a step
    expected = []
    for offset in compressed:
        last = (last & ~0x1F) + offset + (0x20 if offset < (last & 0x1F) else 0)
        expected.append(last)
    fields = [f for f in RECORD_FIELDS if f[0] != 253]
    data = fit(
        definition(0)
        + record(0, FIT_T0 + 30, 1, 2, 120, 8500)
        + definition(1, fields)
        + b"".join(record(1, None, 3, 4, 121, 8600, extra=bytes([0x80 | (1 << 5) | offset])) for offset in compressed)
    )
    track = read_fit(io.BytesIO(data))
    assert list(track.fixes.gps_time_us) == [(t + 631_065_600) * 1_000_000 for t in [FIT_T0 + 30, *expected]]


@pytest.mark.parametrize(
    "damage, problem",
    [
        (lambda d: b"", "byte 0: the file is empty"),
        (lambda d: d[:10], "byte 0: the file ends inside the header"),
        (lambda d: d[:-1], "byte 35: the file ends inside the CRC"),
        (lambda d: d[:30], "byte 14: the file ends inside a record"),
        (lambda d: d[:-2] + b"\0\0", "byte 35: the file's CRC is 0x0000, its bytes give 0x%04x"),
        (lambda d: b"\x0d" + d[1:], "byte 0: a header of 13 bytes, where FIT headers have 12 or 14"),
        (lambda d: d[:8] + b".FTT" + d[12:], 'byte 0: no ".FIT" signature in the header'),
        (lambda d: d[:12] + b"\x01\x00" + d[14:], "byte 0: the header's CRC is 0x0001, its bytes give 0x%04x"),
        (lambda d: fit(record(5, 1, 2, 3, 4, 5)), "byte 14: a data record of local message 5, which no definition precedes"),
        (lambda d: fit(definition(0)[:-3]), "byte 14: a record runs past the end of the data (18 bytes left)"),
        (lambda d: fit(definition(1, [f for f in RECORD_FIELDS if f[0] != 253]) + bytes([0xA0]) + bytes(11)),
         "byte 32: a compressed timestamp before any full timestamp"),
    ],
)
def test_damaged_files_are_refused_with_the_byte_offset(tmp_path, damage, problem):
    good = fit(definition(0))
    data = damage(good)
    if "%04x" in problem:
        body = data[:-2] if "file's" in problem else data[:12]
        problem %= crc16(body)
    path = tmp_path / "bad.fit"
    path.write_bytes(data)
    with pytest.raises(ConversionError) as error:
        import_fit(path)
    assert str(error.value) == f"{path}: {problem}"


def test_the_command_line_imports_fit(ride_file, tmp_path, caplog):
    with caplog.at_level(logging.WARNING):
        assert main(["import", str(ride_file), "-o", str(tmp_path / "ride.nvl")]) == 0
    assert main(["info", str(tmp_path / "ride.nvl")]) == 0


# ---- Nothing is lost ---------------------------------------------------------------------

RECORD_CHANNELS = {"enhanced_altitude": "elevation", "heart_rate": "heart_rate", "cadence": "cadence", "power": "power",
                   "temperature": "air_temperature", "distance": "distance", "grade": "grade"}  # fmt: skip


def generated_ride(records: list[dict], devices: list[tuple[int, int, int]]) -> bytes:
    """A ride of the given record fields, a developer field "doughnuts" and the devices
    (index, product, serial) besides the creator, written by fit-tool."""
    from fit_tool.base_type import BaseType
    from fit_tool.developer_field import DeveloperField
    from fit_tool.profile.messages.developer_data_id_message import DeveloperDataIdMessage
    from fit_tool.profile.messages.device_info_message import DeviceInfoMessage
    from fit_tool.profile.messages.field_description_message import FieldDescriptionMessage

    builder = FitFileBuilder(auto_define=True, min_string_size=16)
    file_id = FileIdMessage()
    file_id.type = FileType.ACTIVITY
    file_id.manufacturer = Manufacturer.GARMIN.value
    file_id.product = 3121
    file_id.serial_number = 3_456_789_012
    file_id.time_created = millis(T0)
    builder.add(file_id)
    developer = DeveloperDataIdMessage()
    developer.application_id = b"0123456789abcdef"
    developer.developer_data_index = 0
    builder.add(developer)
    description = FieldDescriptionMessage()
    description.developer_data_index = 0
    description.field_definition_number = 0
    description.fit_base_type_id = BaseType.UINT16
    description.field_name = "doughnuts"
    description.units = "doughnuts"
    builder.add(description)
    for index, product, serial in devices:
        device = DeviceInfoMessage()
        device.timestamp = millis(T0)
        device.device_index = index
        device.manufacturer = Manufacturer.GARMIN.value
        device.product = product
        device.serial_number = serial
        builder.add(device)
    for i, fields in enumerate(records):
        extra = []
        if "doughnuts" in fields:
            field = DeveloperField(developer_data_index=0, field_id=0, base_type=BaseType.UINT16, size=2)
            field.set_value(0, fields["doughnuts"])
            extra.append(field)
        record = RecordMessage(developer_fields=extra) if extra else RecordMessage()
        record.timestamp = millis(T0 + dt.timedelta(seconds=i))
        for name, value in fields.items():
            if name == "position":
                record.position_lat, record.position_long = value
            elif name != "doughnuts":
                setattr(record, name, value)
        builder.add(record)
    return builder.build().to_bytes()


@settings(max_examples=25, deadline=None)
@given(
    records=st.lists(
        st.fixed_dictionaries(
            {},
            optional={
                "position": st.tuples(st.floats(-89, 89), st.floats(-179, 179)),
                "enhanced_speed": st.integers(0, 60_000).map(lambda v: v / 1000),
                "enhanced_altitude": st.integers(0, 40_000).map(lambda v: v / 5 - 500),
                "heart_rate": st.integers(30, 230),
                "cadence": st.integers(0, 200),
                "power": st.integers(0, 2000),
                "temperature": st.integers(-40, 50),
                "distance": st.integers(0, 10_000_000).map(lambda v: v / 100),
                "grade": st.integers(-3000, 3000).map(lambda v: v / 100),
                "doughnuts": st.integers(0, 60_000),
            },
        ),
        min_size=1,
        max_size=10,
    ).map(lambda records: [{"position": (46.5, 7.25)} | records[0], *records[1:]]),
    devices=st.lists(
        st.tuples(st.integers(1, 8), st.integers(1, 4000), st.integers(1, 2**31)), max_size=3, unique_by=lambda d: d[0]
    ),
)
def test_no_value_is_lost(tmp_path_factory, records, devices):
    """Each value of a generated ride comes back, as the FIT SDK decodes it: positions,
    times and speeds in the fixes, the other record fields and the developer field in
    channels at their record's time, the devices in the meta; what is not kept is counted."""
    data = generated_ride(records, devices)
    path = tmp_path_factory.mktemp("gen") / "gen.fit"
    path.write_bytes(data)
    decoded = reference(data)
    file = import_fit(path)
    track = read_fit(io.BytesIO(data))
    channels = {c.name: dict(zip(c.times, c.values)) for c in file.channels}
    fixes = dict(zip(file.points.gps_times(), zip(file.points.latitudes(), file.points.longitudes(), file.points.speeds_mps())))
    for r in decoded["record_mesgs"]:
        t = r["timestamp"]
        if "position_lat" in r:
            lat, lon, speed = fixes[t]
            assert (lat, lon) == (r["position_lat"] * SEMICIRCLE, r["position_long"] * SEMICIRCLE)
            assert speed == pytest.approx(r.get("enhanced_speed"), abs=1e-9)
        for field, name in RECORD_CHANNELS.items():
            if r.get(field) is not None:
                assert channels[name][t] == pytest.approx(r[field], abs=1e-9), (field, t)
        for value in r.get("developer_fields", {}).values():
            assert channels["doughnuts"][t] == value
    [doughnuts] = [c for c in file.channels if c.name == "doughnuts"] or [None]
    assert doughnuts is None or doughnuts.unit.label == "doughnuts"
    assert file.meta.device == "garmin product 3121 serial 3456789012"
    expected = [f"device {i}: garmin product {product} serial {serial}" for i, product, serial in devices]
    assert (file.meta.notes or "").splitlines() == expected
    assert set(track.skipped) <= {"message(s) of number 207"}  # the developer's identity
