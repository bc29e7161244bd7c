/*
 * Checks the provenance a build carries and the RFC 3339 conversions it rests on. The build's
 * constants are matched against fixed patterns, then stamped into a Meta that already holds other
 * values. Tables of cases drive the parser, its failure texts and the formatter, with the instants
 * in them built from civil fields in UTC rather than from parsed text. Where logging matters, a
 * LogCapture is constructed before the call under test and its records are compared afterwards.
 */
#include "navolith/provenance.hpp"

#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "support/log_capture.hpp"

namespace navolith {
namespace {

using testing::LogCapture;

// The conversion's result is dereferenced unchecked, so the fields must name a civil time that
// exists. Years outside 0000 to 9999 are used too, as in at(10000, ...) and at(-1, ...).
Timestamp at(std::int64_t year, unsigned month, unsigned day, unsigned h, unsigned m, unsigned s,
             std::uint32_t nanos = 0) {
    return *from_civil(CivilTime{year, month, day, h, m, s, nanos});
}

TEST(BuildInfo, ConstantsHaveTheirFixedForms) {
    const BuildInfo build = build_info();
    const std::string version(build.version);
    const std::string commit(build.git_commit);
    const std::string time(build.commit_time);
    // regex_match has to consume the whole text, so a version with a suffix, such as 1.2.3-rc1,
    // would fail.
    EXPECT_TRUE(std::regex_match(version, std::regex(R"(\d+\.\d+\.\d+)"))) << version;
    EXPECT_TRUE(std::regex_match(commit, std::regex("[0-9a-f]{40}"))) << commit;
    EXPECT_TRUE(std::regex_match(time, std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)"))) << time;
    // The commit time survives the round trip through the file's attribute form.
    const auto parsed = parse_rfc3339(build.commit_time);
    ASSERT_TRUE(parsed) << time;
    EXPECT_EQ(format_commit_time(*parsed), time);
}

TEST(BuildInfo, StampOverwritesTheThreeFieldsQuietly) {
    Meta meta;
    // The three provenance fields start out filled, so a stamp that wrote only into empty fields
    // would be noticed. The title has to come through untouched.
    meta.title = "morning ride";
    meta.sdk_version = "9.9.9";
    meta.sdk_git_commit = "not a revision";
    meta.sdk_commit_time = at(2000, 1, 1, 0, 0, 0);
    const LogCapture log;
    stamp_provenance(meta);

    const BuildInfo build = build_info();
    EXPECT_EQ(meta.title, "morning ride");
    EXPECT_EQ(meta.sdk_version, std::string(build.version));
    EXPECT_EQ(meta.sdk_git_commit, std::string(build.git_commit));
    EXPECT_EQ(meta.sdk_commit_time, parse_rfc3339(build.commit_time).value());
    EXPECT_TRUE(log.records().empty());
}

TEST(Rfc3339, ParsesToUtcWithTheFractionAsWritten) {
    // UTC is the written time less its offset: 07:08:09.123+02:00 gives 05:08:09.123, and
    // 23:30:00-01:45 gains 1:45 and lands on 01:15 the next day. An offset can carry the year out
    // of 0000 to 9999, as the two rows with 23:59 show. A fraction counts from its left end, so .5
    // is 500,000,000 nanoseconds.
    const std::pair<std::string_view, Timestamp> cases[] = {
        {"2024-03-01T12:30:05Z", at(2024, 3, 1, 12, 30, 5)},
        {"2024-03-01t12:30:05z", at(2024, 3, 1, 12, 30, 5)},
        {"2024-05-06T07:08:09.123+02:00", at(2024, 5, 6, 5, 8, 9, 123'000'000)},
        {"2024-05-06T07:08:09-00:00", at(2024, 5, 6, 7, 8, 9)},
        {"2024-05-06T23:30:00-01:45", at(2024, 5, 7, 1, 15, 0)},
        {"2024-01-01T00:10:00+00:30", at(2023, 12, 31, 23, 40, 0)},
        {"1969-12-31T23:59:59.999999Z", at(1969, 12, 31, 23, 59, 59, 999'999'000)},
        {"2024-03-01T12:30:05.5Z", at(2024, 3, 1, 12, 30, 5, 500'000'000)},
        {"2024-03-01T12:30:05.000000001Z", at(2024, 3, 1, 12, 30, 5, 1)},
        // digits past the nanosecond are dropped, not rounded
        {"2024-03-01T12:30:05.9999999999999Z", at(2024, 3, 1, 12, 30, 5, 999'999'999)},
        {"2024-02-29T00:00:00Z", at(2024, 2, 29, 0, 0, 0)},
        {"2000-02-29T00:00:00Z", at(2000, 2, 29, 0, 0, 0)},
        {"0000-01-01T00:00:00+23:59", at(-1, 12, 31, 0, 1, 0)},
        {"9999-12-31T23:59:59.999999999-23:59", at(10000, 1, 1, 23, 58, 59, 999'999'999)},
        // a leap second reads as the first second of the next minute
        {"2016-12-31T23:59:60Z", at(2017, 1, 1, 0, 0, 0)},
        {"2016-12-31T23:59:60.25+01:00", at(2016, 12, 31, 23, 0, 0, 250'000'000)},
    };
    for (const auto& [text, expected] : cases) {
        const auto parsed = parse_rfc3339(text);
        // Stopping here keeps the next line from dereferencing a failed result. The streamed
        // error() is evaluated only on failure, when there is an error to read.
        ASSERT_TRUE(parsed) << text << ": " << parsed.error();
        EXPECT_EQ(*parsed, expected) << text << " gave " << render(*parsed);
    }
}

TEST(Rfc3339, DescribesEachFailure) {
    const std::string_view out_of_range = "input is out of range";
    const std::string_view impossible = "no possible date and time matching input";
    const std::string_view invalid = "input contains invalid characters";
    const std::string_view too_short = "premature end of input";
    const std::string_view trailing = "trailing input";
    // Each field is held to its own range as it is read, so day 32 is out of range at once, while
    // 30 February passes that step and is refused as impossible only after the whole text is read.
    // That is why 2026-02-30T00:00:00Zjunk reports trailing input. Second 60 parses as a leap
    // second, which leaves 61 as the first second out of range.
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"2026-13-01T00:00:00Z", out_of_range},
        {"2026-00-01T00:00:00Z", out_of_range},
        {"2026-01-32T00:00:00Z", out_of_range},
        {"2026-01-00T00:00:00Z", out_of_range},
        {"2026-01-01T24:00:00Z", out_of_range},
        {"2026-01-01T00:60:00Z", out_of_range},
        {"2026-01-01T00:00:61Z", out_of_range},
        {"2026-01-01T00:00:00+24:00", out_of_range},
        {"2026-01-01T00:00:00+01:60", out_of_range},
        // a range fault is seen before the syntax that follows it
        {"2026-13-01Tjunk", out_of_range},
        {"2026-02-30T00:00:00Z", impossible},
        {"2023-02-29T00:00:00Z", impossible},
        {"1900-02-29T00:00:00Z", impossible},
        {"2026-04-31T00:00:00Z", impossible},
        {"yesterday", invalid},
        {"2026-1-01T00:00:00Z", invalid},
        {"2026/01/01T00:00:00Z", invalid},
        {"2026-01-01 00:00:00Z", invalid},
        {"2026-01-01T00:00:00", too_short},
        {"2026-01-01T00:00:00.Z", invalid},
        {"2026-01-01T00:00:00.", too_short},
        {"2026-01-01T00:00:00+0100", invalid},
        {"2026-01-01T00:00:00UTC", invalid},
        {"2026-01-01T00:00Z", invalid},
        {"+2026-01-01T00:00:00Z", invalid},
        {"\uFF12026-01-01T00:00:00Z", invalid},
        {"", too_short},
        {"2026", too_short},
        {"2026-01-01", too_short},
        {"2026-01-01T00:00:00+01", too_short},
        {"2026-01-01T00:00:00Z ", trailing},
        {"2026-01-01T00:00:00ZZ", trailing},
        {"2026-02-30T00:00:00Zjunk", trailing},
    };
    for (const auto& [text, description] : cases) {
        const auto parsed = parse_rfc3339(text);
        ASSERT_FALSE(parsed) << text;
        EXPECT_EQ(parsed.error(), description) << text;
    }
}

TEST(Rfc3339, CommitTimeWarnsOnceNamingTheSubjectAndText) {
    const LogCapture log;
    EXPECT_EQ(parse_commit_time("the sdk_commit_time attribute", "2024-05-06T07:08:09.123+02:00"),
              at(2024, 5, 6, 5, 8, 9, 123'000'000));
    EXPECT_TRUE(log.records().empty());

    EXPECT_FALSE(parse_commit_time("the sdk_commit_time attribute", "2026-13-01T00:00:00Z"));
    // The text holds quotes and a line feed to show that the warning carries it escaped.
    EXPECT_FALSE(parse_commit_time("the commit time buildinfo wrote", "yester\"day\"\n"));
    const std::vector<testing::CapturedRecord> expected = {
        {"navolith_sdk.provenance", LogLevel::Warning,
         "the sdk_commit_time attribute is \"2026-13-01T00:00:00Z\", which is not RFC 3339: input is out of "
         "range"},
        {"navolith_sdk.provenance", LogLevel::Warning,
         "the commit time buildinfo wrote is \"yester\\\"day\\\"\\n\", which is not RFC 3339: input contains "
         "invalid characters"},
    };
    // Comparing the full list checks count and order as well as wording: one record for each
    // refused text and none for the accepted one.
    EXPECT_EQ(log.records(), expected);
}

TEST(Rfc3339, FormatsWholeSecondsInUtc) {
    // Years 0000 to 9999 are written as four bare digits. Outside them a sign is added, and a
    // short negative year is still padded to four digits, as in -0001. The last two rows take the
    // ends of the microsecond range.
    const std::pair<Timestamp, std::string_view> cases[] = {
        {at(2024, 3, 1, 12, 30, 5, 750'000'000), "2024-03-01T12:30:05Z"},
        {at(2024, 5, 6, 5, 8, 9, 123'000'000), "2024-05-06T05:08:09Z"},
        {at(1970, 1, 1, 0, 0, 0), "1970-01-01T00:00:00Z"},
        // dropped toward the earlier second, also before the epoch
        {at(1969, 12, 31, 23, 59, 59, 999'999'999), "1969-12-31T23:59:59Z"},
        {at(0, 1, 1, 0, 0, 0), "0000-01-01T00:00:00Z"},
        {at(9999, 12, 31, 23, 59, 59), "9999-12-31T23:59:59Z"},
        {at(10000, 1, 1, 0, 0, 0), "+10000-01-01T00:00:00Z"},
        {at(-1, 12, 31, 0, 0, 0), "-0001-12-31T00:00:00Z"},
        {*from_unix_micros(MAX_MICROS), "+262142-12-31T23:59:59Z"},
        {*from_unix_micros(MIN_MICROS), "-262144-12-31T00:00:00Z"},
    };
    for (const auto& [t, text] : cases) EXPECT_EQ(format_commit_time(t), text) << render(t);
}

}  // namespace
}  // namespace navolith
