// Moving and stopped time, stay points, the speed filter and the median smoothing.
#include <algorithm>
#include <cmath>
#include <limits>

#include "analysis/walk.hpp"
#include "navolith/analysis.hpp"
#include "navolith/track.hpp"
#include "result.hpp"

namespace navolith::analysis {

using detail::bad_parameter;
using detail::EarthPoint;

// Splits a track into moving and stopped time, finds stays, flags rows reached too fast and
// smooths positions with a running median. Each public function checks its arguments before it
// writes any result, then works on one segment at a time, so no step, stay or window crosses a
// segment start. They share no state between calls; the filter and the smoothing write into the
// caller's spans, which need one element per row.
Result<MovingSummary> moving(const Track& track, std::span<const std::size_t> segment_starts,
                             double min_speed_mps) {
    NAVOLITH_TRY(detail::check_inputs(track, segment_starts));
    // Negated so that NaN is refused as well.
    if (!(min_speed_mps >= 0)) return std::unexpected(bad_parameter("min_speed_mps", "zero or positive"));
    MovingSummary summary;
    const bool has_speeds = !track.speed_mps.empty();
    detail::for_each_segment(track.size(), segment_starts, [&](std::size_t first, std::size_t end) {
        detail::for_each_step(track, first, end, [&](std::size_t i, double metres) {
            const std::int64_t dt_us = track.time(i) - track.time(i - 1);
            // A step without a distance or without elapsed time goes into neither tally, so moving
            // and stopped time together can be less than the track's span. This also keeps zero
            // out of the division below.
            if (std::isnan(metres) || dt_us <= 0) return;
            double speed = metres / detail::seconds(dt_us);
            if (has_speeds && !std::isnan(track.speed_mps[i - 1]) && !std::isnan(track.speed_mps[i])) {
                // Recorded speeds replace the derived one only when both ends have them: 4 and 6
                // give 5 m/s, even if the positions say 3. The distance added below still comes
                // from the positions.
                speed = (track.speed_mps[i - 1] + track.speed_mps[i]) / 2;
            }
            if (speed >= min_speed_mps) {
                summary.moving_time_us += dt_us;
                summary.moving_distance_m += metres;
                summary.max_speed_mps = std::max(summary.max_speed_mps, speed);
            } else {
                summary.stopped_time_us += dt_us;
                summary.stopped_distance_m += metres;
            }
        });
    });
    return summary;
}

namespace {

// The mean position of rows [first, end): longitudes as offsets from the first row's, the
// short way round, so a stop on the antimeridian stays there.
Position mean_position(const Track& track, std::size_t first, std::size_t end) {
    double lat_sum = 0.0;
    double lon_offset_sum = 0.0;
    for (std::size_t i = first; i < end; ++i) {
        lat_sum += track.lat[i];
        // For longitudes 179 and -179 the offsets are 0 and 2, so the mean lands at 180; averaging
        // the raw values would give 0.
        lon_offset_sum += shortest_lon_delta(track.lon[first], track.lon[i]);
    }
    const double count = static_cast<double>(end - first);
    return {lat_sum / count, detail::normalized_lon(track.lon[first] + lon_offset_sum / count)};
}

}  // namespace

Result<std::vector<Stop>> stops(const Track& track, std::span<const std::size_t> segment_starts,
                                double radius_m, std::int64_t min_duration_us) {
    NAVOLITH_TRY(detail::check_inputs(track, segment_starts));
    if (!(radius_m > 0) || !std::isfinite(radius_m)) {
        return std::unexpected(bad_parameter("radius_m", "finite and positive"));
    }
    if (min_duration_us < 0) return std::unexpected(bad_parameter("min_duration", "zero or positive"));
    std::vector<Stop> found;
    // Each row's Earth point, made once: an anchor compares itself with the rows after it,
    // and those rows are compared again by the next anchors.
    const bool short_radius = radius_m <= detail::SHORT_CHORD_M;
    // The radius is an arc, so it is converted once to the matching chord and pairs can be
    // compared without a distance for each. With a longer radius this limit is not used.
    const double chord_limit = detail::chord_of_arc(std::min(radius_m, detail::SHORT_CHORD_M));
    const double chord_limit2 = chord_limit * chord_limit;
    std::vector<EarthPoint> points;
    std::size_t longest = 0;
    detail::for_each_segment(track.size(), segment_starts, [&](std::size_t first, std::size_t end) {
        longest = std::max(longest, end - first);
    });
    // Reserved for the longest segment, so the buffer is not reallocated as segments reuse it.
    points.reserve(longest);
    detail::for_each_segment(track.size(), segment_starts, [&](std::size_t first, std::size_t end) {
        points.clear();
        for (std::size_t i = first; i < end; ++i)
            points.push_back(detail::earth_point(track.lat[i], track.lon[i]));
        // Rows are numbered over the whole track but `points` holds one segment, hence the shift
        // by `first`.
        const auto point = [&](std::size_t row) -> const EarthPoint& { return points[row - first]; };
        // Within reach: a chord short enough, compared squared, for the usual radius.
        const auto within = [&](std::size_t i, std::size_t j) {
            if (short_radius) return detail::chord_squared(point(i), point(j)) <= chord_limit2;
            return detail::step_length(track, i, j, point(i), point(j)) <= radius_m;
        };
        std::size_t i = first;
        // Reach is measured from the anchor `i`, not from the previous row: with a radius of 50 m
        // and rows at 0, 30 and 60 m along a line, the run ends before the third row although it
        // is only 30 m from the second.
        while (i < end) {
            std::size_t j = i + 1;
            while (j < end && within(i, j)) ++j;
            const std::int64_t start = track.time(i);
            const std::int64_t stop_end = track.time(j - 1);
            // A single row is never a stop, even with a minimum duration of zero.
            if (j - i > 1 && stop_end - start >= min_duration_us) {
                const Position centre = mean_position(track, i, j);
                found.push_back(Stop{i, j, start, stop_end, centre.lat, centre.lon});
                // The next anchor is the first row after the stop, so stops never share rows. When
                // no stop is found the anchor moves on by just one row, because a stay may begin
                // inside the failed run.
                i = j;
            } else {
                ++i;
            }
        }
    });
    return found;
}

Result<void> outliers(const Track& track, std::span<const std::size_t> segment_starts, double max_speed_mps,
                      std::optional<double> max_accel_mps2, std::span<std::uint8_t> out) {
    NAVOLITH_TRY(detail::check_inputs(track, segment_starts));
    if (!(max_speed_mps > 0)) return std::unexpected(bad_parameter("max_speed_mps", "positive"));
    if (max_accel_mps2 && !(*max_accel_mps2 > 0)) {
        return std::unexpected(bad_parameter("max_accel_mps2", "positive"));
    }
    if (out.size() != track.size()) {
        return std::unexpected(AnalysisError{analysis_error::ColumnLength{"out", out.size(), track.size()}});
    }
    detail::for_each_segment(track.size(), segment_starts, [&](std::size_t first, std::size_t end) {
        // Each row is compared with the last kept row, which is not always its neighbour. The
        // first row of a segment is kept untested.
        std::size_t reference = first;
        EarthPoint reference_point = detail::earth_point(track.lat[first], track.lon[first]);
        double reference_speed = NAN;  // the speed of the last kept step
        out[first] = 0;
        for (std::size_t i = first + 1; i < end; ++i) {
            const EarthPoint here = detail::earth_point(track.lat[i], track.lon[i]);
            const double metres = detail::step_length(track, reference, i, reference_point, here);
            const double dt = detail::seconds(track.time(i) - track.time(reference));
            // Without elapsed time there is nothing to divide by: a move counts as infinitely
            // fast, and no move as speed 0.
            const double speed = dt > 0 ? metres / dt : (metres > 0 ? INFINITY : 0.0);
            bool outlier = !(speed <= max_speed_mps);  // a NaN distance is an outlier too
            if (!outlier && max_accel_mps2 && !std::isnan(reference_speed) && dt > 0) {
                // Going from 10 to 30 m/s over 4 s is 5 m/s². The test waits until a step has been
                // kept, as before that there is no speed to compare with.
                outlier = std::abs(speed - reference_speed) / dt > *max_accel_mps2;
            }
            out[i] = outlier ? 1 : 0;
            if (!outlier) {
                // Only a kept row moves the reference. After a single stray fix, the next row is
                // measured from the row before the stray one, so the way back is not flagged as a
                // second jump.
                reference = i;
                reference_point = here;
                reference_speed = speed;
            }
        }
    });
    return {};
}

namespace {

// The median of the finite values in `values` (reordered); NaN when there are none.
double median_of(std::span<double> values) {
    // NaN has no place in the ordering that nth_element relies on, so non-finite values are moved
    // behind the range first.
    auto finite_end = std::partition(values.begin(), values.end(), [](double v) { return std::isfinite(v); });
    const auto count = static_cast<std::size_t>(finite_end - values.begin());
    if (count == 0) return NAN;
    auto middle = values.begin() + static_cast<std::ptrdiff_t>(count / 2);
    std::nth_element(values.begin(), middle, finite_end);
    if (count % 2 == 1) return *middle;
    const double upper = *middle;
    // For an even count `middle` is the upper of the two central values, and the lower is the
    // largest before it: 4, 1, 3, 2 gives 3 and 2, so 2.5.
    const double lower = *std::max_element(values.begin(), middle);
    return lower + (upper - lower) / 2;
}

}  // namespace

Result<void> smooth(const Track& track, std::span<const std::size_t> segment_starts, std::size_t window,
                    std::span<double> lat_out, std::span<double> lon_out) {
    NAVOLITH_TRY(detail::check_inputs(track, segment_starts));
    if (window == 0 || window % 2 == 0) return std::unexpected(bad_parameter("window", "odd and positive"));
    if (lat_out.size() != track.size() || lon_out.size() != track.size()) {
        return std::unexpected(AnalysisError{
            analysis_error::ColumnLength{"out", std::min(lat_out.size(), lon_out.size()), track.size()}});
    }
    // Holds any window used below, since 2 * reach + 1 exceeds neither `window` nor the segment's
    // length.
    std::vector<double> buffer(std::min(window, track.size()));
    const std::size_t half = window / 2;
    detail::for_each_segment(track.size(), segment_starts, [&](std::size_t first, std::size_t end) {
        for (std::size_t i = first; i < end; ++i) {
            // Near a segment's ends the window shrinks on both sides alike, so it stays centred.
            // With a window of 5, the second row uses 3 rows and the first only itself.
            const std::size_t reach = std::min({half, i - first, end - 1 - i});
            const std::span<double> values(buffer.data(), 2 * reach + 1);
            for (std::size_t k = 0; k < values.size(); ++k) values[k] = track.lat[i - reach + k];
            lat_out[i] = median_of(values);
            // Longitudes as offsets from this row's, so a window across the antimeridian works.
            for (std::size_t k = 0; k < values.size(); ++k) {
                values[k] = shortest_lon_delta(track.lon[i], track.lon[i - reach + k]);
            }
            const double offset = median_of(values);
            lon_out[i] = detail::normalized_lon(track.lon[i] + offset);
        }
    });
    return {};
}

}  // namespace navolith::analysis
