#pragma once
// Step 8 of finishing: the fixes with their reports, and the ghosts, gathered in order
// of primary time straight into the content's point, report and satellite columns.

#include <span>
#include <vector>

#include "builder/association.hpp"
#include "builder/ghosts.hpp"
#include "navolith/nav_file.hpp"
#include "navolith/records.hpp"

namespace navolith::finishing {

// The content's points, reports and satellites: `sorted_fixes` each with the report in
// its slot, merged stably with `ghosts` (each holding its report); on equal times real
// fixes come first.
NavFileColumns gather_nav_points(std::span<const NavFix> sorted_fixes,
                                 std::span<const SatelliteReport> reports, const Association& association,
                                 std::vector<Ghost> ghosts);

}  // namespace navolith::finishing
