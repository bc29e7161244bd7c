#pragma once
// Track analysis over columns: distances on the WGS84 ellipsoid, segments, moving and
// stopped time, stay points, simplification, resampling, outliers, smoothing, the nearest
// fix and the bounds. Every function reads borrowed spans of a track's columns (rows in
// the order of their times) and the starts of its segments, and returns owned results;
// nothing allocates per point and nothing starts a thread.
//
// Segments: a track is split into segments at the rows given by `segment_starts`
// (ascending, the first being 0). No step, interpolation, stop or window reaches across
// a segment start: the step into a segment's first row counts nothing.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

namespace navolith::analysis {

// ---- Errors --------------------------------------------------------------------------

namespace analysis_error {
struct ColumnLength {  // "column {} has {} rows where lat has {}"
    std::string column;
    std::size_t rows = 0;
    std::size_t expected = 0;
};
struct MissingTime {  // "row {} has no time"
    std::size_t row = 0;
};
struct TimeGoesBack {  // "row {} is earlier than row {}: rows must be in time order"
    std::size_t row = 0;
};
struct BadParameter {  // "{} must be {}"
    std::string name;
    std::string requirement;
};
struct SegmentStart {  // "segment start {} is not a row of the {} rows"
    std::uint64_t row = 0;
    std::size_t rows = 0;
};
}  // namespace analysis_error

struct AnalysisError {
    std::variant<analysis_error::ColumnLength, analysis_error::MissingTime, analysis_error::TimeGoesBack,
                 analysis_error::BadParameter, analysis_error::SegmentStart>
        detail;
    std::string message() const;
};

template <class T>
using Result = std::expected<T, AnalysisError>;

// ---- The track -----------------------------------------------------------------------

// The all-ones bit pattern of a stored time column: no time in this row.
inline constexpr std::int64_t NO_TIME = -1;

// A track's columns, borrowed. A row's time is `time_us` (microseconds since the epoch),
// or `fallback_time_us` where `time_us` holds NO_TIME: a file's GPS time, else its system
// time, the time its points are ordered by.
struct Track {
    std::span<const std::int64_t> time_us;
    std::span<const std::int64_t> fallback_time_us;  // empty: none
    std::span<const double> lat;
    std::span<const double> lon;
    std::span<const double> speed_mps;  // empty: none; NaN rows have none

