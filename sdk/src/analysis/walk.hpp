#pragma once
// What every analysis function shares: checking its inputs, walking a track segment by
// segment, and the fast geodesic step between two rows.

#include <cmath>
#include <cstddef>
#include <span>
#include <string>

#include "navolith/analysis.hpp"

namespace navolith::analysis::detail {

inline AnalysisError bad_parameter(std::string name, std::string requirement) {
    return AnalysisError{analysis_error::BadParameter{std::move(name), std::move(requirement)}};
}

// check_track, and segment starts ascending from 0, each a row.
Result<void> check_inputs(const Track& track, std::span<const std::size_t> segment_starts);

// Calls visit(first, end) for each segment's rows [first, end).
template <class Visit>
void for_each_segment(std::size_t rows, std::span<const std::size_t> starts, Visit&& visit) {
    for (std::size_t k = 0; k < starts.size(); ++k) {
        const std::size_t end = k + 1 < starts.size() ? starts[k + 1] : rows;
        visit(starts[k], end);
    }
}

// A position on the WGS84 ellipsoid, as much of its Earth-centred coordinates as a chord
// needs: its distance from the axis, its height above the equator plane (metres) and its
// longitude (radians). A chord then rotates the second point by the longitude difference,
// which for the short steps of a track is a small angle whose sine and versine a short
// series gives exactly: one sine and cosine per point instead of two.
struct EarthPoint {
    double axis_distance = 0.0;
    double z = 0.0;
    double lon_rad = 0.0;
};

inline constexpr double E2 = WGS84_F * (2.0 - WGS84_F);
inline constexpr double DEG = 0.017453292519943295;
inline constexpr double PI = 3.141592653589793;
// The mean radius of WGS84, (2a + b) / 3.
inline constexpr double MEAN_RADIUS_M = 6371008.771415059;
// Up to this chord the arc is the chord plus c^3 / (24 R^2): the geodesic's curvature is
// the ellipsoid's normal curvature, within 1 % of 1 / MEAN_RADIUS_M, so the correction
// (1 mm at 10 km) is exact to about 12 um; further terms are below a micrometre.
inline constexpr double SHORT_CHORD_M = 10000.0;
inline constexpr double ARC_TERM = 1.0 / (24.0 * MEAN_RADIUS_M * MEAN_RADIUS_M);
// Below this angle the series below are exact to the last bit (their first left-out
// terms are under 1e-21 of the angle).
inline constexpr double SERIES_LIMIT_RAD = 0.05;

inline EarthPoint earth_point(double lat, double lon) {
    const double phi = lat * DEG;
    const double sin_phi = std::sin(phi);
    const double cos_phi = std::cos(phi);
    const double n = WGS84_A / std::sqrt(1.0 - E2 * sin_phi * sin_phi);
    return {n * cos_phi, n * (1.0 - E2) * sin_phi, lon * DEG};
}

// The square of the straight-line distance between two points through the ellipsoid.
inline double chord_squared(const EarthPoint& a, const EarthPoint& b) {
    double d = b.lon_rad - a.lon_rad;
    if (d > PI) {
        d -= 2 * PI;
    } else if (d < -PI) {
        d += 2 * PI;
    }
    double sine = 0.0;
    double versine = 0.0;  // 1 - cos(d)
    if (std::abs(d) < SERIES_LIMIT_RAD) {
        // Taylor coefficients as constants: multiplications, where divisions by the
        // factorials' ratios would each cost a division's latency in a dependent chain.
        constexpr double S3 = -1.0 / 6, S5 = 1.0 / 120, S7 = -1.0 / 5040, S9 = 1.0 / 362880;
        constexpr double V2 = 1.0 / 2, V4 = -1.0 / 24, V6 = 1.0 / 720, V8 = -1.0 / 40320, V10 = 1.0 / 3628800;
        const double d2 = d * d;
        sine = d + d * d2 * (S3 + d2 * (S5 + d2 * (S7 + d2 * S9)));
        versine = d2 * (V2 + d2 * (V4 + d2 * (V6 + d2 * (V8 + d2 * V10))));
    } else {
        sine = std::sin(d);
        versine = 1 - std::cos(d);
    }
    // b rotated into a's meridian plane, less a.
    const double dx = (b.axis_distance - a.axis_distance) - b.axis_distance * versine;
    const double dy = b.axis_distance * sine;
    const double dz = b.z - a.z;
    return dx * dx + dy * dy + dz * dz;
}

inline double chord(const EarthPoint& a, const EarthPoint& b) {
    return std::sqrt(chord_squared(a, b));
}

// The longest chord whose arc is at most `metres` (up to SHORT_CHORD_M): the root of
// c + c^3 ARC_TERM = metres, by Newton's method from c = metres.
inline double chord_of_arc(double metres) {
    double c = metres;
    for (int i = 0; i < 3; ++i) c -= (c + c * c * c * ARC_TERM - metres) / (1 + 3 * c * c * ARC_TERM);
    return c;
}

// The geodesic distance between rows a and b given their Earth points: NaN when a
// coordinate is not finite (the chord is NaN and never takes the long branch).
inline double step_length(const Track& t, std::size_t a, std::size_t b, const EarthPoint& pa,
                          const EarthPoint& pb) {
    const double c = chord(pa, pb);
    if (c > SHORT_CHORD_M) return exact_geodesic_distance(t.lat[a], t.lon[a], t.lat[b], t.lon[b]);
    return c + c * c * c * ARC_TERM;
}

// Calls visit(i, metres) for each step (i - 1, i) of the rows [first, end).
template <class Visit>
void for_each_step(const Track& t, std::size_t first, std::size_t end, Visit&& visit) {
    EarthPoint previous = earth_point(t.lat[first], t.lon[first]);
    for (std::size_t i = first + 1; i < end; ++i) {
        const EarthPoint current = earth_point(t.lat[i], t.lon[i]);
        visit(i, step_length(t, i - 1, i, previous, current));
        previous = current;
    }
}

// A longitude brought into [-180, 180).
inline double normalized_lon(double lon) {
    double x = std::fmod(lon + 180.0, 360.0);
    if (x < 0) x += 360.0;
    return x - 180.0;
}

// Microseconds as seconds.
inline double seconds(std::int64_t micros) {
    return static_cast<double>(micros) * 1e-6;
}

}  // namespace navolith::analysis::detail
