#pragma once
// The field decoders of the NMEA parser: each takes one comma-separated field's text and
// gives its value, nothing for an empty field, or a failure for text that does not parse.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "navolith/enums.hpp"

namespace navolith::nmea {

// A field's value: absent (empty field), present, or bad text.
template <class T>
struct Field {
    std::optional<T> value;
    bool bad = false;
};

// The fields of a sentence after its address, split at commas, at most MAX_FIELDS. Kept
// as offsets into the line (at most MAX_LINE bytes), left uninitialised beyond `count`:
// a sentence is split per line, and clearing the whole table would cost more than the
// split.
inline constexpr std::size_t MAX_FIELDS = 48;
struct Fields {
    struct Span {
        std::uint16_t start;
        std::uint16_t size;
    };
    const char* base = nullptr;
    std::array<Span, MAX_FIELDS> spans;
    std::size_t count = 0;
    std::string_view operator[](std::size_t i) const {
        return i < count ? std::string_view(base + spans[i].start, spans[i].size) : std::string_view{};
    }
};
Fields split_fields(std::string_view text);

// A finite decimal number, and an integer. They are read for most fields of every line:
// their common cases are defined here, where the parser can inline them.
namespace detail {

inline constexpr std::array<double, 16> POWERS_OF_TEN = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                                         1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};

// A plain decimal of at most 15 digits ("-12.345"): its digits as an integer, divided by
// a power of ten. Both are exact doubles and the one division rounds correctly, so the
// value is the one from_chars gives, for a fraction of the cost; nothing for any other
// text.
inline std::optional<double> plain_decimal(std::string_view text) {
    std::size_t at = text.front() == '-' ? 1 : 0;
    std::int64_t digits = 0;
    int count = 0;
    int fraction = -1;  // digits after the point, once there is one
    for (; at < text.size(); ++at) {
        const char c = text[at];
        if (c == '.' && fraction < 0) {
            fraction = 0;
        } else if (c >= '0' && c <= '9' && count < 15) {
            digits = digits * 10 + (c - '0');
            ++count;
            if (fraction >= 0) ++fraction;
        } else {
            return std::nullopt;
        }
    }
    if (count == 0) return std::nullopt;
    const double value =
        static_cast<double>(digits) / POWERS_OF_TEN[static_cast<std::size_t>(std::max(fraction, 0))];
    return text.front() == '-' ? -value : value;
}

// What the common cases leave (a '+', an exponent, many digits, bad text), by from_chars.
Field<double> library_number(std::string_view text);
Field<std::int64_t> library_integer(std::string_view text);

}  // namespace detail

inline Field<double> number(std::string_view text) {
    if (text.empty()) return {};
    // from_chars takes no leading '+'; NMEA writes none, but some receivers do.
    if (text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return {std::nullopt, true};
    if (text.size() <= 3) {  // the elevations, azimuths and SNRs of GSV: a few digits
        int value = 0;
        bool digits = true;
        for (const char c : text) {
            digits = digits && c >= '0' && c <= '9';
            value = value * 10 + (c - '0');
        }
        if (digits) return {static_cast<double>(value), false};
    }
    if (const auto plain = detail::plain_decimal(text)) return {*plain, false};
    return detail::library_number(text);
}

inline Field<std::int64_t> integer(std::string_view text) {
    if (text.empty()) return {};
    if (text.size() <= 18 && text.front() != '-') {  // the common case, without a library call
        std::int64_t value = 0;
        for (const char c : text) {
            if (c < '0' || c > '9') return {std::nullopt, true};
            value = value * 10 + (c - '0');
        }
        return {value, false};
    }
    return detail::library_integer(text);
}
// A field of one to three digits, as GSV's numbers mostly are: its value, SHORT_EMPTY for
// an empty field, SHORT_OTHER for any other text (for number() and integer() to read).
inline constexpr int SHORT_EMPTY = -1;
inline constexpr int SHORT_OTHER = -2;
inline int short_number(std::string_view text) {
    // Each size on its own, without a loop: this is read for most fields of GSV and GSA.
    const auto digit = [&](std::size_t i) {
        return static_cast<unsigned>(static_cast<unsigned char>(text[i])) - static_cast<unsigned>('0');
    };
    switch (text.size()) {
        case 0:
            return SHORT_EMPTY;
        case 1:
            return digit(0) > 9 ? SHORT_OTHER : static_cast<int>(digit(0));
        case 2: {
            const unsigned d0 = digit(0), d1 = digit(1);
            return d0 > 9 || d1 > 9 ? SHORT_OTHER : static_cast<int>(d0 * 10 + d1);
        }
        case 3: {
            const unsigned d0 = digit(0), d1 = digit(1), d2 = digit(2);
            return d0 > 9 || d1 > 9 || d2 > 9 ? SHORT_OTHER : static_cast<int>(d0 * 100 + d1 * 10 + d2);
        }
        default:
            return SHORT_OTHER;
    }
}

// hhmmss[.fff...] as microseconds since midnight.
Field<std::int64_t> time_of_day(std::string_view text);
// ddmm.mmmm / dddmm.mmmm with its hemisphere letter, as signed degrees: the minutes are
// the two digits before the point and the fraction, the degrees what comes before them.
Field<double> angle(std::string_view text, std::string_view hemisphere, char positive, char negative);

// Days since 1970-01-01 of a civil date, or nothing for an invalid one.
std::optional<std::int64_t> days_of(std::int64_t year, unsigned month, unsigned day);
// RMC's ddmmyy (years 80-99 are 1980-1999, 00-79 are 2000-2079), as days since the epoch.
Field<std::int64_t> rmc_date(std::string_view text);

// The constellation of a talker ("GP" GPS, "GL" GLONASS, ...), nothing for GN and others.
std::optional<Constellation> talker_constellation(std::string_view talker);
// The constellation of an NMEA 4.10/4.11 system ID (1 GPS .. 6 NavIC).
std::optional<Constellation> system_constellation(std::int64_t id);
// A satellite number as a receiver writes it, with the constellation known or not, in the
// data model's numbering; nothing when no constellation fits.
struct SatelliteId {
    Constellation constellation;
    std::uint32_t prn;
};
std::optional<SatelliteId> satellite_id(std::optional<Constellation> known, std::int64_t number);

}  // namespace navolith::nmea
