#pragma once
// Fields of a file image read before the library opens it: little-endian numbers and what
// the superblock says about addresses.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "storage/hdf5/image_bytes.hpp"

namespace navolith::hdf5 {

inline std::uint64_t little_endian(std::span<const std::uint8_t> bytes) {
    std::uint64_t value = 0;
    for (std::size_t i = bytes.size(); i-- > 0;) value = (value << 8) | bytes[i];
    return value;
}

// Whether `size` bytes from `at` lie within the image (or within a part of it).
inline bool within(std::uint64_t image_size, std::uint64_t at, std::uint64_t size) {
    return at <= image_size && size <= image_size - at;
}
inline bool within(std::span<const std::uint8_t> image, std::uint64_t at, std::uint64_t size) {
    return within(image.size(), at, size);
}
inline bool within(const ImageBytes& image, std::uint64_t at, std::uint64_t size) {
    return within(image.size(), at, size);
}

struct Superblock {
    std::uint64_t at = 0;  // where it sits; the library counts every address from here
    std::size_t offset_width = 0;
    std::size_t length_width = 0;
};

// The widths of numbers these checks read.
inline bool supported_width(std::size_t width) {
    return width == 2 || width == 4 || width == 8;
}

// The first superblock, searched at 0, 512, 1024, 2048, ... as the library does.
inline std::optional<Superblock> find_superblock(ImageBytes& image) {
    constexpr std::array<std::uint8_t, 8> SIGNATURE{0x89, 'H', 'D', 'F', '\r', '\n', 0x1a, '\n'};
    for (std::uint64_t at = 0; at + 16 <= image.size(); at = at == 0 ? 512 : at * 2) {
        const auto block = image.read(at, 16);
        if (!std::equal(SIGNATURE.begin(), SIGNATURE.end(), block.begin())) continue;
        const bool early = block[8] < 2;  // versions 0 and 1 place the widths later
        return Superblock{at, early ? block[13] : block[9], early ? block[14] : block[10]};
    }
    return std::nullopt;
}

}  // namespace navolith::hdf5
