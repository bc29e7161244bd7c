/*
 * Creates a nav fix for each report that association left without one. Orphans are grouped by
 * where their GPS-domain time falls among the fixes: before the first, after the last, or in the
 * gap between two neighbours. GhostMaker then gives every group positions and times by its own
 * rule and collects them as placements. make_ghost_points finally turns the placements into fixes,
 * and one time outside the timestamp range fails the whole step. The fixes must already be sorted,
 * and `orphans` holds indices into both `reports` and `gps_domain_micros`.
 */
#include "builder/ghosts.hpp"

#include <algorithm>
#include <optional>
#include <string>

#include "navolith/log.hpp"
#include "navolith/track.hpp"
#include "result.hpp"
#include "wide_integer.hpp"

namespace navolith::finishing {
namespace {

// Ghosts beyond the last fix walk along its heading: 1 m to the first, 2 m between the
// others, as angles on the sphere.
constexpr double FIRST_STEP_RAD = 1.0 / EARTH_RADIUS_M;
constexpr double NEXT_STEP_RAD = 2.0 / EARTH_RADIUS_M;

Position position_of(const NavFix& fix) {
    return {fix.lat, fix.lon};
}

// A ghost fix: no host time, speed or accuracy; the time must be one a timestamp can hold.
[[nodiscard]] std::expected<NavFix, BuildError> ghost_fix(Position position, std::int64_t micros,
                                                          std::optional<double> heading) {
    // The offset arithmetic saturates instead of wrapping, so an extreme time arrives here as a
    // huge count and is turned into an error.
    const auto time = from_unix_micros(micros);
    if (!time) return std::unexpected(BuildError{build_error::GhostTimeOutOfRange{micros}});
    return NavFix{position.lat, position.lon, *time, std::nullopt, heading, std::nullopt, std::nullopt};
}

// The report's GPS time, or its host time moved by a fix's clock offset (0 without one).
std::int64_t time_beside(const SatelliteReport& report, const NavFix& fix) {
    if (report.gps_time || !report.sys_time) return to_unix_micros(primary_time(report));
    // Uses the end fix's own offset, whereas the bucketing used the nearest sample's, so this time
    // can differ from the one that chose the bucket.
    return saturating_add(to_unix_micros(*report.sys_time), clock_offset(fix).value_or(0));
}

// A ghost position with the time it is given.
struct GhostPlacement {
    std::size_t report;
    Position position;
    std::int64_t micros;
    // Set only for ghosts in a gap, as the bearing from the fix before to the fix after.
    std::optional<double> heading;
};

// Appends placements in call order, one per report in the bucket. It refers to the caller's
// timeline and reports without copying them, so both must outlive it. The place functions index
// fixes directly and need a timeline that is not empty.
class GhostMaker {
  public:
    GhostMaker(const FixTimeline& fixes, std::span<const SatelliteReport> reports)
        : fixes_(fixes), reports_(reports) {}

    void place_before(std::span<const std::size_t> bucket);
    void place_after(std::span<const std::size_t> bucket);
    void place_in_gap(std::size_t next_fix, std::span<const std::size_t> bucket);

    std::vector<GhostPlacement>& placements() { return placements_; }

  private:
    bool evenly_spaced(const NavFix& a, const NavFix& b, std::span<const std::size_t> bucket) const;
    std::int64_t host_offset_in_gap(const NavFix& a, const NavFix& b, std::int64_t sys) const;
    std::int64_t time_in_gap(const NavFix& a, const NavFix& b, std::size_t report) const;

