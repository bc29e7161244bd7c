#pragma once
// CRC-32C (Castagnoli, reflected polynomial 0x82F63B78), as iSCSI and ext4 use it.

#include <cstdint>
#include <span>

namespace navolith::journal {

// The CRC-32C of `bytes`, continuing from `crc` (0 for a fresh start).
std::uint32_t crc32c(std::span<const std::uint8_t> bytes, std::uint32_t crc = 0);

}  // namespace navolith::journal
