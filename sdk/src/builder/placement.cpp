/*
 * Gives annotations and event markers a position by looking up their time on a track. The track is
 * built first, from fixes or from finished point columns, and sorted by time because the lookup is
 * a binary search. Both placing functions then run the same loop: locate, resolve under the
 * `lenient` rule, and either append a marker or count a failure.
 */
#include "builder/placement.hpp"

#include <cstdint>
#include <string>

#include "builder/fix_timeline.hpp"
#include "builder/stable_order.hpp"
#include "model/column_fill.hpp"
#include "navolith/quote.hpp"

namespace navolith::finishing {
namespace {

TrackPoint track_point(const NavFix& fix) {
    return {track_time(fix), {fix.lat, fix.lon}};
}

// On equal times the earlier item stays first, and a lookup at exactly that time returns its
// position.
void sort_by_time(std::vector<TrackPoint>& track) {
    sort_stably_by(track, [](const TrackPoint& point) { return point.time; });
}

}  // namespace

std::vector<TrackPoint> make_track(std::span<const NavFix> fixes) {
    std::vector<TrackPoint> track;
    track.reserve(fixes.size());
    for (const NavFix& fix : fixes) track.push_back(track_point(fix));
    sort_by_time(track);
    return track;
}

// Rows gathered in order of primary time need not be in order of host time, so this track is
// sorted again.
std::vector<TrackPoint> make_track(const PointColumns& points) {
    std::vector<TrackPoint> track;
    track.reserve(points.size());
    // The host time when present, else the receiver time: the fixes' track time.
    for (std::size_t i = 0; i < points.size(); ++i) {
        const TimeColumn& time = points.sys_time_us.presence.has(i) ? points.sys_time_us : points.gps_time_us;
        // A row that yields no time takes the default Timestamp and is sorted by it, so the track
        // keeps one point per row.
        track.push_back({time_at(time, i).value_or(Timestamp{}), {points.lat[i], points.lon[i]}});
    }
    sort_by_time(track);
    return track;
}

// A failure does not end the loop, so the error carries the full number of annotations outside;
// the markers placed until then are dropped with it.
std::expected<MarkerColumns, BuildError> place_annotations(std::vector<Annotation> sorted_annotations,
                                                           std::span<const TrackPoint> track, bool lenient) {
    MarkerColumns markers;
    std::uint64_t outside = 0;
    for (Annotation& annotation : sorted_annotations) {
        // The text is passed as a callable because `resolve_location` uses it only when it clamps.
        const auto position = resolve_location(locate_on_track(track, annotation.time), lenient,
                                               [&] { return "Annotation at " + render(annotation.time); });
        if (!position) {
            ++outside;
            continue;
        }
        columns::append_marker(markers, Marker{std::move(annotation.label), annotation.time,
                                               annotation.icon_code, position->lat, position->lon});
    }
    if (outside != 0) return std::unexpected(BuildError{build_error::AnnotationsOutside{outside}});
    return markers;
}

std::expected<EventMarkerColumns, BuildError> place_event_markers(std::vector<EventMarker> markers,
                                                                  std::span<const TrackPoint> track,
                                                                  bool lenient) {
    EventMarkerColumns points;
    std::uint64_t outside = 0;
    for (EventMarker& marker : markers) {
        // Taken out first because both the message and the stored point need it; a missing path
        // becomes an empty string. The callable reads `path` by reference, so it has to run before
        // the move into the point below.
        std::string path = std::move(marker.variant_path).value_or(std::string{});
        const auto position = resolve_location(locate_on_track(track, marker.sys_time), lenient, [&] {
            return "Event marker " + quoted(path) + " at " + render(marker.sys_time);
        });
        if (!position) {
            ++outside;
            continue;
        }
        columns::append_event_marker(
            points, EventMarkerPoint{std::move(path), marker.sys_time, std::move(marker.annotation),
                                     position->lat, position->lon});
    }
    if (outside != 0) return std::unexpected(BuildError{build_error::EventMarkersOutside{outside}});
    return points;
}

}  // namespace navolith::finishing
