#pragma once
// Timestamps: UTC instants with nanosecond precision, stored in files as signed
// microsecond counts since 1970-01-01T00:00:00Z.

#include <compare>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>

namespace navolith {

// An instant on the UTC time line: whole seconds since the epoch (floor) and a
// nanosecond fraction 0..999'999'999. Values outside the supported range are never
// built: use the factory functions.
class Timestamp {
  public:
    // Earliest and latest instants, as whole seconds since the epoch: the microsecond
    // counts -8334601315200000000 and 8210266876799999999 (astronomical years -262144,
    // last day, to 262142, last second).
    static constexpr std::int64_t MIN_SECONDS = -8334601315200;
    static constexpr std::int64_t MAX_SECONDS = 8210266876799;

    constexpr Timestamp() = default;

    // The instant `seconds` + `nanos` after the epoch, or nothing outside the range
    // (or for nanos >= 1e9).
    static std::optional<Timestamp> from_parts(std::int64_t seconds, std::uint32_t nanos);

    std::int64_t seconds() const { return seconds_; }
    std::uint32_t nanos() const { return nanos_; }

    friend constexpr auto operator<=>(const Timestamp&, const Timestamp&) = default;
    friend constexpr bool operator==(const Timestamp&, const Timestamp&) = default;

  private:
    constexpr Timestamp(std::int64_t seconds, std::uint32_t nanos) : seconds_(seconds), nanos_(nanos) {}
    std::int64_t seconds_ = 0;
    std::uint32_t nanos_ = 0;
};

// The count that marks "no timestamp" in unsigned columns marked `absent_sentinel`.
inline constexpr std::int64_t ABSENT_MICROS = -1;

// Supported range as microsecond counts, inclusive.
inline constexpr std::int64_t MIN_MICROS = -8334601315200000000;
inline constexpr std::int64_t MAX_MICROS = 8210266876799999999;

// The count of `t`: floor of the instant in microseconds. Never fails.
std::int64_t to_unix_micros(Timestamp t);

// The timestamp of `micros`, or nothing when it lies outside the supported range.
// -1 is not special here.
std::optional<Timestamp> from_unix_micros(std::int64_t micros);

// A present timestamp whose count is -1 cannot be stored in a sentinel column.
struct ReservedCount {};

// Count for a column marked `absent_sentinel`: -1 for absent, the count otherwise,
// ReservedCount for a present timestamp whose count is -1.
[[nodiscard]] std::expected<std::int64_t, ReservedCount> encode_optional(const std::optional<Timestamp>& t);

// A proleptic Gregorian date and time of day in UTC.
struct CivilTime {
    std::int64_t year = 1970;  // astronomical numbering, year 0 exists
    unsigned month = 1;        // 1..12
    unsigned day = 1;          // 1..31
    unsigned hour = 0;
    unsigned minute = 0;
    unsigned second = 0;
    std::uint32_t nanos = 0;
    friend bool operator==(const CivilTime&, const CivilTime&) = default;
};

CivilTime to_civil(Timestamp t);

// The timestamp of a civil time, or nothing for an invalid date or time or one
// outside the supported range.
std::optional<Timestamp> from_civil(const CivilTime& c);

// Days from 1970-01-01 to the given proleptic Gregorian date (negative before it).
std::int64_t days_from_civil(std::int64_t year, unsigned month, unsigned day);

// Message form: "2024-03-01 12:30:05.250 UTC" (year rules and fraction rules of the
// diagnostics).
std::string render(Timestamp t);

// A non-negative duration: whole seconds and a nanosecond part 0..999'999'999.
struct Duration {
    std::uint64_t seconds = 0;
    std::uint32_t nanos = 0;
    friend bool operator==(const Duration&, const Duration&) = default;
};

}  // namespace navolith
