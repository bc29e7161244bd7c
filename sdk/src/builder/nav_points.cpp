#include "builder/nav_points.hpp"

#include <algorithm>

#include "builder/fix_timeline.hpp"

namespace navolith::finishing {

std::vector<NavPoint> make_nav_points(std::vector<NavFix> sorted_fixes, std::vector<SatelliteReport>& reports,
                                      const Association& association, std::vector<NavPoint> ghosts) {
    const auto by_time = [](const NavPoint& a, const NavPoint& b) { return primary_time(a.fix) < primary_time(b.fix); };
    std::vector<NavPoint> points;
    points.reserve(sorted_fixes.size() + ghosts.size());
    for (std::size_t i = 0; i < sorted_fixes.size(); ++i) {
        const auto& holder = association.slots[i];
        points.push_back(NavPoint{std::move(sorted_fixes[i]),
                                  holder ? std::optional(std::move(reports[holder->report])) : std::nullopt});
    }
    // The fixes are sorted already: sorting the ghosts and merging is the stable sort of
    // the whole list at a fraction of the cost.
    std::stable_sort(ghosts.begin(), ghosts.end(), by_time);
    const auto first_ghost = static_cast<std::ptrdiff_t>(points.size());
    std::move(ghosts.begin(), ghosts.end(), std::back_inserter(points));
    std::inplace_merge(points.begin(), points.begin() + first_ghost, points.end(), by_time);
    return points;
}

}  // namespace navolith::finishing
