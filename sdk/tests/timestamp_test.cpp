/*
 * Checks Timestamp against its two other forms: a signed count of microseconds since 1970 and
 * civil UTC fields with nanoseconds. Most cases build a time from civil fields through the helper
 * and compare its count or its text with a literal. Others start from a count near the ends of the
 * range and convert back, so the two conversions are held against each other as well as against
 * fixed values.
 */
#include "navolith/timestamp.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace navolith {
namespace {

// The result of from_civil is dereferenced unchecked, so the fields must form a valid date in
// range. Cases that expect a refusal call from_civil directly.
Timestamp at(std::int64_t year, unsigned month, unsigned day, unsigned h = 0, unsigned m = 0, unsigned s = 0,
             std::uint32_t nanos = 0) {
    return *from_civil(CivilTime{year, month, day, h, m, s, nanos});
}

TEST(Timestamp, CountsAroundTheEpoch) {
    EXPECT_EQ(to_unix_micros(at(1970, 1, 1)), 0);
    EXPECT_EQ(to_unix_micros(at(1969, 12, 31, 23, 59, 59)), -1'000'000);
    EXPECT_EQ(to_unix_micros(at(1969, 12, 31, 23, 59, 59, 999'999'000)), -1);
    // 1'500 ns count as one microsecond: the odd 500 ns are dropped.
    EXPECT_EQ(to_unix_micros(at(2024, 1, 1, 0, 0, 0, 1'500)), to_unix_micros(at(2024, 1, 1)) + 1);
    // 500 ns before the epoch floors to the microsecond before it.
    EXPECT_EQ(to_unix_micros(at(1969, 12, 31, 23, 59, 59, 999'999'500)), -1);
}

TEST(Timestamp, RangeEnds) {
    const auto first = from_unix_micros(MIN_MICROS);
    const auto last = from_unix_micros(MAX_MICROS);
    ASSERT_TRUE(first && last);
    // The count range is the contract; its first day is the last day of year -262144.
    EXPECT_EQ(to_civil(*first), (CivilTime{-262'144, 12, 31, 0, 0, 0, 0}));
    EXPECT_EQ(to_civil(*last), (CivilTime{262'142, 12, 31, 23, 59, 59, 999'999'000}));
    EXPECT_EQ(to_unix_micros(*first), MIN_MICROS);
    EXPECT_EQ(to_unix_micros(*last), MAX_MICROS);
    // The int64 extremes catch a range check whose own arithmetic would wrap.
    for (std::int64_t beyond : {MIN_MICROS - 1, MAX_MICROS + 1, std::numeric_limits<std::int64_t>::min(),
                                std::numeric_limits<std::int64_t>::max()}) {
        EXPECT_FALSE(from_unix_micros(beyond)) << beyond;
    }
    EXPECT_FALSE(from_civil(CivilTime{262'143, 1, 1}));
    EXPECT_FALSE(from_civil(CivilTime{-262'144, 12, 30, 23, 59, 59}));
    EXPECT_TRUE(Timestamp::from_parts(Timestamp::MAX_SECONDS, 999'999'999));
}

TEST(Timestamp, RoundTripsEveryFewDaysAcrossTheRange) {
    // The step is about 90,000 days and no whole number of days, so the samples fall at varying
    // times of day. Ending one step early keeps each count below MAX_MICROS.
    for (std::int64_t micros = MIN_MICROS; micros < MAX_MICROS - 7'777'777'777'777'777;
         micros += 7'777'777'777'777'777) {
        const auto t = from_unix_micros(micros);
        ASSERT_TRUE(t);
        EXPECT_EQ(to_unix_micros(*t), micros);
        EXPECT_EQ(from_civil(to_civil(*t)), t);
    }
}

TEST(Timestamp, EncodeOptional) {
    EXPECT_EQ(encode_optional(std::nullopt).value(), ABSENT_MICROS);
    // The instant with count -1 gets no encoding, while -1'000'000 below passes: being before 1970
    // is no reason for refusal.
    EXPECT_FALSE(encode_optional(at(1969, 12, 31, 23, 59, 59, 999'999'000)).has_value());
    EXPECT_EQ(encode_optional(at(1969, 12, 31, 23, 59, 59)).value(), -1'000'000);
}

TEST(Timestamp, Render) {
    // The fraction takes 0, 3, 6 or 9 digits, the fewest that lose nothing: 250'000'000 ns give
    // .250, not .25. Years beyond 9999 carry a plus sign, and negative ones are padded to four
    // digits.
    const struct {
        Timestamp t;
        const char* text;
    } cases[] = {
        {at(2024, 1, 2, 3, 4, 5), "2024-01-02 03:04:05 UTC"},
        {at(2024, 1, 2, 3, 4, 5, 7'000'000), "2024-01-02 03:04:05.007 UTC"},
        {at(2024, 1, 2, 3, 4, 5, 7'000), "2024-01-02 03:04:05.000007 UTC"},
        {at(2024, 1, 2, 3, 4, 5, 7), "2024-01-02 03:04:05.000000007 UTC"},
        {at(2024, 3, 1, 12, 30, 5, 250'000'000), "2024-03-01 12:30:05.250 UTC"},
        {at(10'000, 1, 1), "+10000-01-01 00:00:00 UTC"},
        {at(-1, 1, 1), "-0001-01-01 00:00:00 UTC"},
        {at(0, 1, 1), "0000-01-01 00:00:00 UTC"},
    };
    for (const auto& c : cases) EXPECT_EQ(render(c.t), c.text);
}

TEST(Timestamp, CivilRejectsInvalidDates) {
    EXPECT_FALSE(from_civil(CivilTime{2023, 2, 29}));
    EXPECT_TRUE(from_civil(CivilTime{2024, 2, 29}));
    EXPECT_FALSE(from_civil(CivilTime{2024, 13, 1}));
    // Hour 24 is refused, not carried into the next day.
    EXPECT_FALSE(from_civil(CivilTime{2024, 1, 1, 24}));
}

}  // namespace
}  // namespace navolith
