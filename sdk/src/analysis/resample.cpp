// A track, or a channel's samples, on a regular time grid. Each segment is walked once with
// the grid times that fall within it; the times between segments stay a gap.
#include <cmath>

#include "analysis/walk.hpp"
#include "navolith/analysis.hpp"
#include "navolith/track.hpp"
#include "result.hpp"

namespace navolith::analysis {
namespace {

struct GridRange {
    std::int64_t start = 0;
    std::int64_t end = 0;
    std::int64_t every = 0;
    // The first grid time at or after t.
    std::int64_t first_at_or_after(std::int64_t t) const {
        if (t <= start) return start;
        const std::int64_t steps = (t - start + every - 1) / every;
        return start + steps * every;
    }
};

Result<GridRange> grid_range(const Grid& grid, std::int64_t first_time, std::int64_t last_time) {
    if (grid.every_us <= 0) return std::unexpected(detail::bad_parameter("every", "positive"));
    return GridRange{grid.start_us.value_or(first_time), grid.end_us.value_or(last_time), grid.every_us};
}

// The speed of step (a, b): the mean of its fixes' speeds where both have one, else its
// distance over its duration.
double step_speed(const Track& track, std::size_t a, std::size_t b, double fraction) {
    if (!track.speed_mps.empty() && !std::isnan(track.speed_mps[a]) && !std::isnan(track.speed_mps[b])) {
        return track.speed_mps[a] + (track.speed_mps[b] - track.speed_mps[a]) * fraction;
    }
    const double dt = detail::seconds(track.time(b) - track.time(a));
    return dt > 0 ? geodesic_distance(track.lat[a], track.lon[a], track.lat[b], track.lon[b]) / dt : NAN;
}

}  // namespace

namespace {

// interpolate_position, with the two wraps of the longitude skipped where they change
// nothing: the same arithmetic, so the same bits, at a fraction of the cost.
Position interpolate(Position a, Position b, double f) {
    const double d = b.lon - a.lon;
    if (d >= -180.0 && d < 180.0) {
        const double delta = (d + 180.0) - 180.0;  // shortest_lon_delta's value for d in range
        const double x = delta * f + a.lon + 180.0;
        if (x >= 0.0 && x < 360.0) return {a.lat + (b.lat - a.lat) * f, x - 180.0};
    }
    return interpolate_position(a, b, f);
}

// How many grid times fall within the segments: the rows to make room for.
std::size_t grid_rows(const Track& track, std::span<const std::size_t> starts, const GridRange& range) {
    std::size_t rows = 0;
    detail::for_each_segment(track.size(), starts, [&](std::size_t first, std::size_t end) {
        const std::int64_t from = range.first_at_or_after(track.time(first));
        const std::int64_t to = std::min(track.time(end - 1), range.end);
        if (from <= to) rows += static_cast<std::size_t>((to - from) / range.every) + 1;
    });
    return rows;
}

}  // namespace

Result<Resampled> resample(const Track& track, std::span<const std::size_t> segment_starts,
                           const Grid& grid) {
    NAVOLITH_TRY(detail::check_inputs(track, segment_starts));
    Resampled out;
    if (track.size() == 0) {
        if (grid.every_us <= 0) return std::unexpected(detail::bad_parameter("every", "positive"));
        return out;
    }
    auto range = grid_range(grid, track.time(0), track.time(track.size() - 1));
    NAVOLITH_TRY(range);
    const std::size_t rows = grid_rows(track, segment_starts, *range);
    out.time_us.reserve(rows);
    out.lat.reserve(rows);
    out.lon.reserve(rows);
    if (grid.motion) {
        out.speed_mps.reserve(rows);
        out.heading_deg.reserve(rows);
    }
    detail::for_each_segment(track.size(), segment_starts, [&](std::size_t first, std::size_t end) {
        const std::int64_t last_time = std::min(track.time(end - 1), range->end);
        std::size_t i = first;  // the first row whose time is >= t
        for (std::int64_t t = range->first_at_or_after(track.time(first)); t <= last_time;
             t += range->every) {
            while (track.time(i) < t) ++i;
            // The step the grid time lies in; a lone row is a step of itself.
            const std::size_t a = i > first && track.time(i) != t ? i - 1 : i;
            const std::size_t b = a + 1 < end ? a + 1 : a;
            const std::int64_t span = track.time(b) - track.time(a);
            const double fraction =
                span > 0 ? static_cast<double>(t - track.time(a)) / static_cast<double>(span) : 0.0;
            const Position p =
                interpolate({track.lat[a], track.lon[a]}, {track.lat[b], track.lon[b]}, fraction);
            out.time_us.push_back(t);
            out.lat.push_back(p.lat);
            out.lon.push_back(p.lon);
            if (!grid.motion) continue;
            // At the last row of a segment, the step into it.
            const std::size_t from = a == b && a > first ? a - 1 : a;
            out.speed_mps.push_back(from == b ? NAN : step_speed(track, from, b, a == from ? fraction : 1.0));
            out.heading_deg.push_back(from == b ? NAN
                                                : initial_bearing({track.lat[from], track.lon[from]},
                                                                  {track.lat[b], track.lon[b]}));
        }
    });
    return out;
}

Result<ResampledValues> resample_values(std::span<const std::int64_t> time_us, std::span<const double> values,
                                        std::size_t width, const Grid& grid,
                                        std::optional<std::int64_t> max_gap_us) {
    if (width == 0) return std::unexpected(detail::bad_parameter("width", "positive"));
    if (values.size() != time_us.size() * width) {
        return std::unexpected(
            AnalysisError{analysis_error::ColumnLength{"values", values.size() / width, time_us.size()}});
    }
    for (std::size_t i = 1; i < time_us.size(); ++i) {
        if (time_us[i] < time_us[i - 1])
            return std::unexpected(AnalysisError{analysis_error::TimeGoesBack{i}});
    }
    ResampledValues out;
    if (time_us.empty()) {
        if (grid.every_us <= 0) return std::unexpected(detail::bad_parameter("every", "positive"));
        return out;
    }
    auto range = grid_range(grid, time_us.front(), time_us.back());
    NAVOLITH_TRY(range);
    const std::int64_t last_time = std::min(time_us.back(), range->end);
    std::size_t i = 0;
    for (std::int64_t t = range->first_at_or_after(time_us.front()); t <= last_time; t += range->every) {
        while (time_us[i] < t) ++i;
        const std::size_t a = i > 0 && time_us[i] != t ? i - 1 : i;
        const std::int64_t span = time_us[i] - time_us[a];
        if (max_gap_us && span > *max_gap_us) continue;
        const double fraction =
            span > 0 ? static_cast<double>(t - time_us[a]) / static_cast<double>(span) : 0.0;
        out.time_us.push_back(t);
        for (std::size_t c = 0; c < width; ++c) {
            const double va = values[a * width + c];
            const double vb = values[i * width + c];
            out.values.push_back(va + (vb - va) * fraction);
        }
    }
    return out;
}

}  // namespace navolith::analysis
