#include "builder/nav_points.hpp"

#include "builder/fix_timeline.hpp"
#include "builder/stable_order.hpp"

namespace navolith::finishing {

std::vector<NavPoint> make_nav_points(std::vector<NavFix> sorted_fixes, std::vector<SatelliteReport>& reports,
                                      const Association& association, std::vector<NavPoint> ghosts) {
    sort_stably_by(ghosts, [](const NavPoint& point) { return primary_time(point.fix); });
    std::vector<NavPoint> points;
    points.reserve(sorted_fixes.size() + ghosts.size());
    // The fixes are sorted already: merging the sorted ghosts in, fixes first on equal
    // times, is the stable sort of the whole list with each item moved once.
    std::size_t next_ghost = 0;
    for (std::size_t i = 0; i < sorted_fixes.size(); ++i) {
        const Timestamp fix_time = primary_time(sorted_fixes[i]);
        for (; next_ghost < ghosts.size() && primary_time(ghosts[next_ghost].fix) < fix_time; ++next_ghost) {
            points.push_back(std::move(ghosts[next_ghost]));
        }
        const auto& holder = association.slots[i];
        points.push_back(NavPoint{std::move(sorted_fixes[i]),
                                  holder ? std::optional(std::move(reports[holder->report])) : std::nullopt});
    }
    for (; next_ghost < ghosts.size(); ++next_ghost) points.push_back(std::move(ghosts[next_ghost]));
    return points;
}

}  // namespace navolith::finishing
