// Damaged images: truncated at many lengths and with seeded byte and bit flips. Every
// read must end in a NavFileRows or a FileError: no crash, no hang, no oversized allocation.

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "navolith/storage.hpp"
#include "support/nav_file_images.hpp"

namespace navolith {
namespace {

// Reads `image`; a thrown exception or a crash fails the test, either outcome passes.
void read_survives(const std::vector<std::uint8_t>& image, std::size_t& refusals) {
    auto read = read_nav_file_bytes(image);
    if (!read) ++refusals;
}

const std::vector<std::uint8_t>& sample_image() {
    static const std::vector<std::uint8_t> image = testing::image_of(testing::rich_nav_file());
    return image;
}

TEST(HostileInput, TruncatedImages) {
    const auto& full = sample_image();
    std::size_t refusals = 0;
    for (std::size_t length = 0; length < full.size(); ++length) {
        read_survives(std::vector<std::uint8_t>(full.begin(), full.begin() + length), refusals);
    }
    EXPECT_GT(refusals, 0u);
}

// A chunk wider than a fixed dimension cannot be created, but a damaged file can declare
// one; some library versions then read past their buffers.
TEST(HostileInput, ChunkWiderThanItsFixedDimension) {
    NavFileRows nav;
    nav.markers = testing::rich_nav_file().markers;
    std::vector<std::uint8_t> image = testing::image_of(nav);
    // The label's chunk dimensions as the layout message stores them: 32, 256, element size 1.
    const std::uint8_t chunk[] = {32, 0, 0, 0, 0, 1, 0, 0, 1, 0, 0, 0};
    const auto at = std::search(image.begin(), image.end(), std::begin(chunk), std::end(chunk));
    ASSERT_NE(at, image.end());
    at[6] = 0x25;  // 256 -> 2425088 bytes per row
    auto read = read_nav_file_bytes(image);
    ASSERT_FALSE(read.has_value());
    EXPECT_EQ(read.error().message(), "HDF5 error: the dataset's chunk does not fit its dataspace");
}

TEST(HostileInput, SeededByteAndBitFlips) {
    const auto& full = sample_image();
    std::mt19937_64 random(20261215);
    std::uniform_int_distribution<std::size_t> position(0, full.size() - 1);
    std::size_t refusals = 0;
    for (int round = 0; round < 3000; ++round) {
        std::vector<std::uint8_t> image = full;
        const int flips = 1 + round % 4;
        for (int f = 0; f < flips; ++f) {
            const std::size_t at = position(random);
            if (round % 2 == 0) {
                image[at] ^= static_cast<std::uint8_t>(1u << (random() % 8));
            } else {
                image[at] = static_cast<std::uint8_t>(random());
            }
        }
        read_survives(image, refusals);
    }
    EXPECT_GT(refusals, 0u);
}

}  // namespace
}  // namespace navolith
