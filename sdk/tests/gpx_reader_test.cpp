// The core's GPX reader on its own (no hooks): columns, tracks and segments, channels,
// what it leaves out, and its refusals with their lines.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <string_view>

#include "formats/text_forms.hpp"
#include "navolith/gpx.hpp"

namespace navolith {
namespace {

// A piece of 0 stands for the whole document in one feed. The added 1 keeps the step above zero
// when the document is empty; then nothing is fed and close gives the result.
std::expected<ImportedColumns, GpxError> read(std::string_view document, std::size_t piece = 0,
                                              GpxOptions options = {}) {
    GpxReader reader(options);
    if (piece == 0) piece = document.size() + 1;
    for (std::size_t at = 0; at < document.size(); at += piece) {
        auto fed = reader.feed(document.substr(at, piece));
        if (!fed) return std::unexpected(fed.error());
    }
    return reader.close();
}

// The result is "line: message" for a refusal and "read" for success, so one string comparison
// covers both the place and the wording.
std::string problem(std::string_view document) {
    auto read_back = read(document);
    if (read_back) return "read";
    return std::to_string(read_back.error().line) + ": " + read_back.error().message();
}

// Five timed points are spread over two tracks and a route. The rest is there to be left out: an
// unknown number, an unknown text, a comment, a point without a time alone in its segment, and a
// fix value that is not known. Elements come in differing order, with the time before or after the
// elevation, to show that order does not matter.
constexpr std::string_view TRACKS = R"(<?xml version="1.0"?>
<gpx xmlns="http://www.topografix.com/GPX/1/1" xmlns:tpx="http://www.garmin.com/xmlschemas/TrackPointExtension/v1"
     xmlns:x="urn:other">
 <trk><name>Morning</name>
  <trkseg>
   <trkpt lat="1" lon="2"><ele>10.5</ele><time>2024-05-01T10:00:00Z</time><sat>7</sat><fix>3d</fix>
    <extensions><tpx:TrackPointExtension><tpx:hr>120</tpx:hr><tpx:cad>80</tpx:cad></tpx:TrackPointExtension>
    <x:flow>2.5</x:flow><x:note>hello</x:note></extensions></trkpt>
   <trkpt lat="1.1" lon="2.1"><time>2024-05-01T10:00:01Z</time><cmt>ok</cmt></trkpt>
  </trkseg>
  <trkseg><trkpt lat="1.2" lon="2.2"><time>2024-05-01T10:05:00Z</time><ele>11</ele></trkpt></trkseg>
  <trkseg><trkpt lat="1.2" lon="2.2"><ele>11</ele></trkpt></trkseg>
 </trk>
 <trk><trkseg><trkpt lat="1.3" lon="2.3"><time>2024-05-01T11:00:00Z</time><fix>bad</fix></trkpt></trkseg></trk>
 <rte><name>Way</name><rtept lat="1.4" lon="2.4"><time>2024-05-01T12:00:00Z</time></rtept></rte>
</gpx>)";

// Gives null when the channel is missing, which the tests use to show that a value was not kept.
// The pointer leads into the given columns and is valid only as long as they are.
const FixChannel* channel(const ImportedColumns& c, std::string_view name) {
    for (const auto& ch : c.channels) {
        if (ch.name == name) return &ch;
    }
    return nullptr;
}

TEST(GpxReader, KeepsTracksSegmentsAndTheValuesOfEveryPoint) {
    auto read_back = read(TRACKS);
    ASSERT_TRUE(read_back) << read_back.error().message();
    const ImportedColumns& c = *read_back;
    EXPECT_EQ(c.fixes.lat, (std::vector<double>{1, 1.1, 1.2, 1.3, 1.4}));
    ASSERT_EQ(c.segments.size(), 4u);
    // Each row is track, segment within the track, and first point row. The first segment holds
    // rows 0 and 1, so the next starts at 2. The third segment of the first track has no timed
    // point and gets no entry, and the route counts as a third track.
    const std::uint32_t expected[][3] = {{0, 0, 0}, {0, 1, 2}, {1, 0, 3}, {2, 0, 4}};
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(c.segments[i].track, expected[i][0]);
        EXPECT_EQ(c.segments[i].segment, expected[i][1]);
        EXPECT_EQ(c.segments[i].first_row, expected[i][2]);
    }
    ASSERT_EQ(c.tracks.size(), 3u);
    EXPECT_EQ(c.tracks[0].name, "Morning");
    EXPECT_EQ(c.tracks[1].name, std::nullopt);
    EXPECT_EQ(c.tracks[2].name, "Way");
    EXPECT_EQ(c.tracks[2].kind, "rte");

