#include "builder/clock_offsets.hpp"

#include <algorithm>

#include "builder/stable_order.hpp"

namespace navolith::finishing {

std::int64_t window_micros(Duration window) {
    const WideMicros micros = WideMicros{window.seconds} * 1'000'000 + window.nanos / 1000;
    return saturate(micros);
}

ClockOffsetSamples::ClockOffsetSamples(const FixTimeline& fixes) {
    for (std::size_t i = 0; i < fixes.size(); ++i) {
        const NavFix& fix = fixes.fix(i);
        if (const auto offset = clock_offset(fix)) {
            samples_.push_back({to_unix_micros(*fix.sys_time), *offset, samples_.size()});
        }
    }
    sort_stably_by(samples_, [](const Sample& sample) { return sample.sys_micros; });
}

std::size_t ClockOffsetSamples::first_with_same_time(std::size_t i) const {
    const auto it = std::lower_bound(samples_.begin(), samples_.begin() + static_cast<std::ptrdiff_t>(i),
                                     samples_[i].sys_micros,
                                     [](const Sample& s, std::int64_t t) { return s.sys_micros < t; });
    return static_cast<std::size_t>(it - samples_.begin());
}

// |sample GPS time - (s + sample offset)| is |sample system time - s|, so the nearest
// sample is the one nearest on the host clock: the closest system time on either side.
// Among samples with one system time the first in fix order is first here too (stable
// sort); between the two sides an equal distance goes to the one earlier in fix order.
std::int64_t ClockOffsetSamples::offset_near(std::int64_t sys_micros) const {
    if (samples_.empty()) return 0;
    const auto above = std::lower_bound(samples_.begin(), samples_.end(), sys_micros,
                                        [](const Sample& s, std::int64_t t) { return s.sys_micros < t; });
    const auto above_index = static_cast<std::size_t>(above - samples_.begin());
    if (above_index == 0) return samples_.front().offset;
    const std::size_t below_index = first_with_same_time(above_index - 1);
    if (above_index == samples_.size()) return samples_[below_index].offset;
    const std::uint64_t below_distance = distance(samples_[below_index].sys_micros, sys_micros);
    const std::uint64_t above_distance = distance(samples_[above_index].sys_micros, sys_micros);
    if (below_distance != above_distance) {
        return samples_[below_distance < above_distance ? below_index : above_index].offset;
    }
    const bool below_first = samples_[below_index].fix_order < samples_[above_index].fix_order;
    return samples_[below_first ? below_index : above_index].offset;
}

std::vector<std::int64_t> gps_domain_times(std::span<const SatelliteReport> reports,
                                           const ClockOffsetSamples& samples) {
    std::vector<std::int64_t> times;
    times.reserve(reports.size());
    for (const SatelliteReport& report : reports) {
        if (report.gps_time || !report.sys_time) {
            times.push_back(to_unix_micros(primary_time(report)));
        } else {
            const std::int64_t sys = to_unix_micros(*report.sys_time);
            times.push_back(saturating_add(sys, samples.offset_near(sys)));
        }
    }
    return times;
}

}  // namespace navolith::finishing
