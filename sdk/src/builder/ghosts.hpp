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

// A synthesized fix and the report (an index into the sorted reports) it was made for.
struct Ghost {
    NavFix fix;
    std::size_t report;
};

// One ghost per orphan, in track order:
// those before the first fix, then each gap in turn, then those after the last fix.
// Logs the number of ghosts at debug level when there are any. Fails with
// GhostTimeOutOfRange on the first ghost time no timestamp can hold.
[[nodiscard]] std::expected<std::vector<Ghost>, BuildError> make_ghost_points(
    const FixTimeline& fixes, std::span<const SatelliteReport> reports, std::span<const std::size_t> orphans,
    std::span<const std::int64_t> gps_domain_micros, Duration window);

}  // namespace navolith::finishing
