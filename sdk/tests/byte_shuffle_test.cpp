// The byte shuffle of our own chunk path against the filter's definition: byte j of
// element i of a chunk of n elements sits at j * n + i.

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "storage/hdf5/byte_shuffle.hpp"

namespace {

using navolith::hdf5::shuffle_bytes;
using navolith::hdf5::unshuffle_bytes;

std::vector<std::uint8_t> by_definition(const std::vector<std::uint8_t>& plain, std::size_t n,
                                        std::size_t size) {
    std::vector<std::uint8_t> shuffled(plain.size());
    for (std::size_t i = 0; i < n; ++i) {
        for (std::size_t j = 0; j < size; ++j) shuffled[j * n + i] = plain[i * size + j];
    }
    return shuffled;
}

// Element sizes with and without a vector path; counts around the 16-element blocks.
TEST(ByteShuffle, MatchesTheFilterBothWaysForEveryElementSizeAndCount) {
    for (const std::size_t size : {1u, 2u, 3u, 4u, 8u}) {
        for (const std::size_t n : {0u, 1u, 15u, 16u, 17u, 47u, 8192u}) {
            std::vector<std::uint8_t> plain(n * size);
            for (std::size_t k = 0; k < plain.size(); ++k)
                plain[k] = static_cast<std::uint8_t>(k * 131 + k / 7);
            const auto expected = by_definition(plain, n, size);
            std::vector<std::uint8_t> shuffled(plain.size()), back(plain.size());
            shuffle_bytes(plain.data(), shuffled.data(), n, size);
            EXPECT_EQ(shuffled, expected) << size << " bytes, " << n << " elements";
            unshuffle_bytes(expected.data(), back.data(), n, size, 0, n);
            EXPECT_EQ(back, plain) << size << " bytes, " << n << " elements";
        }
    }
}

// A run from the middle of a chunk, as the reader takes it a run at a time.
TEST(ByteShuffle, UnshufflesARunFromInsideAChunk) {
    constexpr std::size_t n = 100, size = 8, first = 37, count = 50;
    std::vector<std::uint8_t> plain(n * size);
    for (std::size_t k = 0; k < plain.size(); ++k) plain[k] = static_cast<std::uint8_t>(k * 7 + 3);
    const auto shuffled = by_definition(plain, n, size);
    std::vector<std::uint8_t> run(count * size);
    unshuffle_bytes(shuffled.data(), run.data(), n, size, first, count);
    EXPECT_EQ(
        run, std::vector<std::uint8_t>(plain.begin() + first * size, plain.begin() + (first + count) * size));
}

}  // namespace
