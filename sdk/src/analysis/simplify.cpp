// Douglas-Peucker simplification, by perpendicular or time-synchronised distance, with an
// explicit stack of ranges so that no track is too long for it.
#include <cmath>
#include <utility>

#include "analysis/walk.hpp"
#include "navolith/analysis.hpp"
#include "result.hpp"

namespace navolith::analysis {
namespace {

// Positions of a range's rows in metres, on the equirectangular plane centred on its
// first row.
struct LocalPlane {
    static constexpr double Y_PER_DEG = detail::MEAN_RADIUS_M * detail::DEG;
    double lat0 = 0.0;
    double lon0 = 0.0;
    double x_per_deg = 0.0;

    LocalPlane(double lat, double lon) : lat0(lat), lon0(lon), x_per_deg(Y_PER_DEG * std::cos(lat * detail::DEG)) {}

    std::pair<double, double> at(double lat, double lon) const {
        double dlon = lon - lon0;
        if (dlon > 180.0) {
            dlon -= 360.0;
        } else if (dlon < -180.0) {
            dlon += 360.0;
        }
        return {dlon * x_per_deg, (lat - lat0) * Y_PER_DEG};
    }
};

// The squared distance from (px, py) to the segment from the origin to (bx, by).
double squared_distance_to_segment(double px, double py, double bx, double by) {
    const double length2 = bx * bx + by * by;
    double f = length2 > 0 ? (px * bx + py * by) / length2 : 0.0;
    f = f < 0 ? 0.0 : (f > 1 ? 1.0 : f);
    const double dx = px - f * bx;
    const double dy = py - f * by;
    return dx * dx + dy * dy;
}

// The row of (first, last) farthest from the line between them, with its squared
// distance; rows with a coordinate that is not finite are never the farthest.
std::pair<std::size_t, double> farthest(const Track& track, std::size_t first, std::size_t last,
                                        SimplifyMetric metric) {
    const LocalPlane plane(track.lat[first], track.lon[first]);
    const auto [bx, by] = plane.at(track.lat[last], track.lon[last]);
    const double t0 = static_cast<double>(track.time(first));
    const double span = static_cast<double>(track.time(last)) - t0;
    std::size_t best = first;
    double best_distance = -1.0;
    for (std::size_t k = first + 1; k < last; ++k) {
        const auto [px, py] = plane.at(track.lat[k], track.lon[k]);
        double d2 = 0.0;
        if (metric == SimplifyMetric::Perpendicular) {
            d2 = squared_distance_to_segment(px, py, bx, by);
        } else {
            const double f = span > 0 ? (static_cast<double>(track.time(k)) - t0) / span : 0.0;
            const double dx = px - f * bx;
            const double dy = py - f * by;
            d2 = dx * dx + dy * dy;
        }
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
    const double tolerance2 = tolerance_m * tolerance_m;
    std::vector<std::uint8_t> keep(track.size(), 0);
    std::vector<std::pair<std::size_t, std::size_t>> ranges;  // (first, last) still to split
    detail::for_each_segment(track.size(), segment_starts, [&](std::size_t first, std::size_t end) {
        keep[first] = 1;
        keep[end - 1] = 1;
        if (end - first > 2) ranges.emplace_back(first, end - 1);
        while (!ranges.empty()) {
            const auto [a, b] = ranges.back();
            ranges.pop_back();
            const auto [k, d2] = farthest(track, a, b, metric);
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
