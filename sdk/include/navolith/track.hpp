#pragma once
// Positions on a track of timed positions, and the spherical helpers that place
// ghost fixes.

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <variant>

#include "navolith/timestamp.hpp"

namespace navolith {

struct Position {
    double lat = 0.0;
    double lon = 0.0;
    friend bool operator==(const Position&, const Position&) = default;
};

struct TrackPoint {
    Timestamp time;
    Position position;
};

namespace track_location {
struct Inside {
    Position position;
};
struct BeforeFirst {
    Position first;
};
struct AfterLast {
    Position last;
};
struct NoFix {};
}  // namespace track_location

using TrackLocation = std::variant<track_location::Inside, track_location::BeforeFirst,
                                   track_location::AfterLast, track_location::NoFix>;

// Radius of the sphere the ghost functions work on, in metres.
inline constexpr double EARTH_RADIUS_M = 6371000.0;
inline constexpr double DEG_TO_RAD = 0.017453292519943295;
inline constexpr double RAD_TO_DEG = 57.29577951308232;

// Where `t` lies on `track` (sorted stably by time).
TrackLocation locate_on_track(std::span<const TrackPoint> track, Timestamp t);

// The position of a located item, or nothing when it is not placed. With `lenient`, an
// item before the first or after the last point is clamped with a warning on
// navolith_sdk.builder whose subject text is built only when the record is emitted.
std::optional<Position> resolve_location(const TrackLocation& location, bool lenient,
                                         const std::function<std::string()>& subject);

// Signed longitude difference from `lon_a` to `lon_b` the short way round, in [-180, 180).
double shortest_lon_delta(double lon_a, double lon_b);

// Latitude linear in `f`, longitude the short way round, in [-180, 180).
Position interpolate_position(Position a, Position b, double f);

// Initial great-circle bearing from `a` to `b` in [0, 360); identical points give 0.
double initial_bearing(Position a, Position b);

// The point `metres` from `p` along `bearing_deg`, on the sphere of EARTH_RADIUS_M.
Position destination_point(Position p, double bearing_deg, double metres);

// The same with the distance already given as an angle in radians.
Position destination_point_rad(Position p, double bearing_deg, double angle_rad);

}  // namespace navolith
