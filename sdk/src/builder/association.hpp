#pragma once
// Step 5 of finishing: each fix keeps at most one satellite report, the nearest within
// the window; reports that keep no fix are the orphans.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "builder/fix_timeline.hpp"
#include "navolith/records.hpp"

namespace navolith::finishing {

struct SlotHolder {
    std::size_t report;      // index into the sorted reports
    std::uint64_t distance;  // microseconds between the report and the fix
};

struct Association {
    std::vector<std::optional<SlotHolder>> slots;  // one per sorted fix
    std::vector<std::size_t> orphans;              // report indices, in sorted order
};

// `reports` sorted by primary time, `gps_domain_micros` their GPS-domain times, `window`
// the inclusive limit in microseconds.
Association associate_reports(const FixTimeline& fixes, std::span<const SatelliteReport> reports,
                              std::span<const std::int64_t> gps_domain_micros, std::int64_t window);

}  // namespace navolith::finishing