    const FixTimeline& fixes_;
    std::span<const SatelliteReport> reports_;
    std::vector<GhostPlacement> placements_;
};

// There is no earlier fix to give a direction, so the whole bucket sits on the first fix's
// position and differs only in time.
void GhostMaker::place_before(std::span<const std::size_t> bucket) {
    const NavFix& first = fixes_.fix(0);
    for (std::size_t report : bucket) {
        placements_.push_back(
            {report, position_of(first), time_beside(reports_[report], first), std::nullopt});
    }
}

void GhostMaker::place_after(std::span<const std::size_t> bucket) {
    const NavFix& last = fixes_.fix(fixes_.size() - 1);
    Position position = position_of(last);
    double step = FIRST_STEP_RAD;
    for (std::size_t report : bucket) {
        // Each step starts from the previous ghost, so three ghosts lie 1, 3 and 5 m along the
        // path from the last fix. Without a heading, they all stay on that fix. Times play no part
        // in the spacing.
        if (last.heading) {
            position = destination_point_rad(position, *last.heading, step);
            step = NEXT_STEP_RAD;
        }
        placements_.push_back({report, position, time_beside(reports_[report], last), std::nullopt});
    }
}

// True when nothing ties the bucket to the GPS clock: neither fix has an offset and no report has
// a GPS time.
bool GhostMaker::evenly_spaced(const NavFix& a, const NavFix& b, std::span<const std::size_t> bucket) const {
    if (clock_offset(a) || clock_offset(b)) return false;
    return std::none_of(bucket.begin(), bucket.end(),
                        [&](std::size_t report) { return reports_[report].gps_time.has_value(); });
}

// The clock offset at host instant `sys` between fixes A and B: the one they have, or
// one interpolated on the host clock when both have one.
std::int64_t GhostMaker::host_offset_in_gap(const NavFix& a, const NavFix& b, std::int64_t sys) const {
    const auto off_a = clock_offset(a);
    const auto off_b = clock_offset(b);
    if (!off_a) return off_b.value_or(0);
    if (!off_b) return *off_a;
    const std::int64_t sys_a = to_unix_micros(*a.sys_time);
    const std::int64_t sys_b = to_unix_micros(*b.sys_time);
    // Fixes are sorted by GPS time when they have one, so their host times may be equal or run
    // backwards. Interpolating would then divide by zero or a negative span, so the mean is used:
    // offsets 10 and 20 give 15. The wide sum keeps two large offsets from overflowing.
    if (sys_b <= sys_a) return static_cast<std::int64_t>((WideMicros{*off_a} + *off_b) / 2);
    // With host times 100 and 200, offsets 10 and 30 and sys = 150, g is 0.5 and the offset 20.
    // The clamp keeps an instant outside the two fixes at the nearer one's offset.
    const double g = std::clamp(difference(sys_a, sys) / difference(sys_a, sys_b), 0.0, 1.0);
    return saturating_add(*off_a, truncate_saturating(g * difference(*off_a, *off_b)));
}

std::int64_t GhostMaker::time_in_gap(const NavFix& a, const NavFix& b, std::size_t report) const {
    const SatelliteReport& r = reports_[report];
    if (r.gps_time || !r.sys_time) return to_unix_micros(primary_time(r));
    const std::int64_t sys = to_unix_micros(*r.sys_time);
    return saturating_add(sys, host_offset_in_gap(a, b, sys));
}

// Needs `next_fix` between 1 and size - 1, since it reads the fix on either side of the gap.
void GhostMaker::place_in_gap(std::size_t next_fix, std::span<const std::size_t> bucket) {
    const NavFix& a = fixes_.fix(next_fix - 1);
    const NavFix& b = fixes_.fix(next_fix);
    const std::int64_t t_a = fixes_.primary_micros(next_fix - 1);
    const std::int64_t t_b = fixes_.primary_micros(next_fix);
    const double heading = initial_bearing(position_of(a), position_of(b));
    const auto place = [&](std::size_t report, double f, std::int64_t micros) {
        placements_.push_back(
            {report, interpolate_position(position_of(a), position_of(b), f), micros, heading});
    };
    // The reports' own times are dropped here and bucket order alone decides. Three reports
    // between t_a = 0 and t_b = 400 get fractions 1/4, 2/4 and 3/4, hence times 100, 200 and 300,
    // so none lands on a fix.
    if (evenly_spaced(a, b, bucket)) {
        const double n = static_cast<double>(bucket.size());
        for (std::size_t k = 0; k < bucket.size(); ++k) {
            const double f = static_cast<double>(k + 1) / (n + 1.0);
            place(bucket[k], f, saturating_add(t_a, truncate_saturating(f * difference(t_a, t_b))));
        }
        return;
    }
    std::vector<std::pair<std::int64_t, std::size_t>> timed;  // (time, report)
    timed.reserve(bucket.size());
    for (std::size_t report : bucket) timed.emplace_back(time_in_gap(a, b, report), report);
    // Offsets local to the gap can reorder reports relative to the orphan order, so they are
    // sorted again by the times just computed; equal times keep bucket order.
    std::stable_sort(timed.begin(), timed.end(),
                     [](const auto& x, const auto& y) { return x.first < y.first; });
    for (const auto& [t, report] : timed) {
        // A time computed with the gap's offsets can fall outside the gap. Only the fraction is
        // clamped: with t_a = 1000, t_b = 2000 and t = 2500, the ghost sits on B but keeps time
        // 2500. The 0.5 avoids dividing by an empty span.
        const double f = t_b <= t_a ? 0.5 : std::clamp(difference(t_a, t) / difference(t_a, t_b), 0.0, 1.0);
        place(report, f, t);
    }
}

// seconds x 1000 + nanos / 1e6, in 128 bits so that no window wraps.
std::string window_millis_text(Duration window) {
    u128 millis = static_cast<u128>(window.seconds) * 1000 + window.nanos / 1'000'000;
    std::string digits;
    // The body runs before the test so that a zero window still yields "0".
    do {
        digits.insert(digits.begin(), static_cast<char>('0' + static_cast<int>(millis % 10)));
        millis /= 10;
    } while (millis != 0);
    return digits;
}

// Orphans as (partition point, report): 0 before the first fix, fixes.size() after the
// last, otherwise the gap ending at that fix; sorted stably so that each bucket keeps the
// orphans' order.
std::vector<std::pair<std::size_t, std::size_t>> bucket_by_gap(
    const FixTimeline& fixes, std::span<const std::size_t> orphans,
    std::span<const std::int64_t> gps_domain_micros) {
    std::vector<std::pair<std::size_t, std::size_t>> by_gap;
    by_gap.reserve(orphans.size());
    for (std::size_t report : orphans) {
        // An orphan exactly at a fix's time falls in the gap ending at that fix, or in bucket 0
        // for the first fix.
        by_gap.emplace_back(fixes.partition_point(gps_domain_micros[report]), report);
    }
    std::stable_sort(by_gap.begin(), by_gap.end(),
                     [](const auto& x, const auto& y) { return x.first < y.first; });
    return by_gap;
}

std::vector<GhostPlacement> place_ghosts(const FixTimeline& fixes, std::span<const SatelliteReport> reports,
                                         std::span<const std::size_t> orphans,
                                         std::span<const std::int64_t> gps_domain_micros) {
    const auto by_gap = bucket_by_gap(fixes, orphans, gps_domain_micros);
    GhostMaker maker(fixes, reports);
    std::vector<std::size_t> bucket;
    // Takes one run of equal gap numbers per pass: (0,4), (2,1), (2,3) give buckets {4} and {1,
    // 3}. `end` moves at least one past `begin`, so no bucket is empty and the loop ends.
    for (std::size_t begin = 0; begin < by_gap.size();) {
        const std::size_t gap = by_gap[begin].first;
        bucket.clear();
        std::size_t end = begin;
        for (; end < by_gap.size() && by_gap[end].first == gap; ++end) bucket.push_back(by_gap[end].second);
        if (gap == 0) {
            maker.place_before(bucket);
        } else if (gap == fixes.size()) {
            maker.place_after(bucket);
        } else {
            maker.place_in_gap(gap, bucket);
        }
        begin = end;
    }
    // placements() returns a reference to a member, so without the move the vector would be
    // copied.
    return std::move(maker.placements());
}

}  // namespace

std::expected<std::vector<Ghost>, BuildError> make_ghost_points(
    const FixTimeline& fixes, std::span<const SatelliteReport> reports, std::span<const std::size_t> orphans,
    std::span<const std::int64_t> gps_domain_micros, Duration window) {
    // Without fixes there are no reports either: finishing refuses that earlier.
    if (orphans.empty() || fixes.size() == 0) return std::vector<Ghost>{};
    std::vector<Ghost> ghosts;
    ghosts.reserve(orphans.size());
    for (const GhostPlacement& placement : place_ghosts(fixes, reports, orphans, gps_domain_micros)) {
        auto fix = ghost_fix(placement.position, placement.micros, placement.heading);
        NAVOLITH_TRY(fix);
        // The report index travels with the fix because ghosts come out in gap order, not in
        // report order.
        ghosts.push_back(Ghost{std::move(*fix), placement.report});
    }
    NAVOLITH_LOG(LOG_BUILDER, LogLevel::Debug,
                 std::to_string(ghosts.size()) +
                     " ghost nav fix(es) created for satellite reports outside the " +
                     window_millis_text(window) + "ms association window");
    return ghosts;
}

}  // namespace navolith::finishing
