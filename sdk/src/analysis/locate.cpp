// The row nearest to a location, and a track's bounds.
#include <cmath>
#include <limits>

#include "analysis/walk.hpp"
#include "navolith/analysis.hpp"
#include "result.hpp"

namespace navolith::analysis {

// Finds the row nearest to a location, and the box and time span a track covers. The search makes
// two passes: chords pick a candidate, then the costlier geodesic distance is computed only for
// rows that could still match or beat it. Both functions check the track first and return an empty
// optional when no row has a usable position.
Result<std::optional<Nearest>> nearest(const Track& track, double lat, double lon) {
    NAVOLITH_TRY(check_track(track));
    if (!std::isfinite(lat) || !std::isfinite(lon)) {
        return std::unexpected(detail::bad_parameter("the location", "finite"));
    }
    const detail::EarthPoint target = detail::earth_point(lat, lon);
    // The chord never exceeds the geodesic: the row of the shortest chord bounds the
    // answer, and only rows whose chord is within that bound can beat it.
    double shortest_chord = std::numeric_limits<double>::infinity();
    std::size_t candidate = track.size();
    for (std::size_t i = 0; i < track.size(); ++i) {
        const double c = detail::chord(target, detail::earth_point(track.lat[i], track.lon[i]));
        // A NaN chord fails this test, so it can never make its row the candidate.
        if (c < shortest_chord) {
            shortest_chord = c;
            candidate = i;
        }
    }
    if (candidate == track.size()) return std::nullopt;
    Nearest best{candidate, geodesic_distance(lat, lon, track.lat[candidate], track.lon[candidate])};
    for (std::size_t i = 0; i < track.size(); ++i) {
        if (i == candidate) continue;
        const double c = detail::chord(target, detail::earth_point(track.lat[i], track.lon[i]));
        // With a best of 50 m, a chord of 60 m is skipped, as its geodesic is at least 60 m. The
        // negated form drops NaN chords too.
        if (!(c <= best.distance_m)) continue;
        const double metres = geodesic_distance(lat, lon, track.lat[i], track.lon[i]);
        // Ties go to the lower row, whichever row the first pass chose.
        if (metres < best.distance_m || (metres == best.distance_m && i < best.row)) best = {i, metres};
    }
    return best;
}

Result<std::optional<Bounds>> bounds(const Track& track) {
    NAVOLITH_TRY(check_track(track));
    const double inf = std::numeric_limits<double>::infinity();
    Bounds box{inf, -inf, inf, -inf, 0, 0};
    bool any = false;
    for (std::size_t i = 0; i < track.size(); ++i) {
        const double la = track.lat[i];
        const double lo = track.lon[i];
        if (!std::isfinite(la) || !std::isfinite(lo)) continue;
        any = true;
        box.lat_min = std::min(box.lat_min, la);
        box.lat_max = std::max(box.lat_max, la);
        box.lon_min = std::min(box.lon_min, lo);
        box.lon_max = std::max(box.lon_max, lo);
    }
    if (!any) return std::nullopt;
    // The times come from the first and last rows even if those were skipped above for lacking a
    // position.
    box.start_us = track.time(0);
    box.end_us = track.time(track.size() - 1);
    return box;
}

}  // namespace navolith::analysis
