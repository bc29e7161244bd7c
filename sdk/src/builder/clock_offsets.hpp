#pragma once
// Step 4 of finishing: the association window in microseconds and the GPS-domain time
// of every report, taking host-clock-only reports onto the receiver clock.

#include <cstdint>
#include <span>
#include <vector>

#include "builder/fix_timeline.hpp"
#include "navolith/records.hpp"
#include "navolith/timestamp.hpp"

namespace navolith::finishing {

// seconds x 1e6 + nanos / 1000, saturating at the largest int64.
std::int64_t window_micros(Duration window);

// The clock offsets of the fixes that hold both times, for looking up the offset that
// applies at a host-clock instant.
class ClockOffsetSamples {
  public:
    explicit ClockOffsetSamples(const FixTimeline& fixes);

    // The offset of the sample nearest to `sys_micros` (the earliest sample, in fix order,
    // among equally near ones); 0 without samples.
    std::int64_t offset_near(std::int64_t sys_micros) const;

  private:
    struct Sample {
        std::int64_t sys_micros;
        std::int64_t offset;
        std::size_t fix_order;  // rank among the samples in sorted fix order
    };
    std::vector<Sample> samples_;  // by system time; equal times keep fix order

    // The first sample whose system time equals that of samples_[i].
    std::size_t first_with_same_time(std::size_t i) const;
};

// Per report (sorted order): its GPS time, or its system time plus the nearest offset.
std::vector<std::int64_t> gps_domain_times(std::span<const SatelliteReport> reports,
                                           const ClockOffsetSamples& samples);

}  // namespace navolith::finishing
