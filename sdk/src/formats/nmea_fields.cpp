/*
 * Cuts the text of an NMEA sentence at its commas and turns single fields into times, angles,
 * dates and satellite numbers. The split copies no text: it records where each field lies in the
 * caller's line, and the decoders then work on one field's text at a time and share no state. The
 * time, angle and date decoders keep an empty field apart from a bad one, while the lookups and
 * the calendar function answer with an empty optional. A constellation found from a talker or a
 * system ID has the type that the satellite numbering takes as its known system.
 */
#include "formats/nmea_fields.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace navolith::nmea {

// Text without a comma, even empty text, gives one field, and a comma at the end gives an empty
// last one: "1,,3," becomes "1", "", "3" and "". Once 48 fields are stored, whatever follows is
// dropped.
Fields split_fields(std::string_view text) {
    // Fields are short, and a library search per field costs more than the field: the
    // commas are found sixteen bytes at a time (SSE2, which every x86-64 has) or eight
    // (a byte of w ^ COMMAS is zero where w holds a comma), the rest byte by byte. Lines
    // are at most MAX_LINE bytes, so offsets fit. The count is kept in a local until the
    // end, where a register can hold it.
    Fields fields;
    // The result points into the caller's text, so that text must outlive it.
    fields.base = text.data();
    Fields::Span* spans = fields.spans.data();
    std::size_t count = 0;
    std::size_t start = 0;
    // Ends the field before the comma at `at`; false once the table is full.
    const auto comma = [&](std::size_t at) {
        if (count == MAX_FIELDS) return false;
        spans[count++] = {static_cast<std::uint16_t>(start), static_cast<std::uint16_t>(at - start)};
        start = at + 1;
        return true;
    };
    const auto split = [&] {
        std::size_t at = 0;
#if defined(__SSE2__)
        const __m128i commas = _mm_set1_epi8(',');
        for (; at + 16 <= text.size(); at += 16) {
            const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + at));
            auto found = static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, commas)));
            // Bit i of the mask stands for byte i, so taking the lowest set bit and clearing it
            // visits the commas from left to right. The comma lambda needs that order, since each
            // field starts where the previous comma ended.
            for (; found != 0; found &= found - 1) {
                if (!comma(at + static_cast<std::size_t>(std::countr_zero(found)))) return;
            }
        }
#endif
        // The lowest bits must belong to the first byte in memory for the bit position to give the
        // offset, so other byte orders use the byte loop.
        if constexpr (std::endian::native == std::endian::little) {
            constexpr std::uint64_t LOW_BITS = 0x7F7F'7F7F'7F7F'7F7FULL;
            constexpr std::uint64_t COMMAS = 0x2C2C'2C2C'2C2C'2C2CULL;
            for (; at + 8 <= text.size(); at += 8) {
                std::uint64_t word;
                // memcpy reads the eight bytes at any alignment.
                std::memcpy(&word, text.data() + at, sizeof word);
                const std::uint64_t x = word ^ COMMAS;
                // The high bit of each byte of x that is zero, exactly (no carries between bytes).
                std::uint64_t found = ~(((x & LOW_BITS) + LOW_BITS) | x | LOW_BITS);
                for (; found != 0; found &= found - 1) {
                    // A comma in byte 3 sets bit 31, and 31 / 8 gives 3 again.
                    if (!comma(at + static_cast<std::size_t>(std::countr_zero(found) / 8))) return;
                }
            }
        }
        for (; at < text.size(); ++at) {
            if (text[at] == ',' && !comma(at)) return;
        }
        // The last field has no comma after it and is added here, unless the table is already
        // full.
        if (count < MAX_FIELDS)
            spans[count++] = {static_cast<std::uint16_t>(start),
                              static_cast<std::uint16_t>(text.size() - start)};
    };
    split();
    // Spans past this count were never written; operator[] checks against it and gives an empty
    // view instead.
    fields.count = count;
    return fields;
}

namespace detail {

Field<double> library_number(std::string_view text) {
    double value = 0.0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars also reads "nan" and "inf", which no receiver writes.
    if (error != std::errc{} || end != text.data() + text.size() || !std::isfinite(value)) {
        return {std::nullopt, true};
    }
    return {value, false};
}

Field<std::int64_t> library_integer(std::string_view text) {
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc{} || end != text.data() + text.size()) return {std::nullopt, true};
    return {value, false};
}

}  // namespace detail

