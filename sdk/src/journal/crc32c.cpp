// CRC-32C by slicing: eight table lookups per eight bytes.
#include "journal/crc32c.hpp"

#include <array>
#include <cstddef>

namespace navolith::journal {
namespace {

constexpr std::uint32_t POLYNOMIAL = 0x82F63B78;  // 0x1EDC6F41 reflected

using Tables = std::array<std::array<std::uint32_t, 256>, 8>;

// Table 0 comes first because each later table extends the one before it by one zero byte, looking
// up the byte shifted out in table 0.
constexpr Tables make_tables() {
    Tables tables{};
    for (std::uint32_t byte = 0; byte < 256; ++byte) {
        std::uint32_t crc = byte;
        for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ ((crc & 1U) ? POLYNOMIAL : 0U);
        tables[0][byte] = crc;
    }
    // tables[k][b]: the CRC of byte b followed by k zero bytes.
    for (std::size_t k = 1; k < 8; ++k) {
        for (std::size_t byte = 0; byte < 256; ++byte) {
            const std::uint32_t previous = tables[k - 1][byte];
            tables[k][byte] = (previous >> 8) ^ tables[0][previous & 0xFFU];
        }
    }
    return tables;
}

constexpr Tables TABLES = make_tables();

std::uint32_t load_le32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

}  // namespace

std::uint32_t crc32c(std::span<const std::uint8_t> bytes, std::uint32_t crc) {
    // Undoes the closing inversion of an earlier call, so the checksum of one part can be passed
    // in with the next part and gives the checksum of both joined; 0 becomes all ones.
    crc = ~crc;
    const std::uint8_t* p = bytes.data();
    std::size_t left = bytes.size();
    while (left >= 8) {
        const std::uint32_t low = load_le32(p) ^ crc;
        const std::uint32_t high = load_le32(p + 4);
        // The first byte still has seven bytes behind it in this block, so it uses TABLES[7], and
        // the last uses TABLES[0]. The old crc needs no place in high, since its 32 bits are all
        // folded into low.
        crc = TABLES[7][low & 0xFFU] ^ TABLES[6][(low >> 8) & 0xFFU] ^ TABLES[5][(low >> 16) & 0xFFU] ^
              TABLES[4][low >> 24] ^ TABLES[3][high & 0xFFU] ^ TABLES[2][(high >> 8) & 0xFFU] ^
              TABLES[1][(high >> 16) & 0xFFU] ^ TABLES[0][high >> 24];
        p += 8;
        left -= 8;
    }
    while (left-- > 0) crc = (crc >> 8) ^ TABLES[0][(crc ^ *p++) & 0xFFU];
    return ~crc;
}

}  // namespace navolith::journal
