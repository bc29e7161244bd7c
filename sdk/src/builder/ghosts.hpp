#pragma once
// Step 6 of finishing: a synthesized ("ghost") nav point for every orphaned satellite
// report, placed before, after or between the real fixes.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <vector>

#include "builder/fix_timeline.hpp"
#include "navolith/errors.hpp"
#include "navolith/nav_file.hpp"
#include "navolith/records.hpp"

namespace navolith::finishing {

// One ghost per orphan, each holding its report (moved out of `reports`), in track order:
// those before the first fix, then each gap in turn, then those after the last fix.
// Logs the number of ghosts at debug level when there are any. Fails with
// GhostTimeOutOfRange on the first ghost time no timestamp can hold.
std::expected<std::vector<NavPoint>, BuildError> make_ghost_points(
    const FixTimeline& fixes, std::span<SatelliteReport> reports, std::span<const std::size_t> orphans,
    std::span<const std::int64_t> gps_domain_micros, Duration window);

}  // namespace navolith::finishing
