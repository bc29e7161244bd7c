/*
 * Converts timestamps between seconds with nanoseconds, 64-bit microsecond counts, calendar fields
 * and text. Divisions that can meet a negative number round down, so the part below a second or a
 * day is never negative, even before 1970. Conversions into a Timestamp end in from_parts, which
 * holds the range check, and render goes through to_civil.
 */
#include "navolith/timestamp.hpp"

#include <cstdio>

namespace navolith {
namespace {

constexpr std::int64_t SECONDS_PER_DAY = 86'400;
constexpr std::int64_t MICROS_PER_SECOND = 1'000'000;

// C++ division rounds toward zero, so the quotient is lowered by one when the signs differ and a
// remainder is left: -1 over 1'000'000 gives -1, not 0.
constexpr std::int64_t floor_div(std::int64_t a, std::int64_t b) {
    std::int64_t q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
    return q;
}

struct CivilDate {
    std::int64_t year;
    unsigned month;
    unsigned day;
};

// Inverse of days_from_civil (Howard Hinnant's algorithm on 64-bit integers).
CivilDate civil_from_days(std::int64_t days) {
    // Moves day 0 to 0000-03-01. With years starting in March, the leap day falls at the end of
    // the year and month lengths follow one formula. For 1970-01-01, days 0 becomes 719'468, which
    // gives era 4 and doe 135'080.
    days += 719'468;
    const std::int64_t era = floor_div(days, 146'097);
    const auto doe = static_cast<std::uint64_t>(days - era * 146'097);                  // [0, 146096]
    const std::uint64_t yoe = (doe - doe / 1460 + doe / 36'524 - doe / 146'096) / 365;  // [0, 399]
    const std::int64_t y = static_cast<std::int64_t>(yoe) + era * 400;
    const std::uint64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);  // [0, 365]
    const std::uint64_t mp = (5 * doy + 2) / 153;                       // [0, 11]
    // For that same day, doy is 306 and mp is 10, so the day is 306 - 306 + 1 = 1 and the month is
    // 1. January and February belong to the March year before, hence the added year below.
    const auto d = static_cast<unsigned>(doy - (153 * mp + 2) / 5 + 1);
    const auto m = static_cast<unsigned>(mp < 10 ? mp + 3 : mp - 9);
    return {y + (m <= 2 ? 1 : 0), m, d};
}

bool is_leap(std::int64_t y) {
    return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

unsigned days_in_month(std::int64_t y, unsigned m) {
    static constexpr unsigned DAYS[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return (m == 2 && is_leap(y)) ? 29 : DAYS[m - 1];
}

}  // namespace

// Does not validate the date; from_civil checks month and day before calling it. For 1970-01-01 it
// computes with year 1969 and doy 306, and returns 0.
std::int64_t days_from_civil(std::int64_t year, unsigned month, unsigned day) {
    const std::int64_t y = year - (month <= 2 ? 1 : 0);
    const std::int64_t era = floor_div(y, 400);
    const auto yoe = static_cast<std::uint64_t>(y - era * 400);                               // [0, 399]
    const std::uint64_t doy = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;  // [0, 365]
    const std::uint64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;                          // [0, 146096]
    return era * 146'097 + static_cast<std::int64_t>(doe) - 719'468;
}

std::optional<Timestamp> Timestamp::from_parts(std::int64_t seconds, std::uint32_t nanos) {
    if (nanos >= 1'000'000'000u || seconds < MIN_SECONDS || seconds > MAX_SECONDS) return std::nullopt;
    return Timestamp(seconds, nanos);
}

// Drops the part below a microsecond. As nanos counts forward from the second, this moves to the
// earlier microsecond, also before 1970.
std::int64_t to_unix_micros(Timestamp t) {
    // In range: |seconds| < 8.4e12, so seconds * 1e6 fits in 64 bits.
    return t.seconds() * MICROS_PER_SECOND + static_cast<std::int64_t>(t.nanos() / 1000);
}

std::optional<Timestamp> from_unix_micros(std::int64_t micros) {
    if (micros < MIN_MICROS || micros > MAX_MICROS) return std::nullopt;
    // For -1 this gives second -1 and remainder 999'999, so nanos stays non-negative as from_parts
    // needs.
    const std::int64_t seconds = floor_div(micros, MICROS_PER_SECOND);
    const auto remainder = static_cast<std::uint32_t>(micros - seconds * MICROS_PER_SECOND);
    return Timestamp::from_parts(seconds, remainder * 1000);
}

std::expected<std::int64_t, ReservedCount> encode_optional(const std::optional<Timestamp>& t) {
    if (!t) return ABSENT_MICROS;
    const std::int64_t micros = to_unix_micros(*t);
    // A real time whose count equals the marker for "absent" would read back as missing, so it is
    // refused.
    if (micros == ABSENT_MICROS) return std::unexpected(ReservedCount{});
    return micros;
}

CivilTime to_civil(Timestamp t) {
    // One second before the epoch falls on day -1 with of_day 86'399, which is 23:59:59 on
    // 1969-12-31.
    const std::int64_t days = floor_div(t.seconds(), SECONDS_PER_DAY);
    const auto of_day = static_cast<unsigned>(t.seconds() - days * SECONDS_PER_DAY);
    const CivilDate date = civil_from_days(days);
    return CivilTime{date.year,        date.month,  date.day, of_day / 3600,
                     of_day / 60 % 60, of_day % 60, t.nanos()};
}

std::optional<Timestamp> from_civil(const CivilTime& c) {
    // The range check proper is on the count (from_parts); this only keeps the
    // arithmetic far from overflow.
    if (c.year < -300'000 || c.year > 300'000) return std::nullopt;
    // The month test must come before days_in_month, which uses the month as an array index.
    // February 29 passes only in leap years.
    if (c.month < 1 || c.month > 12 || c.day < 1 || c.day > days_in_month(c.year, c.month))
        return std::nullopt;
    // A second of 60 is refused, so leap seconds cannot be expressed.
    if (c.hour > 23 || c.minute > 59 || c.second > 59) return std::nullopt;
    const std::int64_t days = days_from_civil(c.year, c.month, c.day);
    return Timestamp::from_parts(days * SECONDS_PER_DAY + c.hour * 3600 + c.minute * 60 + c.second, c.nanos);
}

std::string render(Timestamp t) {
    const CivilTime c = to_civil(t);
    char year[24];
    if (c.year >= 0 && c.year <= 9999) {
        std::snprintf(year, sizeof year, "%04lld", static_cast<long long>(c.year));
    } else {
        // The width of 5 counts the sign, so year -5 prints as -0005 and year 12345 as +12345.
        std::snprintf(year, sizeof year, "%+05lld", static_cast<long long>(c.year));
    }
    char fraction[16] = "";
    // Picks the shortest of 3, 6 or 9 digits that loses nothing: 500'000'000 gives .500, 250'000
    // gives .000250 and 1'500 gives .000001500. Zero nanoseconds print no fraction.
    if (c.nanos % 1'000'000 == 0 && c.nanos != 0) {
        std::snprintf(fraction, sizeof fraction, ".%03u", c.nanos / 1'000'000);
    } else if (c.nanos % 1000 == 0 && c.nanos != 0) {
        std::snprintf(fraction, sizeof fraction, ".%06u", c.nanos / 1000);
    } else if (c.nanos != 0) {
        std::snprintf(fraction, sizeof fraction, ".%09u", c.nanos);
    }
    char out[80];
    std::snprintf(out, sizeof out, "%s-%02u-%02u %02u:%02u:%02u%s UTC", year, c.month, c.day, c.hour,
                  c.minute, c.second, fraction);
    return out;
}

}  // namespace navolith
