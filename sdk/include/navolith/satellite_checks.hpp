#pragma once
// Counting of suspicious satellite data before finishing.

#include <array>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "navolith/nav_file.hpp"
#include "navolith/records.hpp"

namespace navolith {

inline constexpr std::size_t SATELLITE_CHECK_COUNT = 16;

// One counter per check, in table order (check 1 at index 0).
struct SatelliteCheckCounts {
    std::array<std::uint64_t, SATELLITE_CHECK_COUNT> counts{};
};

struct SatelliteFinding {
    std::uint64_t count;
    std::string_view summary;
    std::string_view hint;
};

SatelliteCheckCounts count_satellite_problems(std::span<const SatelliteReport> reports);

// The same counts over the reports a finished or read file holds, in report order.
SatelliteCheckCounts count_satellite_problems(const NavFile& file);

// The checks with a non-zero count, in table order.
std::vector<SatelliteFinding> satellite_findings(const SatelliteCheckCounts& counts);

}  // namespace navolith
