// The core's CSV reader without hooks: a table read in pieces of any size, groups, quoted
// fields across lines, and the refusals with their lines. Its agreement with Python's
// csv module and time readings is checked from Python (python/tests/test_csv_imports.py).
#include <gtest/gtest.h>

#include <cmath>
#include <span>
#include <string>
#include <string_view>

#include "navolith/csv.hpp"

namespace navolith {
namespace {

// Feeds the table in slices of at most `piece` bytes and stops at the first refused slice, so an
// error can come from feed or from close. The step must be above zero or the loop never ends. An
// empty table is never fed, and close alone decides its outcome.
std::expected<CsvImport, CsvError> read(std::string_view table, std::size_t piece, CsvOptions options = {}) {
    CsvReader reader(std::move(options));
    for (std::size_t at = 0; at < table.size(); at += piece) {
        auto fed = reader.feed(std::span(table.data() + at, std::min(piece, table.size() - at)));
        if (!fed) return std::unexpected(fed.error());
    }
    return reader.close();
}

std::string problem(std::string_view table, CsvOptions options = {}) {
    auto got = read(table, 3, std::move(options));
    return got ? std::string("read") : std::to_string(got.error().line) + ": " + got.error().message();
}

TEST(CsvReader, ReadsRowsFedInPiecesOfAnySize) {
    // One table mixes the forms the reader must accept: a byte order mark, semicolons, both line
    // endings, a blank line, a quoted field holding the separator and a line break, a doubled
    // quote, and a last row without a newline. The three times are one second and then one and a
    // half seconds apart, written as epoch seconds, with Z, and with an offset: 10:00:02.5+02:00
    // is 08:00:02.5 UTC.
    constexpr std::string_view TABLE =
        "\xEF\xBB\xBFLat;Lon;time;note;speed_kmh\r\n"
        "50.5;8.25;1748851200;\"a;\r\nb\";36\r\n"
        "\r\n"
        "50.6;8.5;2025-06-02 08:00:01Z;x;\n"
        "50.7;8.75;2025-06-02T10:00:02.5+02:00;\"y\"\"\"";
    // A piece of 1 cuts the byte order mark, the CRLF pairs and the doubled quote in two, while
    // 1000 passes the table in one feed.
    for (std::size_t piece : {1u, 2u, 7u, 1000u}) {
        auto got = read(TABLE, piece);
        ASSERT_TRUE(got) << got.error().message();
        ASSERT_EQ(got->groups.size(), 1u);
        const FixColumns& f = got->groups[0].columns.fixes;
        EXPECT_EQ(f.lat, (std::vector<double>{50.5, 50.6, 50.7}));
        EXPECT_EQ(f.gps_time_us, (std::vector<std::int64_t>{1'748'851'200'000'000, 1'748'851'201'000'000,
                                                            1'748'851'202'500'000}));
        // The last row ends before the speed column, yet the column still has one entry per row.
        // 36 km/h divided by 3.6 gives 10 m/s, and the empty field of the second row becomes NaN.
        ASSERT_EQ(f.speed_mps.size(), 3u);
        EXPECT_DOUBLE_EQ(f.speed_mps[0], 10.0);
        EXPECT_TRUE(std::isnan(f.speed_mps[1]));
        EXPECT_TRUE(f.sys_time_us.empty() && f.heading.empty() && f.eph_m.empty());  // no value anywhere
        EXPECT_EQ(got->unused_columns, std::vector<std::string>{"note"});
        // The blank line is no row, and the quoted line break does not start one.
        EXPECT_EQ(got->rows, 3u);
    }
}

TEST(CsvReader, SplitsRowsByTheGroupColumn) {
    // The asked name "vehicle" finds the header "Vehicle", so case does not count here. Groups
    // stand in order of first appearance, and the van rows 1 and 3 join into one group with
    // latitudes 1 and 5.
    auto got = read("Vehicle,time,lat,lon\nvan,1,1,2\ntruck,2,3,4\nvan,3,5,6\n", 4, {false, "vehicle"});
    ASSERT_TRUE(got) << got.error().message();
    ASSERT_EQ(got->groups.size(), 2u);
    EXPECT_EQ(got->groups[0].value, "van");
    EXPECT_EQ(got->groups[0].columns.fixes.lat, (std::vector<double>{1, 5}));
    EXPECT_EQ(got->groups[1].value, "truck");
    // The group column counts as used, although it fills no column of the fixes.
    EXPECT_TRUE(got->unused_columns.empty());
}

TEST(CsvReader, RefusesWithTheLine) {
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"", "0: empty file: no header row"},
        {"\xEF\xBB\xBF", "0: empty file: no header row"},
        {"time,lon\n", "1: no latitude column (one of lat_deg, lat, latitude)"},
        {"lat,lon\n",
         "1: no time column (one of gps_time_utc, gps_time, time_utc, time, timestamp, sys_time_utc, "
         "sys_time)"},
        {"lat,lon,time\n1,2,\n", "2: no time: a point needs a GPS or a system time"},
        {"lat,lon,time\n\"1\n\",2,3\n,2,3\n", "4: no latitude"},
        {"lat,lon,time\n91,2,3\n", "2: lat 91.0 is outside [-90, 90]"},
        {"lat,lon,time\n1,2,3\n1,north,3\n", "3: lon 'north' is not a number"},
        {"lat,lon,time,course\n1,2,3,nan\n", "2: course nan is outside [-inf, inf]"},
        {"lat,lon,time\n1,2,2025-06-02 08:00:00\n",
         "2: time '2025-06-02 08:00:00' has no offset from UTC: add one, or assume UTC (--assume-utc)"},
        {"lat,lon,time\n1,2,noon\n", "2: time 'noon' is not a date and time"},
        {"lat,lon,time\n1,2,1e300\n", "2: time '1e300' is not a date and time"},
        {"lat,lon,time\n1,2,3\xC3(\n", "0: not UTF-8 text (invalid continuation byte at byte 18)"},
        {"lat,lon,time\n1,2,\xFF\n", "0: not UTF-8 text (invalid start byte at byte 17)"},
        {"lat,lon,time\n1,2,3\xE2\x82", "0: not UTF-8 text (unexpected end of data at byte 18)"},
    };
    for (const auto& [table, expected] : cases) EXPECT_EQ(problem(table), expected) << table.substr(0, 40);
    // One byte past the limit of 131072. The quote is never closed either, but the size is what
    // gets reported.
    const std::string long_field = "lat,lon,time\n\"" + std::string(131'073, 'x');
    EXPECT_EQ(problem(long_field), "2: field larger than field limit (131072)");
    EXPECT_EQ(problem("lat,lon,time\n", {false, "driver"}), "1: no group column 'driver'");
    // The same time text without an offset is refused in the table above; with the first option
    // set it is read.
    EXPECT_EQ(problem("lat,lon,time\n1,2,2025-06-02 08:00:00\n", {true, {}}), "read");
}

TEST(CsvReader, EpochNumbersRoundHalfToEven) {
    // Half-even rounding works on microseconds: 1.0000005 s is 1000000.5 and goes down to 1000000,
    // while 1.0000015 s is 1000001.5 and goes up to 1000002. A header of time_ms fixes the unit,
    // so 5000 is 5 s there despite being far below 10^11.
    const std::pair<std::string_view, std::int64_t> cases[] = {
        {"time\n1.0000005", 1'000'000},  // half a microsecond: to the even one
        {"time\n1.0000015", 1'000'002},
        {"time\n-1.5", -1'500'000},
        {"time\n1748851200250", 1'748'851'200'250'000},  // milliseconds from 10^11 on
        {"time_ms\n5000", 5'000'000},
        {"time\n17488512e2", 1'748'851'200'000'000},
    };
    for (const auto& [times, micros] : cases) {
        // Each case holds a header and a value parted by a newline; they are placed as the third
        // column behind a fixed latitude and longitude.
        const std::string table = "lat,lon," + std::string(times.substr(0, times.find('\n'))) + "\n1,2," +
                                  std::string(times.substr(times.find('\n') + 1)) + "\n";
        auto got = read(table, 5);
        ASSERT_TRUE(got) << got.error().message();
        EXPECT_EQ(got->groups[0].columns.fixes.gps_time_us, std::vector<std::int64_t>{micros}) << times;
    }
}

TEST(CsvReader, TakesNothingAfterAnError) {
    CsvReader reader;
    const std::string_view bad = "lat\n";
    auto first = reader.feed(std::span(bad.data(), bad.size()));  // the header ends with its line
    ASSERT_FALSE(first);
    EXPECT_EQ(first.error().kind, CsvError::Kind::NoColumn);
    // The failure lasts: close must not hand out a result after a refused feed.
    EXPECT_FALSE(reader.close());
    // The same bytes now give the stopped message and not the column error, which shows that they
    // were not parsed again.
    auto again = reader.feed(std::span(bad.data(), bad.size()));
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().message(), "the CSV reader has stopped");
}

}  // namespace
}  // namespace navolith
