#include "storage/hdf5/image_check.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <string>

#include "result.hpp"
#include "storage/hdf5/file.hpp"
#include "storage/hdf5/image_format.hpp"

namespace navolith::hdf5 {
namespace {

constexpr std::array<std::uint8_t, 4> COLLECTION_SIGNATURE{'G', 'C', 'O', 'L'};
constexpr std::uint64_t ALIGNMENT = 8;  // heap headers and objects are padded to 8 bytes

std::uint64_t aligned(std::uint64_t n) {
    return n + (ALIGNMENT - n % ALIGNMENT) % ALIGNMENT;
}

// The offset of the first object of the collection at `at` that reaches past the
// collection's end, or of a free-space record of size 0 (on which the library's walk
// never ends), walking the objects as the library does.
std::optional<std::uint64_t> overrunning_object(std::span<const std::uint8_t> image, std::size_t at,
                                                std::size_t width) {
    const std::uint64_t header = aligned(8 + width);
    const std::uint64_t object_header = aligned(8 + width);
    if (at + header > image.size() || image[at + 4] != 1) return std::nullopt;
    const std::uint64_t size = little_endian(image.subspan(at + 8, width));
    if (size < header || size > image.size() - at) return std::nullopt;  // not a collection the library loads
    std::uint64_t offset = header;
    while (offset + object_header <= size) {
        const auto object = image.subspan(at + offset);
        const std::uint64_t index = little_endian(object.first(2));
        const std::uint64_t object_size = little_endian(object.subspan(8, width));
        const std::uint64_t room = size - offset;
        if (index == 0) {  // free space, counted with its header
            if (object_size == 0 || object_size > room) return offset;
            offset += object_size;
        } else {
            if (object_size > room - object_header) return offset;
            offset += object_header + aligned(object_size);
        }
    }
    return std::nullopt;
}

}  // namespace

std::expected<void, FileError> check_global_heaps(std::span<const std::uint8_t> image,
                                                  const SignatureFinder* find) {
    const auto superblock = find_superblock(image);
    if (!superblock || !supported_width(superblock->length_width)) return {};  // the library refuses it
    const std::size_t width = superblock->length_width;
    const auto check = [&](std::size_t start) -> std::expected<void, FileError> {
        if (const auto offset = overrunning_object(image, start, width)) {
            return std::unexpected(hdf5_error("the global heap collection at byte " + std::to_string(start) +
                                              " holds a damaged object record (at byte " +
                                              std::to_string(start + *offset) + ")"));
        }
        return {};
    };
    if (find != nullptr) {
        for (const std::uint64_t start : (*find)(COLLECTION_SIGNATURE)) {
            if (start < image.size()) NAVOLITH_TRY(check(static_cast<std::size_t>(start)));
        }
        return {};
    }
    auto at = image.begin();
    while ((at = std::search(at, image.end(), COLLECTION_SIGNATURE.begin(), COLLECTION_SIGNATURE.end())) !=
           image.end()) {
        NAVOLITH_TRY(check(static_cast<std::size_t>(at - image.begin())));
        ++at;
    }
    return {};
}

std::expected<void, FileError> check_driver_info(std::span<const std::uint8_t> image) {
    const auto superblock = find_superblock(image);
    if (!superblock || !supported_width(superblock->offset_width)) return {};
    const std::uint8_t version = image[superblock->at + 8];
    if (version > 1) return {};  // later versions keep driver information in an extension
    // After the fixed fields: the base, free-space and end-of-file addresses, then this one.
    const std::size_t width = superblock->offset_width;
    const std::uint64_t field = superblock->at + (version == 0 ? 24 : 28) + 3 * width;
    if (!within(image, field, width)) return {};
    const std::uint64_t address = little_endian(image.subspan(field, width));
    const std::uint64_t undefined = width == 8 ? ~std::uint64_t{0} : (std::uint64_t{1} << (8 * width)) - 1;
    if (address == undefined) return {};
    // The block: version, 3 reserved bytes, the size of its information (4), the driver's
    // name (8), the information.
    constexpr std::uint64_t HEADER = 16;
    const bool inside = address <= image.size() - superblock->at &&
                        within(image, superblock->at + address, HEADER) &&
                        within(image, superblock->at + address + HEADER,
                               little_endian(image.subspan(superblock->at + address + 4, 4)));
    if (inside) return {};
    return std::unexpected(hdf5_error("the driver information block at address " + std::to_string(address) +
                                      " runs past the end of the image"));
}

}  // namespace navolith::hdf5
