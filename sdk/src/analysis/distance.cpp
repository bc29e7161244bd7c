// Distances on the WGS84 ellipsoid: the fast path for the short steps of real tracks, the
// exact geodesic for the rest, and the step distances and length of a track.
#include <GeographicLib/Geodesic.hpp>
#include <cmath>

#include "analysis/walk.hpp"
#include "navolith/analysis.hpp"
#include "result.hpp"

namespace navolith::analysis {

// Gives the metres between two positions and applies that to the rows of a track. The fast path
// takes the chord first and only calls the GeographicLib inverse solution when the chord passes a
// limit. The track functions check their input, then walk the steps segment by segment, one
// storing each step and the other adding them up.
double exact_geodesic_distance(double lat_a, double lon_a, double lat_b, double lon_b) {
    if (!std::isfinite(lat_a) || !std::isfinite(lon_a) || !std::isfinite(lat_b) || !std::isfinite(lon_b)) {
        return NAN;
    }
    double metres = 0.0;
    GeographicLib::Geodesic::WGS84().Inverse(lat_a, lon_a, lat_b, lon_b, metres);
    return metres;
}

double geodesic_distance(double lat_a, double lon_a, double lat_b, double lon_b) {
    const double c = detail::chord(detail::earth_point(lat_a, lon_a), detail::earth_point(lat_b, lon_b));
    if (c > detail::SHORT_CHORD_M) return exact_geodesic_distance(lat_a, lon_a, lat_b, lon_b);
    // The cubic term turns the chord into an arc length. A NaN chord fails the comparison above,
    // so it ends here and returns NaN.
    return c + c * c * c * detail::ARC_TERM;
}

Result<void> step_distances(const Track& track, std::span<const std::size_t> segment_starts,
                            std::span<double> out) {
    NAVOLITH_TRY(detail::check_inputs(track, segment_starts));
    if (out.size() != track.size()) {
        return std::unexpected(AnalysisError{analysis_error::ColumnLength{"out", out.size(), track.size()}});
    }
    detail::for_each_segment(track.size(), segment_starts, [&](std::size_t first, std::size_t end) {
        // No step leads into a segment's first row, so it gets 0 instead of the gap from the
        // previous segment.
        out[first] = 0.0;
        detail::for_each_step(track, first, end, [&](std::size_t i, double metres) { out[i] = metres; });
    });
    return {};
}

Result<double> length(const Track& track, std::span<const std::size_t> segment_starts) {
    NAVOLITH_TRY(detail::check_inputs(track, segment_starts));
    double total = 0.0;
    detail::for_each_segment(track.size(), segment_starts, [&](std::size_t first, std::size_t end) {
        detail::for_each_step(track, first, end, [&](std::size_t, double metres) {
            // One NaN would make the whole sum NaN, so such a step adds nothing.
            if (!std::isnan(metres)) total += metres;
        });
    });
    return total;
}

}  // namespace navolith::analysis
