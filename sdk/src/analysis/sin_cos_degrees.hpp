#pragma once
// The sine and cosine of a satellite's direction in degrees without a library
// call: the nearest whole degree's values from a table, turned by the remainder (at most
// half a degree) whose sine and cosine the first terms of their series give to the last
// bit. Whole degrees, what NMEA gives, come out of the table unchanged; every angle takes
// the same path, so the trigonometry costs the same whatever the directions.

#include <array>
#include <cmath>
#include <cstddef>
#include <numbers>

namespace navolith::analysis::detail {

struct SinCos {
    double sin;
    double cos;
};

inline constexpr double RADIANS_PER_DEGREE = std::numbers::pi / 180.0;

// The sine and cosine of the whole degrees 0 .. 359, each the exact value rounded.
extern const std::array<SinCos, 360> WHOLE_DEGREE_SINES;

// The library's values, for angles too large for the table's reduction.
inline SinCos sin_cos_by_library(double degrees) {
    const double radians = degrees * RADIANS_PER_DEGREE;
    return {std::sin(radians), std::cos(radians)};
}

// Within about an ulp of the exact values of x degrees; NaN for NaN and the infinities.
[[gnu::always_inline]] inline SinCos sin_cos_degrees(double x) {
    // Beyond this the whole degrees leave an int; NaN fails the test too.
    if (!(std::abs(x) < 1e9)) return sin_cos_by_library(x);
    // Adding and removing 1.5 * 2^52 rounds to the nearest integer; x - whole is exact.
    constexpr double ROUNDING = 6755399441055744.0;
    const double whole = (x + ROUNDING) - ROUNDING;
    const double r = (x - whole) * RADIANS_PER_DEGREE;  // |r| <= pi / 360
    int degree = static_cast<int>(whole) % 360;
    degree += degree < 0 ? 360 : 0;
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

}  // namespace navolith::analysis::detail
