/*
 * Finds where a moment falls on a time-sorted track and does the spherical geometry for positions
 * in degrees. `locate_on_track` classifies the time as inside, before, after or without a fix,
 * interpolating between neighbours when needed, and `resolve_location` decides whether a result
 * outside is clamped or refused. Longitude results pass through one wrapping function, so paths
 * across the 180 degree meridian take the short way.
 */
#include "navolith/track.hpp"

#include <algorithm>
#include <cmath>

#include "navolith/log.hpp"
#include "wide_integer.hpp"

namespace navolith {
namespace {

// The longitude `degrees` wrapped into [-180, 180); +180 comes out as -180.
double wrap_lon(double degrees) {
    // `fmod` keeps the sign of its input, hence the correction below: -190 gives -10, then 350,
    // and returns 170.
    double x = std::fmod(degrees + 180.0, 360.0);
    if (x < 0.0) x += 360.0;
    return x - 180.0;
}

// The fraction of the way from `earlier` to `later` at which `t` lies, on whole
// microseconds; 0 when the two points share a microsecond. The differences are taken
// in 128 bits because the ends of the timestamp range lie further apart than int64 reaches.
double fraction_between(Timestamp earlier, Timestamp later, Timestamp t) {
    const std::int64_t t_p = to_unix_micros(earlier);
    const std::int64_t t_n = to_unix_micros(later);
    if (t_n == t_p) return 0.0;
    const std::int64_t t_t = to_unix_micros(t);
    return static_cast<double>(i128{t_t} - t_p) / static_cast<double>(i128{t_n} - t_p);
}

}  // namespace

TrackLocation locate_on_track(std::span<const TrackPoint> track, Timestamp t) {
    // Finds the first point at or after `t` by binary search, which is valid only if the track is
    // sorted by time.
    const auto next = std::partition_point(track.begin(), track.end(),
                                           [t](const TrackPoint& point) { return point.time < t; });
    if (next == track.end()) {
        if (track.empty()) return track_location::NoFix{};
        return track_location::AfterLast{track.back().position};
    }
    // An exact hit needs no interpolation. Testing it before the start of the track makes a time
    // equal to the first fix count as inside.
    if (next->time == t) return track_location::Inside{next->position};
    if (next == track.begin()) return track_location::BeforeFirst{next->position};
    // Exists because `next` is not the first point, and lies strictly before `t`.
    const TrackPoint& previous = *(next - 1);
    const double f = fraction_between(previous.time, next->time, t);
    return track_location::Inside{interpolate_position(previous.position, next->position, f)};
}

std::optional<Position> resolve_location(const TrackLocation& location, bool lenient,
                                         const std::function<std::string()>& subject) {
    if (const auto* inside = std::get_if<track_location::Inside>(&location)) return inside->position;
    // Strict mode refuses everything but an inside result; the placing functions count the empty
    // value as a failure.
    if (!lenient) return std::nullopt;
    if (const auto* before = std::get_if<track_location::BeforeFirst>(&location)) {
        NAVOLITH_LOG(LOG_BUILDER, LogLevel::Warning,
                     subject() + " is before the first nav fix: clamped to the first position");
        return before->first;
    }
    if (const auto* after = std::get_if<track_location::AfterLast>(&location)) {
        NAVOLITH_LOG(LOG_BUILDER, LogLevel::Warning,
                     subject() + " is after the last nav fix: clamped to the last position");
        return after->last;
    }
    return std::nullopt;  // no fix: never clamped
}

double shortest_lon_delta(double lon_a, double lon_b) {
    // From 179 to -179 the raw difference of -358 wraps to 2. Points exactly half a circle apart
    // give -180.
    return wrap_lon(lon_b - lon_a);
}

Position interpolate_position(Position a, Position b, double f) {
    const double lat = a.lat + (b.lat - a.lat) * f;
    // The sum can leave the range and is wrapped again: from 179 to -179 at 0.75 it is 180.5,
    // which becomes -179.5.
    const double lon = wrap_lon(shortest_lon_delta(a.lon, b.lon) * f + a.lon);
    return {lat, lon};
}

double initial_bearing(Position a, Position b) {
    const double phi_a = a.lat * DEG_TO_RAD;
    const double phi_b = b.lat * DEG_TO_RAD;
    const double delta = shortest_lon_delta(a.lon, b.lon) * DEG_TO_RAD;
    const double theta =
        std::atan2(std::sin(delta) * std::cos(phi_b),
                   std::cos(phi_a) * std::sin(phi_b) - std::sin(phi_a) * std::cos(phi_b) * std::cos(delta));
    // `atan2` yields -180 to 180 degrees; adding 360 before the remainder turns -90 into 270.
    return std::fmod(360.0 + theta * RAD_TO_DEG, 360.0);
}

Position destination_point(Position p, double bearing_deg, double metres) {
    // Dividing by the radius turns the distance along the surface into the angle at the centre.
    return destination_point_rad(p, bearing_deg, metres / EARTH_RADIUS_M);
}

Position destination_point_rad(Position p, double bearing_deg, double angle_rad) {
    const double phi1 = p.lat * DEG_TO_RAD;
    const double lambda1 = p.lon * DEG_TO_RAD;
    const double theta = bearing_deg * DEG_TO_RAD;
    const double phi2 = std::asin(std::sin(phi1) * std::cos(angle_rad) +
                                  std::cos(phi1) * std::sin(angle_rad) * std::cos(theta));
    // Uses the new latitude, so `phi2` has to be computed first.
    const double delta_lambda = std::atan2(std::sin(theta) * std::sin(angle_rad) * std::cos(phi1),
                                           std::cos(angle_rad) - std::sin(phi1) * std::sin(phi2));
    return {phi2 * RAD_TO_DEG, wrap_lon((lambda1 + delta_lambda) * RAD_TO_DEG)};
}

}  // namespace navolith
