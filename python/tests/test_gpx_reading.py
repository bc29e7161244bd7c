"""The GPX reader's parser in the extension: a document fed in pieces of any size reads as
a whole one, and every time and number text reads as Python's own reading of it."""

from __future__ import annotations

import datetime as dt
import io
import math

import pytest

from navolith_sdk import EventMarker
from navolith_sdk.convert import ConversionError, import_gpx, read_gpx
from navolith_sdk.convert.columns import micros_of
from navolith_sdk.convert.times import parse_utc
from test_conversions import GPX_1_0, GPX_1_1

COLUMNS = ("lat", "lon", "gps_time_us", "sys_time_us", "heading", "speed_mps", "eph_m")


class Trickle(io.RawIOBase):
    """A binary stream that hands out at most `piece` bytes per read."""

    def __init__(self, data: bytes, piece: int) -> None:
        self.data, self.piece, self.at = data, piece, 0

    def readable(self) -> bool:
        return True

    def read(self, size: int = -1) -> bytes:
        block = self.data[self.at : self.at + min(self.piece, size if size >= 0 else self.piece)]
        self.at += len(block)
        return block


def outcome(data: bytes, piece: int | None = None):
    """What reading `data` gives: the track's parts with NaN as None, or the error's text."""
    try:
        track = read_gpx(io.BytesIO(data) if piece is None else Trickle(data, piece), source="t.gpx")
    except ConversionError as error:
        return str(error)
    columns = {
        name: [None if isinstance(v, float) and math.isnan(v) else v for v in getattr(track.fixes, name)]
        for name in COLUMNS
    }
    return track.title, track.skipped, columns, [repr(a) for a in track.annotations]


BAD_IN_THE_MIDDLE = GPX_1_1.replace('lat="1.2"', 'lat="-91"')
NOT_WELL_FORMED_LATE = GPX_1_1.replace("</g:rte>", "</g:rt>")


@pytest.mark.parametrize("document", [GPX_1_0, GPX_1_1, BAD_IN_THE_MIDDLE, NOT_WELL_FORMED_LATE],
                         ids=["gpx-1.0", "gpx-1.1", "bad-point", "bad-xml"])
def test_pieces_of_any_size_read_as_the_whole(document):
    data = document.encode()
    whole = outcome(data)
    assert whole != outcome(b"<gpx/>")  # the document says something
    for piece in (1, 2, 3, 5, 8, 64, 333):
        assert outcome(data, piece) == whole, piece


def point_with(lat="1", lon="2", time="2024-05-01T10:00:00Z", extra=""):
    return (
        '<gpx xmlns="http://www.topografix.com/GPX/1/1"><trk><trkseg>\n'
        f'<trkpt lat="{lat}" lon="{lon}"><time>{time}</time>{extra}</trkpt>'
        "</trkseg></trk></gpx>"
    ).encode()


TIME_TEXTS = [
    "2024-05-01T10:00:00Z", "\n  2024-05-01T10:00:00.5Z ", "2024-05-01T10:00:00.123456+05:30",
    "2024-05-01T10:00:00-00:00", "2024-05-01T10:00:00", "1969-12-31T23:59:59.999999Z",
    "2024-02-29T12:00:00Z", "2023-02-29T12:00:00Z", "1900-02-29T00:00:00Z", "2000-02-29T00:00:00Z",
    "2024-04-31T00:00:00Z", "2024-13-01T00:00:00Z", "2024-05-01T24:00:00Z", "2024-05-01T23:59:60Z",
    "2024-05-01T10:00:00+24:00", "2024-05-01T10:00:00+23:59", "2024-05-01T10:00:00.1234567Z",
    "2024-05-01T10:00:00.Z", "2024-05-01T10:00:00,5Z", "2024-05-01T10:00:00+0200", "2024-05-01T10:00:00+02",
    "2024-05-01T10:00:00z", "2024-05-01 10:00:00", "2024-05-01", "20240501T100000Z", "2024-W18-3T10:00",
    "0001-01-01T00:00:00+01:00", "0001-01-01T00:00:00Z", "9999-12-31T23:59:59-01:00", "9999-12-31T23:59:59Z",
    "\u00a02024-05-01T10:00:00Z\u2003", "２０２４-05-01T10:00:00Z", "noon", "",
]  # fmt: skip


@pytest.mark.parametrize("text", TIME_TEXTS)
def test_time_texts_read_as_python_reads_them(text):
    try:
        expected = micros_of(parse_utc(text))
    except (ValueError, OverflowError):
        expected = f"t.gpx:2: <trkpt> time {text.strip()!r} is not a date and time"
    got = outcome(point_with(time=text))
    assert got == expected if isinstance(expected, str) else got[2]["gps_time_us"] == [expected]


