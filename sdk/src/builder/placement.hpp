#pragma once
// Steps 7 and 9 of finishing: annotations and event markers get their positions from a
// track of the fixes' host-clock times.

#include <expected>
#include <span>
#include <vector>

#include "navolith/errors.hpp"
#include "navolith/event_marker.hpp"
#include "navolith/nav_file.hpp"
#include "navolith/records.hpp"
#include "navolith/track.hpp"

namespace navolith::finishing {

// One point per fix at its track time, sorted stably by time.
std::vector<TrackPoint> make_track(std::span<const NavFix> fixes);
std::vector<TrackPoint> make_track(const PointColumns& points);

// Markers in the order of `sorted_annotations`, or AnnotationsOutside with the number that
// could not be placed.
[[nodiscard]] std::expected<MarkerColumns, BuildError> place_annotations(
    std::vector<Annotation> sorted_annotations, std::span<const TrackPoint> track, bool lenient);

// Event marker points in the order added, or EventMarkersOutside with the number that
// could not be placed.
[[nodiscard]] std::expected<EventMarkerColumns, BuildError> place_event_markers(
    std::vector<EventMarker> markers, std::span<const TrackPoint> track, bool lenient);

}  // namespace navolith::finishing
