#include "storage/hdf5/image_check.hpp"

#include <algorithm>
#include <bit>
#include <cstring>
#if defined(__x86_64__)
#include <immintrin.h>
#endif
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
std::optional<std::uint64_t> overrunning_object(ImageBytes& image, std::uint64_t at, std::size_t width) {
    const std::uint64_t header = aligned(8 + width);
    const std::uint64_t object_header = aligned(8 + width);
    if (!within(image, at, header) || image[at + 4] != 1) return std::nullopt;
    const std::uint64_t size = little_endian(image.read(at + 8, width));
    if (size < header || size > image.size() - at) return std::nullopt;  // not a collection the library loads
    const auto collection = image.read(at, size);
    std::uint64_t offset = header;
    while (offset + object_header <= size) {
        const auto object = collection.subspan(offset, object_header);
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

namespace {

// Where `signature` (of at least four bytes) starts, from `at` on, a vector's width of
// offsets at a time: the first four bytes compared at each in one step, an order faster
// over a whole image than a byte-wise search. Gives where it stopped, near the end.
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define NAVOLITH_SIMD_SCAN 1
void note_hits(std::uint32_t mask, const std::uint8_t* at, const std::uint8_t* end, const std::uint8_t* begin,
               std::span<const std::uint8_t> signature, std::uint64_t first_offset,
               std::vector<std::uint64_t>& found) {
    for (; mask != 0; mask &= mask - 1) {
        const auto* byte = at + std::countr_zero(mask);
        if (byte + signature.size() <= end && std::memcmp(byte, signature.data(), signature.size()) == 0)
            found.push_back(first_offset + static_cast<std::uint64_t>(byte - begin));
    }
}

__attribute__((target("avx2"))) const std::uint8_t* scan_avx2(const std::uint8_t* at, const std::uint8_t* end,
                                                              const std::uint8_t* begin,
                                                              std::span<const std::uint8_t> signature,
                                                              std::uint64_t first_offset,
                                                              std::vector<std::uint64_t>& found) {
    __m256i lane[4];
    for (std::size_t k = 0; k < 4; ++k) lane[k] = _mm256_set1_epi8(static_cast<char>(signature[k]));
    for (; at + 32 + 3 <= end; at += 32) {
        __m256i hits = _mm256_cmpeq_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(at)), lane[0]);
        for (int k = 1; k < 4; ++k) {
            hits = _mm256_and_si256(
                hits,
                _mm256_cmpeq_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(at + k)), lane[k]));
        }
        if (const auto mask = static_cast<std::uint32_t>(_mm256_movemask_epi8(hits)); mask != 0)
            note_hits(mask, at, end, begin, signature, first_offset, found);
    }
    return at;
}

const std::uint8_t* scan_sse2(const std::uint8_t* at, const std::uint8_t* end, const std::uint8_t* begin,
                              std::span<const std::uint8_t> signature, std::uint64_t first_offset,
                              std::vector<std::uint64_t>& found) {
    __m128i lane[4];
    for (std::size_t k = 0; k < 4; ++k) lane[k] = _mm_set1_epi8(static_cast<char>(signature[k]));
    for (; at + 16 + 3 <= end; at += 16) {
        __m128i hits = _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(at)), lane[0]);
        for (int k = 1; k < 4; ++k) {
            hits = _mm_and_si128(
                hits, _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(at + k)), lane[k]));
        }
        if (const auto mask = static_cast<std::uint32_t>(_mm_movemask_epi8(hits)); mask != 0)
            note_hits(mask, at, end, begin, signature, first_offset, found);
    }
    return at;
}
#endif

}  // namespace

std::vector<std::uint64_t> signature_offsets(std::span<const std::uint8_t> bytes,
                                             std::span<const std::uint8_t> signature,
                                             std::uint64_t first_offset) {
    std::vector<std::uint64_t> found;
    if (signature.empty() || bytes.size() < signature.size()) return found;
    const auto* begin = bytes.data();
    const auto* end = begin + bytes.size();
    const auto* at = begin;
#ifdef NAVOLITH_SIMD_SCAN
    if (signature.size() >= 4) {
        static const bool avx2 = __builtin_cpu_supports("avx2");
        at = avx2 ? scan_avx2(at, end, begin, signature, first_offset, found)
                  : scan_sse2(at, end, begin, signature, first_offset, found);
    }
#endif
    // The rest: the first byte found by memchr, the others compared where it occurs.
    const auto* last = end - signature.size();
    for (; at <= last;) {
        const void* hit = std::memchr(at, signature[0], static_cast<std::size_t>(last - at) + 1);
        if (hit == nullptr) break;
        const auto* byte = static_cast<const std::uint8_t*>(hit);
        if (std::memcmp(byte, signature.data(), signature.size()) == 0)
            found.push_back(first_offset + static_cast<std::uint64_t>(byte - begin));
        at = byte + 1;
    }
    return found;
}

namespace {

[[nodiscard]] std::expected<void, FileError> driver_info(ImageBytes& image) {
    const auto superblock = find_superblock(image);
    if (!superblock || !supported_width(superblock->offset_width)) return {};
    const std::uint8_t version = image[superblock->at + 8];
    if (version > 1) return {};  // later versions keep driver information in an extension
    // After the fixed fields: the base, free-space and end-of-file addresses, then this one.
    const std::size_t width = superblock->offset_width;
    const std::uint64_t field = superblock->at + (version == 0 ? 24 : 28) + 3 * width;
    if (!within(image, field, width)) return {};
    const std::uint64_t address = little_endian(image.read(field, width));
    const std::uint64_t undefined = width == 8 ? ~std::uint64_t{0} : (std::uint64_t{1} << (8 * width)) - 1;
    if (address == undefined) return {};
    // The block: version, 3 reserved bytes, the size of its information (4), the driver's
    // name (8), the information.
    constexpr std::uint64_t HEADER = 16;
    const bool inside = address <= image.size() - superblock->at &&
                        within(image, superblock->at + address, HEADER) &&
                        within(image, superblock->at + address + HEADER,
                               little_endian(image.read(superblock->at + address + 4, 4)));
    if (inside) return {};
    return std::unexpected(hdf5_error("the driver information block at address " + std::to_string(address) +
                                      " runs past the end of the image"));
}

}  // namespace

std::expected<void, FileError> check_global_heaps(const ImageSource& image) {
    std::optional<std::size_t> width;
    NAVOLITH_TRY(check_bytes(image, [&](ImageBytes& bytes) -> std::expected<void, FileError> {
        const auto superblock = find_superblock(bytes);
        if (superblock && supported_width(superblock->length_width)) width = superblock->length_width;
        return {};
    }));
    if (!width) return {};  // the library refuses it
    auto starts = find_signature(image, COLLECTION_SIGNATURE);
    NAVOLITH_TRY(starts);
    // Each collection read on its own, so that only one is held at a time.
    for (const std::uint64_t start : *starts) {
        NAVOLITH_TRY(check_bytes(image, [&](ImageBytes& bytes) -> std::expected<void, FileError> {
            const auto offset = overrunning_object(bytes, start, *width);
            if (!offset) return {};
            return std::unexpected(hdf5_error("the global heap collection at byte " + std::to_string(start) +
                                              " holds a damaged object record (at byte " +
                                              std::to_string(start + *offset) + ")"));
        }));
    }
    return {};
}

std::expected<void, FileError> check_driver_info(const ImageSource& image) {
    return check_bytes(image, [](ImageBytes& bytes) { return driver_info(bytes); });
}

}  // namespace navolith::hdf5
