#pragma once
// 128-bit integers, a GCC and Clang extension (hence __extension__, which keeps -Wpedantic
// quiet): products and sums of 64-bit counts that must not overflow. They stay inside the
// core's sources; an error carries such a count as a WideByteCount.

#include <cstdint>

#include "navolith/errors.hpp"

namespace navolith {

__extension__ using u128 = unsigned __int128;
__extension__ using i128 = __int128;

inline WideByteCount to_wide_byte_count(u128 value) {
    // The two halves of the value, each of which fits 64 bits by construction.
    return WideByteCount{static_cast<std::uint64_t>(value >> 64), static_cast<std::uint64_t>(value)};
}

inline u128 to_u128(WideByteCount count) {
    return (u128{count.high} << 64) | count.low;
}

}  // namespace navolith
