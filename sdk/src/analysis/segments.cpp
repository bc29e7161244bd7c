// The checks every analysis function makes, and a track's segments: the stored starts,
// the caller's, and the splits on time gaps and position jumps.
#include <algorithm>
#include <cmath>

#include "analysis/walk.hpp"
#include "navolith/analysis.hpp"
#include "result.hpp"

namespace navolith::analysis {

namespace {

// Every row timed and no time going back, in one pass without branches: every analysis
// call checks this, so only a track that fails is walked again to name its first bad row.
template <bool Fallback>
bool times_in_order(const Track& track) {
    // With an empty fallback column this pointer must not be read; only the Fallback instantiation
    // indexes it.
    const std::int64_t* time = track.time_us.data();
    const std::int64_t* fallback = track.fallback_time_us.data();
    const auto at = [&](std::size_t i) {
        if constexpr (Fallback) return time[i] == NO_TIME ? fallback[i] : time[i];
        return time[i];
    };
    bool bad = false;
    // Starting from the first row's own time means row 0 can never count as going back.
    std::int64_t previous = track.size() > 0 ? at(0) : 0;
    for (std::size_t i = 0; i < track.size(); ++i) {
        const std::int64_t t = at(i);
        // Bitwise | evaluates both comparisons on every row, where || would branch. Equal
        // neighbouring times pass.
        bad |= (t == NO_TIME) | (t < previous);
        previous = t;
    }
    return !bad;
}

// Picks the loop once per track rather than testing for a fallback on each row. A fallback column
// that isn't empty has to be full length by now, which check_track settles first.
bool times_in_order(const Track& track) {
    return track.fallback_time_us.empty() ? times_in_order<false>(track) : times_in_order<true>(track);
}

}  // namespace

Result<void> check_track(const Track& track) {
    const std::size_t n = track.size();
    const auto check_length = [n](const char* name, std::size_t rows, bool optional) -> Result<void> {
        // An optional column may be absent, but one that is partly filled is refused like any
        // other wrong length.
        if (rows == n || (optional && rows == 0)) return {};
        return std::unexpected(AnalysisError{analysis_error::ColumnLength{name, rows, n}});
    };
    NAVOLITH_TRY(check_length("time", track.time_us.size(), false));
    NAVOLITH_TRY(check_length("fallback time", track.fallback_time_us.size(), true));
    NAVOLITH_TRY(check_length("lon", track.lon.size(), false));
    NAVOLITH_TRY(check_length("speed_mps", track.speed_mps.size(), true));
    if (times_in_order(track)) return {};
    // Reached only when the fast pass failed. Times 10, 20, 15 report TimeGoesBack at row 2. The
    // missing time is tested first, so the row before has already been found to have one.
    for (std::size_t i = 0; i < n; ++i) {
        const std::int64_t t = track.time(i);
        if (t == NO_TIME) return std::unexpected(AnalysisError{analysis_error::MissingTime{i}});
        if (i > 0 && t < track.time(i - 1)) {
            return std::unexpected(AnalysisError{analysis_error::TimeGoesBack{i}});
        }
    }
    return {};
}

namespace detail {

// Starts must begin at row 0, rise strictly and stay below the row count: 0, 5, 5 fails at the
// second 5. For a track without rows only an empty list passes.
Result<void> check_inputs(const Track& track, std::span<const std::size_t> segment_starts) {
    NAVOLITH_TRY(check_track(track));
    const std::size_t n = track.size();
    for (std::size_t k = 0; k < segment_starts.size(); ++k) {
        const std::size_t row = segment_starts[k];
        const bool in_order = k == 0 ? row == 0 : row > segment_starts[k - 1];
        if (row >= n || !in_order) {
            return std::unexpected(AnalysisError{analysis_error::SegmentStart{row, n}});
        }
    }
    if (n > 0 && segment_starts.empty()) {
        return std::unexpected(bad_parameter("segment_starts", "non-empty for a track with rows"));
    }
    return {};
}

}  // namespace detail

// Collects candidate starts from every rule in any order, then sorts them and drops repeats, so
// the result meets what check_inputs asks. An empty track returns no starts before the stored rows
// are looked at.
Result<std::vector<std::size_t>> segment_starts(const Track& track, const SegmentRules& rules) {
    NAVOLITH_TRY(check_track(track));
    const std::size_t n = track.size();
    if (rules.max_gap_us && *rules.max_gap_us < 0) {
        return std::unexpected(detail::bad_parameter("max_gap", "zero or positive"));
    }
    // Written as a negated comparison so that NaN is refused along with zero and negative limits.
    if (rules.max_speed_mps && !(*rules.max_speed_mps > 0)) {
        return std::unexpected(detail::bad_parameter("max_speed_mps", "positive"));
    }
    std::vector<std::size_t> starts;
    if (n == 0) return starts;
    starts.push_back(0);
    // The first row at or after each stored start time (rows are in time order).
    for (const std::int64_t t : rules.start_times_us) {
        // Rows before lo are earlier than t and rows from hi on are not. For times 10, 20, 20, 30
        // and t = 20 this ends at row 1, the first of the equals.
        std::size_t lo = 0;
        std::size_t hi = n;
        while (lo < hi) {
            const std::size_t mid = lo + (hi - lo) / 2;
            if (track.time(mid) < t) {
                lo = mid + 1;
            } else {
                hi = mid;
            }
        }
        // A start time later than the last row is dropped, whereas a stored row out of range is an
        // error.
        if (lo < n) starts.push_back(lo);
    }
    for (const std::uint64_t row : rules.start_rows) {
        if (row >= n) return std::unexpected(AnalysisError{analysis_error::SegmentStart{row, n}});
        starts.push_back(static_cast<std::size_t>(row));
    }
    if (rules.max_gap_us || rules.max_speed_mps) {
        const auto split_at = [&](std::size_t i, double metres) {
            const std::int64_t dt = track.time(i) - track.time(i - 1);
            // A gap of exactly the limit does not split.
            bool split = rules.max_gap_us && dt > *rules.max_gap_us;
            // A jump in no time at all is infinitely fast.
            if (rules.max_speed_mps) {
                // 300 m in 10 s is 30 m/s, which splits at a limit of 25 but not of 30. NaN metres
                // compare false, so such a step can split only on its gap.
                split = split || (dt > 0 ? metres / detail::seconds(dt) > *rules.max_speed_mps : metres > 0);
            }
            if (split) starts.push_back(i);
        };
        if (rules.max_speed_mps) {
            detail::for_each_step(track, 0, n, split_at);
        } else {
            // Without a speed limit split_at never reads the distance, so none is computed.
            for (std::size_t i = 1; i < n; ++i) split_at(i, 0.0);
        }
    }
    std::sort(starts.begin(), starts.end());
    // unique removes only adjacent repeats, hence the sort before it: 0, 5, 3, 5 becomes 0, 3, 5.
    starts.erase(std::unique(starts.begin(), starts.end()), starts.end());
    return starts;
}

// Steps are summed within each segment's own rows, so the jump between two segments adds to
// neither length. The end row is one past the last, while the end time is the last row's.
Result<std::vector<SegmentSummary>> summarize_segments(const Track& track,
                                                       std::span<const std::size_t> segment_starts) {
    NAVOLITH_TRY(detail::check_inputs(track, segment_starts));
    std::vector<SegmentSummary> summaries;
    summaries.reserve(segment_starts.size());
    detail::for_each_segment(track.size(), segment_starts, [&](std::size_t first, std::size_t end) {
        SegmentSummary summary{first, end, track.time(first), track.time(end - 1), 0.0};
        detail::for_each_step(track, first, end, [&](std::size_t, double metres) {
            // One NaN step would turn the whole sum into NaN, so the length covers only the steps
            // that could be measured.
            if (!std::isnan(metres)) summary.length_m += metres;
        });
        summaries.push_back(summary);
    });
    return summaries;
}

}  // namespace navolith::analysis