    std::size_t size() const { return lat.size(); }
    std::int64_t time(std::size_t row) const {
        const std::int64_t t = time_us[row];
        return t == NO_TIME && !fallback_time_us.empty() ? fallback_time_us[row] : t;
    }
};

// Every column as long as `lat`, every row timed, times never decreasing. Every function
// below checks this, and that its segment starts ascend from 0 within the rows.
Result<void> check_track(const Track& track);

// ---- Distance ------------------------------------------------------------------------

// Semi-major axis and flattening of WGS84.
inline constexpr double WGS84_A = 6378137.0;
inline constexpr double WGS84_F = 1.0 / 298.257223563;

// The geodesic distance in metres between two positions (degrees) on the WGS84
// ellipsoid: within 0.1 mm of the exact geodesic for steps up to 10 km (the chord
// through the ellipsoid, lengthened by the arc's curvature), the exact geodesic beyond.
// NaN when a coordinate is not finite.
double geodesic_distance(double lat_a, double lon_a, double lat_b, double lon_b);

// The exact geodesic distance (the reference the fast path is held to).
double exact_geodesic_distance(double lat_a, double lon_a, double lat_b, double lon_b);

// The distance from each row's predecessor: 0 for the first row of every segment, NaN
// for a step with a coordinate that is not finite. `out` has one entry per row.
Result<void> step_distances(const Track& track, std::span<const std::size_t> segment_starts,
                            std::span<double> out);

// The sum of the steps that are not NaN.
Result<double> length(const Track& track, std::span<const std::size_t> segment_starts);

// ---- Segments ------------------------------------------------------------------------

struct SegmentRules {
    // Starts stored with the file: the first row whose time is >= each of these starts one.
    std::span<const std::int64_t> start_times_us;
    // Rows the caller names as starts, in any order.
    std::span<const std::uint64_t> start_rows;
    // A step longer than this in time starts a new segment at its second row.
    std::optional<std::int64_t> max_gap_us;
    // A step whose implied speed is above this starts a new segment (a position jump).
    std::optional<double> max_speed_mps;
};

// The first row of every segment, ascending, beginning with 0 (empty for no rows).
Result<std::vector<std::size_t>> segment_starts(const Track& track, const SegmentRules& rules);

struct SegmentSummary {
    std::size_t first = 0;  // first row
    std::size_t end = 0;    // one past the last row
    std::int64_t start_us = 0;
    std::int64_t end_us = 0;
    double length_m = 0.0;
};

Result<std::vector<SegmentSummary>> summarize_segments(const Track& track,
                                                       std::span<const std::size_t> segment_starts);

// ---- Moving and stopped --------------------------------------------------------------

// Each step within a segment is moving when its speed is at least `min_speed_mps`: the
// mean of its two fixes' speeds where both have one, else its distance over its duration.
// A step of zero duration counts no time; a step with a NaN distance counts nothing.
struct MovingSummary {
    std::int64_t moving_time_us = 0;  // summed exactly, in microseconds
    double moving_distance_m = 0.0;
    std::int64_t stopped_time_us = 0;
    double stopped_distance_m = 0.0;
    double max_speed_mps = 0.0;  // the fastest moving step (0 with none)
    double moving_time_s() const { return static_cast<double>(moving_time_us) * 1e-6; }
    double stopped_time_s() const { return static_cast<double>(stopped_time_us) * 1e-6; }
    // moving_distance_m / moving_time_s, 0 with no moving time.
    double average_speed_mps() const {
        return moving_time_us > 0 ? moving_distance_m / moving_time_s() : 0.0;
    }
};

Result<MovingSummary> moving(const Track& track, std::span<const std::size_t> segment_starts,
                             double min_speed_mps);

// ---- Stay points -----------------------------------------------------------------------

// Stay-point detection: from an anchor row i, the rows i..j-1 following it in its segment
// whose distance from row i is at most `radius_m`. If their time span (row j-1's time minus
// row i's) is at least `min_duration_us`, they are a stop and the next anchor is row j;
// otherwise the next anchor is row i + 1.
struct Stop {
    std::size_t first = 0;  // first row
    std::size_t end = 0;    // one past the last row
    std::int64_t start_us = 0;
    std::int64_t end_us = 0;
    double lat = 0.0;  // the mean of the rows' positions (longitudes relative to the first row's)
    double lon = 0.0;
};

Result<std::vector<Stop>> stops(const Track& track, std::span<const std::size_t> segment_starts,
                                double radius_m, std::int64_t min_duration_us);

// ---- Simplification --------------------------------------------------------------------

enum class SimplifyMetric {
    // Distance to the kept line between two rows (Douglas-Peucker).
    Perpendicular,
    // Distance to where the line's position is at the row's time (synchronised Euclidean).
    TimeSynchronised,
};

// The rows Douglas-Peucker keeps with `tolerance_m`, ascending; the first and last row of
// every segment are always kept. Distances are measured in metres in an equirectangular
// plane centred on each line's first row (x = R cos(lat0) dlon, y = R dlat, R the WGS84
// mean radius), to the line's segment between its two rows. Iterative: no recursion.
Result<std::vector<std::size_t>> simplify(const Track& track, std::span<const std::size_t> segment_starts,
                                          double tolerance_m, SimplifyMetric metric);

// ---- Resampling --------------------------------------------------------------------------

struct Grid {
    std::int64_t every_us = 0;
    std::optional<std::int64_t> start_us;  // default: the first row's time
    std::optional<std::int64_t> end_us;    // default: the last row's time
    bool motion = true;                    // also speed and heading
};

struct Resampled {
    std::vector<std::int64_t> time_us;
    std::vector<double> lat;
    std::vector<double> lon;
    std::vector<double> speed_mps;  // empty without motion
    std::vector<double> heading_deg;
};

// The track at the grid's times start, start + every, ... <= end that lie within a step
// of a segment (a segment's rows included): positions interpolated as track assembly
// places items (latitude linear in time, longitude the short way round), speed
// interpolated between the fixes' speeds where both have one, else the step's distance
// over its duration, heading the step's initial bearing. Grid times in a gap between
// segments or outside the track give no row.
Result<Resampled> resample(const Track& track, std::span<const std::size_t> segment_starts, const Grid& grid);

struct ResampledValues {
    std::vector<std::int64_t> time_us;
    std::vector<double> values;  // row-major, `width` per row
};

// A channel's samples (`values` row-major, `width` per time) on the grid, linear in time;
// no grid time between two samples further apart than `max_gap_us` (when given).
Result<ResampledValues> resample_values(std::span<const std::int64_t> time_us, std::span<const double> values,
                                        std::size_t width, const Grid& grid,
                                        std::optional<std::int64_t> max_gap_us);

// ---- Outliers and smoothing --------------------------------------------------------------

// The speed filter: walking each segment from its first row, a row is an outlier when the
// speed from the last row kept is above `max_speed_mps`, or when the change from the last
// kept step's speed, over this step's duration, is above `max_accel_mps2` (when given).
// Rows that are outliers are not used as the reference for the rows after them. One byte
// per row in `out`: 1 for an outlier.
Result<void> outliers(const Track& track, std::span<const std::size_t> segment_starts, double max_speed_mps,
                      std::optional<double> max_accel_mps2, std::span<std::uint8_t> out);

// The median of each row's latitude and longitude over the `window` rows centred on it
// (odd, >= 1), the window shortened symmetrically at a segment's ends.
Result<void> smooth(const Track& track, std::span<const std::size_t> segment_starts, std::size_t window,
                    std::span<double> lat_out, std::span<double> lon_out);

// ---- Nearest and bounds --------------------------------------------------------------------

struct Nearest {
    std::size_t row = 0;
    double distance_m = 0.0;
};

// The row nearest to (lat, lon) by geodesic distance (the first of equals); nothing when
// no row has finite coordinates.
Result<std::optional<Nearest>> nearest(const Track& track, double lat, double lon);

struct Bounds {
    double lat_min = 0.0;
    double lat_max = 0.0;
    double lon_min = 0.0;
    double lon_max = 0.0;
    std::int64_t start_us = 0;  // the first row's time
    std::int64_t end_us = 0;    // the last row's time
};

// The extremes of the finite coordinates and the time span; nothing when no row has
// finite coordinates.
Result<std::optional<Bounds>> bounds(const Track& track);

}  // namespace navolith::analysis
