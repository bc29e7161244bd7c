#pragma once
// The time terms of finishing (primary time, track time, clock offset) and the sorted
// fixes seen as a line of primary times in microseconds.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "builder/saturating.hpp"
#include "navolith/records.hpp"

namespace navolith::finishing {

// The GPS time when present, else the system time. Items built by their constructors
// always hold one of the two; the epoch stands in for a hand-built item with neither.
template <class Timed>
Timestamp primary_time(const Timed& item) {
    if (item.gps_time) return *item.gps_time;
    return item.sys_time.value_or(Timestamp{});
}

// The system time when present, else the GPS time: the host clock the annotation and
// event marker times run on.
inline Timestamp track_time(const NavFix& fix) {
    if (fix.sys_time) return *fix.sys_time;
    return fix.gps_time.value_or(Timestamp{});
}

// GPS time minus system time in microseconds, for a fix holding both.
inline std::optional<std::int64_t> clock_offset(const NavFix& fix) {
    if (!fix.gps_time || !fix.sys_time) return std::nullopt;
    return saturating_sub(to_unix_micros(*fix.gps_time), to_unix_micros(*fix.sys_time));
}

// Fixes sorted by primary time, with those times as microsecond counts.
class FixTimeline {
  public:
    explicit FixTimeline(std::span<const NavFix> sorted_fixes);

    std::size_t size() const { return fixes_.size(); }
    const NavFix& fix(std::size_t i) const { return fixes_[i]; }
    std::int64_t primary_micros(std::size_t i) const { return primary_micros_[i]; }

    // How many fixes have a primary time below `micros`.
    std::size_t partition_point(std::int64_t micros) const;

  private:
    std::span<const NavFix> fixes_;
    std::vector<std::int64_t> primary_micros_;
};

}  // namespace navolith::finishing
