/*
 * Builds the content's columns with a two-way merge. The ghosts are sorted here while the fixes
 * must arrive sorted, and the merge then walks both lists once, appending each point together with
 * the report it holds. Reports are found by index: slot i of the association belongs to
 * `sorted_fixes[i]`, and each ghost carries its own index.
 */
#include "builder/nav_points.hpp"

#include "builder/fix_timeline.hpp"
#include "builder/stable_order.hpp"
#include "memory/large_buffer.hpp"
#include "model/column_fill.hpp"

namespace navolith::finishing {
namespace {

// Room for `rows` points and `reports` reports, advised before anything touches it.
void reserve(NavFileColumns& c, std::size_t rows, std::size_t reports) {
    PointColumns& p = c.points;
    for (auto* column : {&p.gps_time_us.values, &p.sys_time_us.values}) memory::reserve_large(*column, rows);
    for (auto* column : {&p.lat, &p.lon, &p.heading.values, &p.speed_mps.values, &p.eph_m.values}) {
        memory::reserve_large(*column, rows);
    }
    c.reports.nav_point_idx.reserve(reports);
    c.reports.gps_time_us.values.reserve(reports);
    c.reports.sys_time_us.values.reserve(reports);
    // One entry more than there are reports: report r owns the satellites from
    // `first_satellite[r]` up to `first_satellite[r + 1]`.
    c.reports.first_satellite.reserve(reports + 1);
}

}  // namespace

NavFileColumns gather_nav_points(std::span<const NavFix> sorted_fixes,
                                 std::span<const SatelliteReport> reports, const Association& association,
                                 std::vector<Ghost> ghosts) {
    sort_stably_by(ghosts, [](const Ghost& ghost) { return primary_time(ghost.fix); });
    using columns::append_point;
    NavFileColumns c;
    reserve(c, sorted_fixes.size() + ghosts.size(), reports.size());
    // The fixes are sorted already: merging the sorted ghosts in, fixes first on equal
    // times, is the stable sort of the whole list.
    std::size_t next_ghost = 0;
    for (std::size_t i = 0; i < sorted_fixes.size(); ++i) {
        const Timestamp fix_time = primary_time(sorted_fixes[i]);
        // The strict comparison leaves a ghost at the fix's own time until after that fix. Fixes
        // at 10 and 20 with ghosts at 10 and 15 come out as fix 10, ghost 10, ghost 15, fix 20.
        for (; next_ghost < ghosts.size() && primary_time(ghosts[next_ghost].fix) < fix_time; ++next_ghost) {
            append_point(c, ghosts[next_ghost].fix, &reports[ghosts[next_ghost].report]);
        }
        const auto& holder = association.slots[i];
        append_point(c, sorted_fixes[i], holder ? &reports[holder->report] : nullptr);
    }
    // What remains lies at or after the last fix; without fixes, all ghosts are appended here.
    for (; next_ghost < ghosts.size(); ++next_ghost) {
        append_point(c, ghosts[next_ghost].fix, &reports[ghosts[next_ghost].report]);
    }
    return c;
}

}  // namespace navolith::finishing
