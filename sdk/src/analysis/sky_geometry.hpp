#pragma once
// The geometry of the used satellites' directions: their rows of the geometry matrix, kept
// by coordinate for many reports at a time, and the dilutions of precision of a run of
// them (the rules are in navolith/quality.hpp).

#include <cstddef>
#include <cstdint>
#include <vector>

#include "navolith/quality.hpp"

namespace navolith::analysis::detail {

// Directions (degrees) and their constellations' codes (each below CONSTELLATION_COUNT),
// then the rows that turn_to_rows makes of them.
struct SkyRows {
    std::vector<double> elevation;
    std::vector<double> azimuth;
    std::vector<std::uint8_t> constellation;
    std::vector<double> east;
    std::vector<double> north;
    std::vector<double> up;
    // Room for n directions (grown to the largest asked, never shrunk).
    void reserve(std::size_t n);
    // The geometry rows of directions [0, n).
    void turn_to_rows(std::size_t n);
};

// The dilutions of precision of rows [first, last) of `sky`.
Dops dops_of_rows(const SkyRows& sky, std::size_t first, std::size_t last);

}  // namespace navolith::analysis::detail
