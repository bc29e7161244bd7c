// Douglas-Peucker simplification, by perpendicular or time-synchronised distance, with an
// explicit stack of ranges so that no track is too long for it.
#include <algorithm>
#include <cmath>
#include <utility>

#include "analysis/walk.hpp"
#include "navolith/analysis.hpp"
#include "result.hpp"

namespace navolith::analysis {
namespace {

// Positions of a range's rows on the equirectangular plane centred on its first row, in
// units of the radius times a degree (the tolerance is scaled to match).
struct LocalPlane {
    double lat0 = 0.0;
    double lon0 = 0.0;
    double x_scale = 0.0;

    LocalPlane(double lat, double lon) : lat0(lat), lon0(lon), x_scale(std::cos(lat * detail::DEG)) {}

    std::pair<double, double> at(double lat, double lon) const {
        double dlon = lon - lon0;
        if (dlon > 180.0) {
            dlon -= 360.0;
        } else if (dlon < -180.0) {
            dlon += 360.0;
        }
        return {dlon * x_scale, lat - lat0};
    }
};

// Metres per unit of the plane.
constexpr double PLANE_UNIT_M = detail::MEAN_RADIUS_M * detail::DEG;

// The row of (first, last) farthest from the line between them, with its squared
// distance; rows with a coordinate that is not finite are never the farthest.
template <SimplifyMetric Metric>
std::pair<std::size_t, double> farthest(const Track& track, std::size_t first, std::size_t last) {
    const LocalPlane plane(track.lat[first], track.lon[first]);
    const auto [bx, by] = plane.at(track.lat[last], track.lon[last]);
    const double length2 = bx * bx + by * by;
    const double inverse_length2 = length2 > 0 ? 1.0 / length2 : 0.0;
    const double t0 = static_cast<double>(track.time(first));
    const double span = static_cast<double>(track.time(last)) - t0;
    const double inverse_span = span > 0 ? 1.0 / span : 0.0;
    std::size_t best = first;
    double best_distance = -1.0;
    for (std::size_t k = first + 1; k < last; ++k) {
        const auto [px, py] = plane.at(track.lat[k], track.lon[k]);
        double f = 0.0;
        if constexpr (Metric == SimplifyMetric::Perpendicular) {
            // To the nearest point of the line's segment.
            f = std::clamp((px * bx + py * by) * inverse_length2, 0.0, 1.0);
        } else {
            // To where the line is at the row's time.
            f = (static_cast<double>(track.time(k)) - t0) * inverse_span;
        }
        const double dx = px - f * bx;
        const double dy = py - f * by;
        const double d2 = dx * dx + dy * dy;
        if (d2 > best_distance) {
            best_distance = d2;
            best = k;
        }
    }
    return {best, best_distance};
}

}  // namespace

Result<std::vector<std::size_t>> simplify(const Track& track, std::span<const std::size_t> segment_starts,
                                          double tolerance_m, SimplifyMetric metric) {
    NAVOLITH_TRY(detail::check_inputs(track, segment_starts));
    if (!(tolerance_m >= 0) || !std::isfinite(tolerance_m)) {
        return std::unexpected(detail::bad_parameter("tolerance_m", "finite and zero or positive"));
    }
    const double tolerance2 = (tolerance_m / PLANE_UNIT_M) * (tolerance_m / PLANE_UNIT_M);
    std::vector<std::uint8_t> keep(track.size(), 0);
    std::vector<std::pair<std::size_t, std::size_t>> ranges;  // (first, last) still to split
    detail::for_each_segment(track.size(), segment_starts, [&](std::size_t first, std::size_t end) {
        keep[first] = 1;
        keep[end - 1] = 1;
        if (end - first > 2) ranges.emplace_back(first, end - 1);
        while (!ranges.empty()) {
            const auto [a, b] = ranges.back();
            ranges.pop_back();
            const auto [k, d2] = metric == SimplifyMetric::Perpendicular
                                     ? farthest<SimplifyMetric::Perpendicular>(track, a, b)
                                     : farthest<SimplifyMetric::TimeSynchronised>(track, a, b);
            if (d2 > tolerance2) {
                keep[k] = 1;
                if (k - a > 1) ranges.emplace_back(a, k);
                if (b - k > 1) ranges.emplace_back(k, b);
            }
        }
    });
    std::size_t kept = 0;
    for (const std::uint8_t flag : keep) kept += flag;
    std::vector<std::size_t> rows;
    rows.reserve(kept);
    for (std::size_t i = 0; i < keep.size(); ++i) {
        if (keep[i]) rows.push_back(i);
    }
    return rows;
}

}  // namespace navolith::analysis
