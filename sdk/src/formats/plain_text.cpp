/*
 * Reads numbers and UTC times from text by checking the spelling strictly first and computing the
 * value afterwards. Both the decimal reader and the time reader walk the text by position and give
 * up at the first thing they do not expect, so a result means that the whole text was used. The
 * time reader builds on the small digit, calendar and offset helpers, which rely on its checks
 * being made in order. Nothing is kept between calls.
 */
#include "formats/plain_text.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <string>
#include <system_error>

#include "navolith/timestamp.hpp"

namespace navolith::formats {
namespace {

// The separators 0x1c to 0x1f are listed because C's isspace leaves them out in the default
// locale.
bool is_python_ascii_space(char c) {
    return (c >= '\t' && c <= '\r') || (c >= '\x1c' && c <= '\x1f') || c == ' ';
}

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// The digits of text[at, at + count) as a number; nothing when one is not a digit.
std::optional<unsigned> digits_at(std::string_view text, std::size_t at, std::size_t count) {
    if (at + count > text.size()) return std::nullopt;
    unsigned value = 0;
    for (std::size_t i = at; i < at + count; ++i) {
        if (!is_digit(text[i])) return std::nullopt;
        value = value * 10 + static_cast<unsigned>(text[i] - '0');
    }
    return value;
}

bool is_leap_year(unsigned year) {
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

// The month must be 1 to 12, since it indexes the table unchecked.
unsigned days_in_month(unsigned year, unsigned month) {
    constexpr unsigned DAYS[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && is_leap_year(year) ? 29 : DAYS[month - 1];
}

// The offset east of UTC in minutes of "Z", "+HH:MM" or "-HH:MM", or of nothing.
std::optional<std::int64_t> offset_minutes(std::string_view text) {
    if (text.empty() || text == "Z") return 0;
    // The exact length comes first, so the fixed positions can be read. Forms such as "+0530" or
    // an offset with seconds give nothing.
    if (text.size() != 6 || (text[0] != '+' && text[0] != '-') || text[3] != ':') return std::nullopt;
    auto hours = digits_at(text, 1, 2);
    auto minutes = digits_at(text, 4, 2);
    if (!hours || !minutes || *hours > 23 || *minutes > 59) return std::nullopt;
    // The sum becomes signed before it is negated; "-05:30" gives -330.
    const std::int64_t east = *hours * 60 + *minutes;
    return text[0] == '-' ? -east : east;
}

}  // namespace

bool is_ascii(std::string_view text) {
    for (char c : text) {
        // Where char is signed, bytes from 0x80 on are negative, so the cast is needed for the
        // comparison.
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    }
    return true;
}

std::string_view strip_ascii_space(std::string_view text) {
    while (!text.empty() && is_python_ascii_space(text.front())) text.remove_prefix(1);
    while (!text.empty() && is_python_ascii_space(text.back())) text.remove_suffix(1);
    return text;
}

// The grammar is checked by hand because from_chars also reads "inf" and "nan".
std::optional<double> plain_decimal(std::string_view text) {
    std::size_t at = 0;
    auto skip_digits = [&] {
        const std::size_t from = at;
        while (at < text.size() && is_digit(text[at])) ++at;
        return at - from;
    };
    if (at < text.size() && (text[at] == '+' || text[at] == '-')) ++at;
    std::size_t mantissa_digits = skip_digits();
    if (at < text.size() && text[at] == '.') {
        ++at;
        mantissa_digits += skip_digits();
    }
    // Digits on both sides of the point are counted together, so ".5" and "7." pass while "." and
    // a lone sign do not.
    if (mantissa_digits == 0) return std::nullopt;
    if (at < text.size() && (text[at] == 'e' || text[at] == 'E')) {
        ++at;
        if (at < text.size() && (text[at] == '+' || text[at] == '-')) ++at;
        if (skip_digits() == 0) return std::nullopt;
    }
    if (at != text.size()) return std::nullopt;
    // At most one sign was accepted above, so no second sign can follow the plus removed here.
    if (text.front() == '+') text.remove_prefix(1);  // from_chars takes no plus sign
    double value = 0.0;
    const char* end = text.data() + text.size();
    auto [stop, error] = std::from_chars(text.data(), end, value);
    // A value out of range, such as 1e999, ends here although its spelling is fine.
    if (error != std::errc{} || stop != end) return std::nullopt;
    return value;
}

std::optional<double> python_special_float(std::string_view text) {
    double sign = 1.0;
    // One sign is removed, so "+-inf" matches none of the words below.
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        sign = text.front() == '-' ? -1.0 : 1.0;
        text.remove_prefix(1);
    }
    std::string lower(text);
    std::ranges::transform(lower, lower.begin(), [](char c) { return c >= 'A' && c <= 'Z' ? c + 32 : c; });
    if (lower == "inf" || lower == "infinity") return sign * std::numeric_limits<double>::infinity();
    // copysign sets the sign bit of the NaN directly, which a multiplication does not promise to
    // do.
    if (lower == "nan") return std::copysign(std::numeric_limits<double>::quiet_NaN(), sign);
    return std::nullopt;
}

std::optional<std::int64_t> plain_utc_micros(std::string_view text) {
    constexpr std::size_t SECONDS_END = 19;  // "YYYY-MM-DDTHH:MM:SS"
    // The length test must stay first, as it keeps the fixed positions inside the text.
    if (text.size() < SECONDS_END || text[4] != '-' || text[7] != '-' || text[10] != 'T' || text[13] != ':' ||
        text[16] != ':')
        return std::nullopt;
    auto year = digits_at(text, 0, 4);
    auto month = digits_at(text, 5, 2);
    auto day = digits_at(text, 8, 2);
    auto hour = digits_at(text, 11, 2);
    auto minute = digits_at(text, 14, 2);
    auto second = digits_at(text, 17, 2);
    if (!year || !month || !day || !hour || !minute || !second) return std::nullopt;
    // The month is checked before days_in_month uses it as an index. Second 60 is refused here.
    if (*year < 2 || *year > 9998 || *month < 1 || *month > 12 || *day < 1 ||
        *day > days_in_month(*year, *month) || *hour > 23 || *minute > 59 || *second > 59)
        return std::nullopt;
    std::size_t at = SECONDS_END;
    std::int64_t micros = 0;
    if (at < text.size() && text[at] == '.') {
        const std::size_t from = ++at;
        while (at < text.size() && is_digit(text[at])) ++at;
        const std::size_t count = at - from;
        if (count < 1 || count > 6) return std::nullopt;
        micros = *digits_at(text, from, count);
        // The fraction is padded to six digits: ".25" reads as 25 and becomes 250000.
        for (std::size_t i = count; i < 6; ++i) micros *= 10;
    }
    auto offset = offset_minutes(text.substr(at));
    if (!offset) return std::nullopt;
    // The offset is east of UTC, so it is subtracted: 12:00:00+05:30 is 43200 - 19800 = 23400
    // seconds, or 06:30 UTC.
    const std::int64_t seconds = days_from_civil(*year, *month, *day) * 86'400 + *hour * 3'600LL +
                                 *minute * 60LL + *second - *offset * 60;
    return seconds * 1'000'000 + micros;
}

}  // namespace navolith::formats
