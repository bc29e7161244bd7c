#pragma once
// The sine and cosine of a satellite's direction in degrees without a library
// call: the nearest whole degree's values from a table, turned by the remainder (at most
// half a degree) whose sine and cosine the first terms of their series give to the last
// bit. Whole degrees, what NMEA gives, come out of the table unchanged; every angle takes
// the same path, so the trigonometry costs the same whatever the directions.

#include <array>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <numbers>

namespace navolith::analysis::detail {

struct SinCos {
    double sin;
    double cos;
};

inline constexpr double RADIANS_PER_DEGREE = std::numbers::pi / 180.0;

// The table's first whole degree. It runs over nearly three turns, so that the angles a
// receiver reports (elevations of -90 .. 90, azimuths of 0 .. 360 and a little beyond)
// index it without a reduction; a power of two entries, so that one test of the indexes
// of many angles together tells whether all are inside.
inline constexpr int FIRST_TABLE_DEGREE = -360;
inline constexpr std::size_t TABLE_DEGREES = 1024;

// The sine and cosine of the whole degrees -360 .. 663, each the exact value rounded.
extern const std::array<SinCos, TABLE_DEGREES> WHOLE_DEGREE_SINES;

// Adding and removing 1.5 * 2^52 rounds to the nearest integer, which the sum's low 32
// bits then hold.
inline constexpr double ROUNDING = 6755399441055744.0;

// The library's values, for angles too large for the table's reduction.
inline SinCos sin_cos_by_library(double degrees) {
    const double radians = degrees * RADIANS_PER_DEGREE;
    return {std::sin(radians), std::cos(radians)};
}

// Within about an ulp of the exact values of x degrees; NaN for NaN and the infinities.
[[gnu::always_inline]] inline SinCos sin_cos_degrees(double x) {
    // Beyond this the whole degrees leave an int; NaN fails the test too.
    if (!(std::abs(x) < 1e9)) return sin_cos_by_library(x);
    const double whole = (x + ROUNDING) - ROUNDING;
    const double r = (x - whole) * RADIANS_PER_DEGREE;  // |r| <= pi / 360, x - whole exact
    const int degree = static_cast<int>(whole) % 360 - FIRST_TABLE_DEGREE;
    const SinCos& base = WHOLE_DEGREE_SINES[static_cast<std::size_t>(degree)];
    if (r == 0.0) return base;  // a whole degree; whole or not, the directions of a log mostly agree
    // The next terms, r^8 / 8! and r^9 / 9!, are below 1e-21.
    const double z = r * r;
    // cos r less 1, so that the table's value is added last and rounds once.
    const double cos_r_less_1 = z * (-1.0 / 2.0 + z * (1.0 / 24.0 + z * (-1.0 / 720.0)));
    const double sin_r = r + r * z * (-1.0 / 6.0 + z * (1.0 / 120.0 + z * (-1.0 / 5040.0)));
    return {base.sin + (base.sin * cos_r_less_1 + base.cos * sin_r),
            base.cos + (base.cos * cos_r_less_1 - base.sin * sin_r)};
}

// Two angles at a time, in the lanes of one vector register.
using DoublePair = double __attribute__((vector_size(16)));
using LanePair = std::int64_t __attribute__((vector_size(16)));

struct SinCosPair {
    DoublePair sin;
    DoublePair cos;
};

// A value in both lanes: a constant the arithmetic reads from memory as it is.
constexpr DoublePair both(double x) {
    return DoublePair{x, x};
}

// Two angles rounded to whole degrees, and the degrees' places in the table.
struct RoundedPair {
    DoublePair x;
    DoublePair rounded;  // x + ROUNDING: the whole degrees in its low bits
    LanePair place;      // as unsigned, TABLE_DEGREES or more where outside the table
};

inline RoundedPair rounded_to_degrees(DoublePair x) {
    // The rounded sum's bits less those of ROUNDING are the whole degrees for |x| below
    // 2^51; a larger x, an infinity or NaN gives a place far outside the table.
    constexpr std::int64_t FIRST_PLACE_BITS = std::bit_cast<std::int64_t>(ROUNDING) + FIRST_TABLE_DEGREE;
    const DoublePair rounded = x + both(ROUNDING);
    return {x, rounded, std::bit_cast<LanePair>(rounded) - FIRST_PLACE_BITS};
}

// Whether both lanes of `a` and `b` index the table.
inline bool within_table(const RoundedPair& a, const RoundedPair& b) {
    static_assert(std::has_single_bit(TABLE_DEGREES));
    const auto places = static_cast<std::uint64_t>(a.place[0] | a.place[1] | b.place[0] | b.place[1]);
    return places < TABLE_DEGREES;
}

// sin_cos_degrees of both lanes (within_table), by the same operations lane by lane:
// equal to it bit for bit.
[[gnu::always_inline]] inline SinCosPair sin_cos_degrees(const RoundedPair& angles) {
    const SinCos& a = WHOLE_DEGREE_SINES[static_cast<std::size_t>(angles.place[0])];
    const SinCos& b = WHOLE_DEGREE_SINES[static_cast<std::size_t>(angles.place[1])];
    const DoublePair base_sin{a.sin, b.sin};
    const DoublePair base_cos{a.cos, b.cos};
    const DoublePair remainder = angles.x - (angles.rounded - both(ROUNDING));
    const LanePair turned = remainder != both(0.0);
    if ((turned[0] | turned[1]) == 0) return {base_sin, base_cos};
    const DoublePair r = remainder * both(RADIANS_PER_DEGREE);
    const DoublePair z = r * r;
    const DoublePair cos_r_less_1 = z * (both(-1.0 / 2.0) + z * (both(1.0 / 24.0) + z * both(-1.0 / 720.0)));
    const DoublePair sin_r =
        r + r * z * (both(-1.0 / 6.0) + z * (both(1.0 / 120.0) + z * both(-1.0 / 5040.0)));
    return {base_sin + (base_sin * cos_r_less_1 + base_cos * sin_r),
            base_cos + (base_cos * cos_r_less_1 - base_sin * sin_r)};
}

}  // namespace navolith::analysis::detail