    const FixChannel* elevation = channel(c, "elevation");
    ASSERT_NE(elevation, nullptr);
    EXPECT_EQ(elevation->unit, "m");
    EXPECT_EQ(elevation->values[0], 10.5);
    // A point without the element gets NaN, so every row of the channel still lines up with the
    // row of its fix.
    EXPECT_TRUE(std::isnan(elevation->values[1]));
    EXPECT_EQ(elevation->values[2], 11.0);
    ASSERT_EQ(elevation->values.size(), 5u);
    EXPECT_EQ(channel(c, "heart_rate")->values[0], 120.0);
    EXPECT_TRUE(channel(c, "heart_rate")->custom_unit);
    // The text "3d" is turned into the number 3.
    EXPECT_EQ(channel(c, "fix_type")->values[0], 3.0);
    EXPECT_EQ(channel(c, "satellites")->values[0], 7.0);
    EXPECT_EQ(channel(c, "flow"), nullptr);

    // Entries stand in the order they were first met. The untimed point is counted twice under
    // different labels, once for itself and once for the segment it leaves empty. The unknown fix
    // text is counted while its point is kept.
    const std::vector<std::pair<std::string, std::uint64_t>> skipped = {{"<trkpt> <flow>", 1},
                                                                        {"<trkpt> <note>", 1},
                                                                        {"<trkpt> <cmt>", 1},
                                                                        {"<trkpt> without a time", 1},
                                                                        {"<trkseg> without a timed point", 1},
                                                                        {"<trkpt> <fix>", 1}};
    EXPECT_EQ(c.skipped, skipped);
}

TEST(GpxReader, KeepsUnknownNumbersOnlyWhenAsked) {
    auto read_back = read(TRACKS, 0, GpxOptions{.keep_unknown = true});
    ASSERT_TRUE(read_back);
    const FixChannel* flow = channel(*read_back, "flow");
    ASSERT_NE(flow, nullptr);
    EXPECT_EQ(flow->values[0], 2.5);
    // The number now has its channel and leaves the list, so the text note moves to the front,
    // under a label that says why it was left out.
    EXPECT_EQ(read_back->skipped[0].first, "<trkpt> <note> that is not a number");
}

// The whole document is the reference; pieces of 1 byte cut every tag, number and time, and the
// values must not change.
TEST(GpxReader, PiecesOfAnySizeReadAsTheWhole) {
    auto whole = read(TRACKS);
    ASSERT_TRUE(whole);
    for (std::size_t piece : {1u, 2u, 7u, 64u}) {
        auto pieces = read(TRACKS, piece);
        ASSERT_TRUE(pieces);
        EXPECT_EQ(pieces->fixes.lat, whole->fixes.lat);
        EXPECT_EQ(pieces->skipped, whole->skipped);
        EXPECT_EQ(pieces->channels.size(), whole->channels.size());
    }
}