namespace {

// `count` decimal digits at the start of `text`, or -1.
int digits(std::string_view text, std::size_t count) {
    // Text that is too short gives -1 as well, so callers can test the length and the digits at
    // once.
    if (text.size() < count) return -1;
    int value = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const char c = text[i];
        if (c < '0' || c > '9') return -1;
        value = value * 10 + (c - '0');
    }
    return value;
}

}  // namespace

Field<std::int64_t> time_of_day(std::string_view text) {
    if (text.empty()) return {};
    const int hours = digits(text, 2);
    // substr throws when its start lies past the end, so the start is held to the text's size;
    // short text then fails in digits.
    const int minutes = digits(text.substr(std::min<std::size_t>(2, text.size())), 2);
    const int seconds = digits(text.substr(std::min<std::size_t>(4, text.size())), 2);
    // Second 60 is let through for a leap second, so "235960" gives 86,400,000,000, a full day.
    if (hours < 0 || minutes < 0 || seconds < 0 || hours > 23 || minutes > 59 || seconds > 60) {
        return {std::nullopt, true};
    }
    std::int64_t micros = ((hours * 60LL + minutes) * 60 + seconds) * 1'000'000;
    // The three pairs were read, so the text has at least six characters and this substr cannot
    // throw.
    std::string_view fraction = text.substr(6);
    if (!fraction.empty()) {
        if (fraction.front() != '.') return {std::nullopt, true};
        fraction.remove_prefix(1);
        // The first digit after the point is worth 100,000 microseconds: "123519.5" gives
        // 45,319,000,000 + 500,000. After six digits the scale is 0, but later characters must
        // still be digits.
        std::int64_t scale = 100'000;
        for (const char c : fraction) {
            if (c < '0' || c > '9') return {std::nullopt, true};
            micros += (c - '0') * scale;  // digits past the microsecond are dropped
            scale /= 10;
        }
    }
    return {micros, false};
}

Field<double> angle(std::string_view text, std::string_view hemisphere, char positive, char negative) {
    if (text.empty()) return {};
    // Without a point the whole text counts as the part before it, so "4807" reads as 48 degrees
    // and 7 minutes.
    const std::size_t point = std::min(text.find('.'), text.size());
    if (point < 2 || hemisphere.size() != 1) return {std::nullopt, true};
    std::int64_t degrees = 0;
    // With just two digits before the point there is no degree part, and degrees stays 0.
    if (point > 2) {
        const auto [end, error] = std::from_chars(text.data(), text.data() + point - 2, degrees);
        if (error != std::errc{} || end != text.data() + point - 2 || degrees < 0)
            return {std::nullopt, true};
    }
    const Field<double> minutes = number(text.substr(point - 2));
    if (!minutes.value || *minutes.value < 0.0 || *minutes.value >= 60.0) return {std::nullopt, true};
    // "4807.038" with the positive letter gives 48 + 7.038 / 60 = 48.1173.
    const double value = static_cast<double>(degrees) + *minutes.value / 60.0;
    if (hemisphere[0] == positive) return {value, false};
    if (hemisphere[0] == negative) return {-value, false};
    return {std::nullopt, true};
}

