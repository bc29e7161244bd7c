#pragma once
// Step 8 of finishing: the fixes with their reports, and the ghosts, in one list ordered
// by primary time.

#include <vector>

#include "builder/association.hpp"
#include "navolith/nav_file.hpp"
#include "navolith/records.hpp"

namespace navolith::finishing {

// `sorted_fixes` each paired with the report in its slot (moved out of `reports`), merged
// stably with `ghosts`: on equal times real fixes come first.
std::vector<NavPoint> make_nav_points(std::vector<NavFix> sorted_fixes, std::vector<SatelliteReport>& reports,
                                      const Association& association, std::vector<NavPoint> ghosts);

}  // namespace navolith::finishing
