/*
 * Caches the sorted fixes' primary times as microseconds so that a binary search can locate an
 * instant among them.
 */
#include "builder/fix_timeline.hpp"

#include <algorithm>

namespace navolith::finishing {

FixTimeline::FixTimeline(std::span<const NavFix> sorted_fixes) : fixes_(sorted_fixes) {
    primary_micros_.reserve(sorted_fixes.size());
    for (const NavFix& fix : sorted_fixes) primary_micros_.push_back(to_unix_micros(primary_time(fix)));
}

std::size_t FixTimeline::partition_point(std::int64_t micros) const {
    // A fix exactly at `micros` is not counted: times 10, 20, 20, 30 with 20 give 1.
    const auto it = std::lower_bound(primary_micros_.begin(), primary_micros_.end(), micros);
    return static_cast<std::size_t>(it - primary_micros_.begin());
}

}  // namespace navolith::finishing