std::optional<std::int64_t> days_of(std::int64_t year, unsigned month, unsigned day) {
    // Howard Hinnant's days_from_civil, after checking the day against the month.
    static constexpr unsigned MONTH_DAYS[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // The month is tested before it indexes the table. February has 29 days there, and the leap
    // year test below refuses the 29th in other years.
    if (month < 1 || month > 12 || day < 1 || day > MONTH_DAYS[month - 1]) return std::nullopt;
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    if (month == 2 && day == 29 && !leap) return std::nullopt;
    // Years are counted from March, which puts the leap day at the end of a year, where it shifts
    // no later month.
    const std::int64_t y = year - (month <= 2 ? 1 : 0);
    // Division truncates toward zero, so negative years are moved down by 399 first to round
    // toward the earlier era.
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const std::int64_t year_of_era = y - era * 400;
    const std::int64_t march_month = static_cast<std::int64_t>(month) + (month > 2 ? -3 : 9);
    // March is month 0 here, and the formula gives the days before a month: 0 for March, (153 + 2)
    // / 5 = 31 for April.
    const std::int64_t day_of_year = (153 * march_month + 2) / 5 + day - 1;
    const std::int64_t day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
    // An era of 400 years has 146097 days, and 719468 days lie between 0000-03-01 and 1970-01-01.
    // For 1994-03-23 this is 4 * 146097 + 143927 - 719468 = 8847.
    return era * 146097 + day_of_era - 719468;
}

Field<std::int64_t> rmc_date(std::string_view text) {
    if (text.empty()) return {};
    const int day = digits(text, 2);
    const int month = digits(text.substr(std::min<std::size_t>(2, text.size())), 2);
    const int year = digits(text.substr(std::min<std::size_t>(4, text.size())), 2);
    // digits gives -1 for bad pairs, which must be refused before the casts to unsigned below.
    if (text.size() != 6 || day < 0 || month < 0 || year < 0) return {std::nullopt, true};
    const auto days = days_of(year < 80 ? 2000 + year : 1900 + year, static_cast<unsigned>(month),
                              static_cast<unsigned>(day));
    if (!days) return {std::nullopt, true};
    return {*days, false};
}

// The match is exact and case-sensitive, and BeiDou has two talkers.
std::optional<Constellation> talker_constellation(std::string_view talker) {
    if (talker == "GP") return Constellation::Gps;
    if (talker == "GL") return Constellation::Glonass;
    if (talker == "GA") return Constellation::Galileo;
    if (talker == "GB" || talker == "BD") return Constellation::BeiDou;
    if (talker == "GQ") return Constellation::Qzss;
    if (talker == "GI") return Constellation::NavIC;
    return std::nullopt;
}

std::optional<Constellation> system_constellation(std::int64_t id) {
    switch (id) {
        case 1:
            return Constellation::Gps;
        case 2:
            return Constellation::Glonass;
        case 3:
            return Constellation::Galileo;
        case 4:
            return Constellation::BeiDou;
        case 5:
            return Constellation::Qzss;
        case 6:
            return Constellation::NavIC;
        default:
            return std::nullopt;
    }
}

std::optional<SatelliteId> satellite_id(std::optional<Constellation> known, std::int64_t number) {
    // The bounds make the cast to 32 bits in id lossless.
    if (number < 0 || number > 0xFFFF'FFFFLL) return std::nullopt;
    const auto id = [](Constellation c, std::int64_t prn) {
        return SatelliteId{c, static_cast<std::uint32_t>(prn)};
    };
    if (!known) {
        // The extended numbering of receivers that list every system under one talker.
        if (number <= 64) return id(Constellation::Gps, number);
        if (number <= 96) return id(Constellation::Glonass, number - 64);
        // The order matters: 201 and 202 also lie in the next range, and the first test wins, so
        // 201 is Qzss 9 here but BeiDou 1 when BeiDou is known.
        if (number >= 193 && number <= 202) return id(Constellation::Qzss, number - 192);
        if (number >= 201 && number <= 263) return id(Constellation::BeiDou, number - 200);
        if (number >= 301 && number <= 336) return id(Constellation::Galileo, number - 300);
        if (number >= 401 && number <= 463) return id(Constellation::BeiDou, number - 400);
        return std::nullopt;
    }
    switch (*known) {
        case Constellation::Glonass:
            // With the system known, a number in the extended range is shifted and others are
            // kept, so 70 and 6 both give Glonass 6.
            return id(*known, number >= 65 && number <= 96 ? number - 64 : number);
        case Constellation::Galileo:
            return id(*known, number >= 301 && number <= 336 ? number - 300 : number);
        case Constellation::BeiDou:
            if (number >= 401 && number <= 463) return id(*known, number - 400);
            return id(*known, number >= 201 && number <= 263 ? number - 200 : number);
        case Constellation::Qzss:
            return id(*known, number >= 193 && number <= 202 ? number - 192 : number);
        default:
            return id(*known, number);
    }
}

}  // namespace navolith::nmea
