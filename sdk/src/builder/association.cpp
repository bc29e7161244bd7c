#include "builder/association.hpp"

namespace navolith::finishing {
namespace {

struct Candidate {
    std::size_t fix;
    std::uint64_t distance;
};

// A host-clock-only report is measured against a fix's host time when the fix has one,
// so that an estimated clock offset does not blur the match.
std::uint64_t distance_to_fix(const FixTimeline& fixes, std::size_t fix_index, const SatelliteReport& report,
                              std::int64_t report_gps_domain) {
    const NavFix& fix = fixes.fix(fix_index);
    if (!report.gps_time && report.sys_time && fix.sys_time) {
        return distance(to_unix_micros(*fix.sys_time), to_unix_micros(*report.sys_time));
    }
    return distance(fixes.primary_micros(fix_index), report_gps_domain);
}

// The fix the report belongs to: the nearer of the two fixes around its time that lie
// within the window, the earlier one on a tie.
std::optional<Candidate> nearest_fix(const FixTimeline& fixes, const SatelliteReport& report,
                                     std::int64_t report_gps_domain, std::uint64_t window) {
    const std::size_t next = fixes.partition_point(report_gps_domain);
    std::optional<Candidate> best;
    if (next > 0) {
        const std::uint64_t d = distance_to_fix(fixes, next - 1, report, report_gps_domain);
        if (d <= window) best = Candidate{next - 1, d};
    }
    if (next < fixes.size()) {
        const std::uint64_t d = distance_to_fix(fixes, next, report, report_gps_domain);
        if (d <= window && (!best || d < best->distance)) best = Candidate{next, d};
    }
    return best;
}

// Whether the report `index` at `d` displaces the slot's holder: nearer wins, then earlier.
bool takes_slot(const std::optional<SlotHolder>& holder, std::size_t index, std::uint64_t d) {
    if (!holder) return true;
    if (d != holder->distance) return d < holder->distance;
    return index < holder->report;
}

}  // namespace

Association associate_reports(const FixTimeline& fixes, std::span<const SatelliteReport> reports,
                              std::span<const std::int64_t> gps_domain_micros, std::int64_t window) {
    Association result;
    result.slots.resize(fixes.size());
    const auto window_unsigned = static_cast<std::uint64_t>(window);
    for (std::size_t i = 0; i < reports.size(); ++i) {
        const auto chosen = nearest_fix(fixes, reports[i], gps_domain_micros[i], window_unsigned);
        if (chosen && takes_slot(result.slots[chosen->fix], i, chosen->distance)) {
            result.slots[chosen->fix] = SlotHolder{i, chosen->distance};
        }
    }
    std::vector<bool> associated(reports.size(), false);
    for (const auto& holder : result.slots) {
        if (holder) associated[holder->report] = true;
    }
    for (std::size_t i = 0; i < reports.size(); ++i) {
        if (!associated[i]) result.orphans.push_back(i);
    }
    return result;
}

}  // namespace navolith::finishing
