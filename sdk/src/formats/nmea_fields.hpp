#pragma once
// The field decoders of the NMEA parser: each takes one comma-separated field's text and
// gives its value, nothing for an empty field, or a failure for text that does not parse.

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

// A finite decimal number.
Field<double> number(std::string_view text);
Field<std::int64_t> integer(std::string_view text);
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