NUMBER_TEXTS = [
    "12.5", " -0.5\n", "+7", ".5", "5.", "-.25", "1e2", "1E+02", "2.5e-3", "-0", "0.1000000000000000055511151231257827",
    "1e400", "1e-400", "inf", "-Infinity", "nan", "1_0", "1__0", "\u00a01.5", "١٢", "0x10", "1.2.3", "e5", "1e",
    "+-1", ".", "", "nan(1)", "1f",
]  # fmt: skip


@pytest.mark.parametrize("text", NUMBER_TEXTS)
@pytest.mark.parametrize("key, element", [("lat", None), ("speed", "speed"), ("course", "course")])
def test_number_texts_read_as_python_reads_them(text, key, element):
    document = point_with(lat=text) if element is None else point_with(extra=f"<{element}>{text}</{element}>")
    got = outcome(document)
    try:
        value = float(text)
    except ValueError:
        assert got == f"t.gpx:2: <trkpt> {key} {text.strip()!r} is not a number"
        return
    low, high = (-90.0, 90.0) if key == "lat" else (-math.inf, math.inf)
    if not low <= value <= high:
        assert got == f"t.gpx:2: <trkpt> {key} {value!r} is outside [{low:g}, {high:g}]"
        return
    column = {"lat": "lat", "speed": "speed_mps", "course": "heading"}[key]
    assert got[2][column] == [value] and math.copysign(1, got[2][column][0]) == math.copysign(1, value)


def test_encodings_python_knows_a_single_byte_codec_for():
    latin = '<?xml version="1.0" encoding="windows-1252"?>\n<gpx><name>Caf\xe9 \x80</name></gpx>'.encode("latin-1")
    assert outcome(latin)[0] == "Café €"
    utf16 = '<?xml version="1.0" encoding="UTF-16"?><gpx><name>Straße</name></gpx>'.encode("utf-16")
    assert outcome(utf16)[0] == "Straße"



@pytest.mark.parametrize(
    "encoding, problem",
    [
        ("shift_jis", "multi-byte encodings are not supported"),
        ("no-such-codec", "unknown encoding: no-such-codec"),
        ("bogus-enc", "unknown encoding: bogus-enc"),
        ("rot13", "'rot13' is not a text encoding; use codecs.decode() to handle arbitrary codecs"),
    ],
)
def test_an_encoding_the_reader_cannot_take_is_a_conversion_error(encoding, problem):
    document = f'<?xml version="1.0" encoding="{encoding}"?>\n<gpx/>'.encode()
    assert outcome(document) == f"t.gpx:1: cannot read the document's encoding: {problem}"


def test_a_waypoint_the_builder_refuses_names_its_line(tmp_path):
    with pytest.raises(ValueError) as refused:
        EventMarker("a//b", dt.datetime(2024, 5, 1, 10, tzinfo=dt.timezone.utc))
    path = tmp_path / "bad.gpx"
    path.write_text(
        '<gpx>\n<wpt lat="1" lon="2"><time>2024-05-01T10:00:00Z</time><name>a//b</name><type>event_marker</type></wpt>'
        '\n<trk><trkseg><trkpt lat="91" lon="2"><time>2024-05-01T10:00:00Z</time></trkpt></trkseg></trk></gpx>'
    )
    with pytest.raises(ConversionError) as error:
        import_gpx(path)
    assert str(error.value) == f"{path}:2: <wpt> {refused.value}"


def test_the_parser_takes_nothing_after_an_error_or_its_end():
    from navolith_sdk._navolith_sdk import _GpxParser

    def fail(problem, line):
        return ConversionError("t.gpx", problem, line)

    parser = _GpxParser(fail, print, int)
    with pytest.raises(ConversionError, match="^t.gpx:1: the root element is <kml>, not <gpx>$"):
        parser.feed(b"<kml>")
    with pytest.raises(RuntimeError, match="^the GPX parser has stopped$"):
        parser.feed(b"</kml>")
    parser = _GpxParser(fail, print, int)
    parser.feed(memoryview(b"<gpx/>"))
    title, skipped, columns = parser.close()
    assert (title, skipped, {name: len(column) for name, column in columns.items()}) == (None, {}, dict.fromkeys(COLUMNS, 0))
    with pytest.raises(RuntimeError, match="^the GPX parser has stopped$"):
        parser.close()
