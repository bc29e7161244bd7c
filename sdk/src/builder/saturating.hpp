#pragma once
// Microsecond arithmetic that clamps at the ends of int64 instead of overflowing: the
// timestamp range spans more than int64 can hold as a difference.

#include <cmath>
#include <cstdint>
#include <limits>

#include "wide_integer.hpp"

namespace navolith::finishing {

using WideMicros = i128;

inline constexpr std::int64_t INT64_LOWEST = std::numeric_limits<std::int64_t>::min();
inline constexpr std::int64_t INT64_HIGHEST = std::numeric_limits<std::int64_t>::max();

inline std::int64_t saturate(WideMicros value) {
    if (value > INT64_HIGHEST) return INT64_HIGHEST;
    if (value < INT64_LOWEST) return INT64_LOWEST;
    return static_cast<std::int64_t>(value);
}

inline std::int64_t saturating_add(std::int64_t a, std::int64_t b) {
    return saturate(WideMicros{a} + b);
}
inline std::int64_t saturating_sub(std::int64_t a, std::int64_t b) {
    return saturate(WideMicros{a} - b);
}

// b - a as a double, exact up to double rounding whatever the operands.
inline double difference(std::int64_t a, std::int64_t b) {
    return static_cast<double>(WideMicros{b} - a);
}

// |a - b|; always fits in 64 unsigned bits.
inline std::uint64_t distance(std::int64_t a, std::int64_t b) {
    const auto ua = static_cast<std::uint64_t>(a);
    const auto ub = static_cast<std::uint64_t>(b);
    return a > b ? ua - ub : ub - ua;
}

// `value` truncated toward zero to int64, clamped at both ends; NaN gives 0.
inline std::int64_t truncate_saturating(double value) {
    if (std::isnan(value)) return 0;
    // 2^63 is exactly representable; anything at or beyond it does not fit.
    constexpr double limit = 9223372036854775808.0;
    if (value >= limit) return INT64_HIGHEST;
    if (value < -limit) return INT64_LOWEST;
    return static_cast<std::int64_t>(value);
}

}  // namespace navolith::finishing