TEST(GpxReader, RefusesWithTheLine) {
    EXPECT_EQ(problem("<gpx>\n<trk><trkseg><trkpt lat=\"91\" lon=\"2\"/></trkseg></trk></gpx>"),
              "2: <trkpt> lat 91.0 is outside [-90, 90]");
    EXPECT_EQ(problem("<gpx><rte><rtept lat=\"north\" lon=\"1\"/></rte></gpx>"),
              "1: <rtept> lat 'north' is not a number");
    EXPECT_EQ(problem("<gpx><rte><rtept lat=\"1\" lon=\"1\"><time>noon</time></rtept></rte></gpx>"),
              "1: <rtept> time 'noon' is not a date and time");
    // A waypoint needs its latitude just as track points do.
    EXPECT_EQ(problem("<gpx>\n<wpt lon=\"2\"/></gpx>"), "2: <wpt> without lat");
    EXPECT_EQ(problem("<kml/>"), "1: the root element is <kml>, not <gpx>");
    // The declaration is refused even though the root element after it would be accepted.
    EXPECT_EQ(problem("<!DOCTYPE gpx [<!ENTITY a \"aaaa\">]><gpx/>"),
              "1: document type declarations are not accepted in GPX");
    // Nothing in this text is wrong so far; the error is that the input ends with elements still
    // open.
    EXPECT_EQ(problem("<gpx><trk>"), "1: no element found");

    GpxReader reader;
    // The wrong root is refused as soon as its opening tag is fed, without waiting for the end.
    // The closing tag then gets the stopped message.
    EXPECT_FALSE(reader.feed(std::string_view("<kml>")));
    auto again = reader.feed(std::string_view("</kml>"));
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().message(), "the GPX reader has stopped");
}

TEST(GpxReader, KeepsWaypointsWithoutAHook) {
    GpxReader reader;
    ASSERT_TRUE(reader.feed(std::string_view(
        R"(<gpx><wpt lat="12.3" lon="45.6"><time>2024-05-01T10:00:00Z</time><name>Cafe</name><ele>3</ele></wpt></gpx>)")));
    // Waypoints are read from the reader itself and not from the columns that close returns, so
    // the reader must outlive this call.
    auto done = reader.close();
    ASSERT_TRUE(done);
    ASSERT_EQ(reader.waypoints().size(), 1u);
    EXPECT_EQ(reader.waypoints()[0].lat, 12.3);
    EXPECT_EQ(reader.waypoints()[0].name, "Cafe");
    // Track points have an elevation channel, but a waypoint's elevation is left out and counted.
    EXPECT_EQ(done->skipped.at(0).first, "<wpt> <ele>");
}

TEST(TextForms, FloatsAndTextsShowAsPythonShowsThem) {
    using formats::python_float_repr;
    // The form switches to an exponent from 1e16 upwards and below 0.0001, so 1e15 is written in
    // full with ".0" and 1e-05 is not. The exponent has a sign and at least two digits, and minus
    // zero keeps its sign. Otherwise the shortest digits that read back to the same value are
    // used, down to the smallest double, 5e-324.
    const std::pair<double, std::string_view> floats[] = {
        {91.0, "91.0"},        {-180.5, "-180.5"},         {1e16, "1e+16"},   {1e15, "1000000000000000.0"},
        {0.0001, "0.0001"},    {1e-05, "1e-05"},           {0.1, "0.1"},      {-0.0, "-0.0"},
        {1.5e300, "1.5e+300"}, {123456.789, "123456.789"}, {INFINITY, "inf"}, {5e-324, "5e-324"}};
    for (auto [value, text] : floats) EXPECT_EQ(python_float_repr(value), text);
    // Text goes in single quotes unless it holds one itself, as here; then double quotes spare the
    // escape.
    EXPECT_EQ(formats::python_text_repr("it's"), "\"it's\"");
    EXPECT_EQ(formats::python_text_repr("a\tb\\"), "'a\\tb\\\\'");
    // Stripping goes beyond ASCII blanks: the no-break space in front and the wide space at the
    // end are removed too.
    EXPECT_EQ(formats::python_strip("\u00a0 x \u3000"), "x");
}

}  // namespace
}  // namespace navolith
