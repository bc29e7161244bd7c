// Douglas-Peucker simplification, by perpendicular or time-synchronised distance, with an
// explicit stack of ranges so that no track is too long for it.
//
// Nearly all the time goes into finding the row of a range farthest from the range's line.
// Where the perpendicular distance is measured on a plane without the longitudes' wrap,
// the rows' boxes (of 32 and of 256 rows) bound it, and most of a long range's rows are
// never measured. The rows that are go two at a time in vector registers (SSE2 on every
// x86-64), without branches: each lane keeps its own farthest row, and the lanes agree at
// the end on the greatest distance at the lowest row, exactly the row a one-row-at-a-time
// scan finds.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

#include "analysis/walk.hpp"
#include "navolith/analysis.hpp"
#include "result.hpp"

namespace navolith::analysis {
namespace {

// Where `condition` holds, a; elsewhere b: one instruction or a few, lane by lane.
template <class C, class T>
[[gnu::always_inline]] inline T pick(C condition, T a, T b) {
    return condition ? a : b;
}

// Two doubles: SSE2, which every x86-64 has, so the vector is passed in registers whatever
// is inlined or not.
using Pair = double __attribute__((vector_size(16)));

// std::clamp(f, 0.0, 1.0), a NaN kept, lane by lane, in the shapes of x86's max and min
// instructions (the first operand where it is greater, or less, else the second). GCC
// makes each one instruction once the bounds are registers rather than constants it
// could fold into a masking; elsewhere the same selections stay compares and blends.
template <class T>
[[gnu::always_inline]] inline T clamp_unit(T f) {
    T zero = T{} + 0.0;
    T one = T{} + 1.0;
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
    asm("" : "+x"(zero), "+x"(one));
#endif
    f = pick(f < zero, zero, f);
    return pick(one < f, one, f);
}

// The metres of the plane's unit: positions are measured on the equirectangular plane
// centred on a line's first row, in units of the radius times a degree.
constexpr double PLANE_UNIT_M = detail::MEAN_RADIUS_M * detail::DEG;

// A line between two rows in the plane centred on its first row, and what the distance of
// a row from it needs.
struct Line {
    double lat0 = 0.0;
    double lon0 = 0.0;
    double x_scale = 0.0;
    double bx = 0.0;  // the last row
    double by = 0.0;
    double inverse_length2 = 0.0;  // 0 for a line of no length
    double t0 = 0.0;
    double inverse_span = 0.0;  // 0 for a line of no duration

    // `x_scale` is cos(lat0) of the first row, made once for every range that starts there.
    Line(const Track& track, std::size_t first, std::size_t last, double first_x_scale, bool timed)
        : lat0(track.lat[first]), lon0(track.lon[first]), x_scale(first_x_scale) {
        bx = wrapped(track.lon[last] - lon0) * x_scale;
        by = track.lat[last] - lat0;
        const double length2 = bx * bx + by * by;
        inverse_length2 = length2 > 0 ? 1.0 / length2 : 0.0;
        if (timed) {
            t0 = static_cast<double>(track.time(first));
            const double span = static_cast<double>(track.time(last)) - t0;
            inverse_span = span > 0 ? 1.0 / span : 0.0;
        }
    }

    // A longitude difference the short way round: [-180, 180] for differences of
    // longitudes in [-180, 180]. Without branches, for one or two rows.
    template <class T>
    [[gnu::always_inline]] static T wrapped(T dlon) {
        dlon = pick(dlon > 180.0, dlon - 360.0, dlon);
        return pick(dlon < -180.0, dlon + 360.0, dlon);
    }

    // The squared distance from the line of positions (lat, lon), with f the fraction of
    // the line the distance is measured to: for the perpendicular distance, the nearest
    // point of the line's segment; for the synchronised distance, where the line is at the
    // row's time.
    template <SimplifyMetric Metric, bool Wrap, class T>
    [[gnu::always_inline]] T distance2(T lat, T lon, T time) const {
        T dlon = lon - lon0;
        if constexpr (Wrap) dlon = wrapped(dlon);
        const T px = dlon * x_scale;
        const T py = lat - lat0;
        T f;
        if constexpr (Metric == SimplifyMetric::Perpendicular) {
            (void)time;
            f = (px * bx + py * by) * inverse_length2;
            f = clamp_unit(f);
        } else {
            f = (time - t0) * inverse_span;
        }
        const T dx = px - f * bx;
        const T dy = py - f * by;
        return dx * dx + dy * dy;
    }
};

// Times as doubles, for the synchronised distance only.
template <SimplifyMetric Metric>
[[gnu::always_inline]] inline double time_at(const Track& track, std::size_t row) {
    if constexpr (Metric == SimplifyMetric::TimeSynchronised) return static_cast<double>(track.time(row));
    return 0.0;
}

// Rows a block of the scan measures before it compares with the farthest row so far.
constexpr std::size_t BLOCK = 32;

template <class Lanes>
[[gnu::always_inline]] inline Lanes load_lanes(const double* p) {
    Lanes v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// A row and its squared distance from a line; -1 where no row was measured.
struct Farthest {
    std::size_t row = 0;
    double distance2 = -1.0;
};

// Whether `candidate` is farther than `best`, or as far at a lower row: what keeps the
// result that of a scan of the rows in order whatever order they are measured in.
[[gnu::always_inline]] inline bool beats(const Farthest& candidate, const Farthest& best) {
    return candidate.distance2 > best.distance2 ||
           (candidate.distance2 == best.distance2 && candidate.row < best.row);
}

// The row of [lo, hi) farthest from `line`, with its squared distance; rows with a
// coordinate that is not finite are never the farthest (their distance is NaN, never
// greater). Ties go to the lowest row. Blocks of rows are measured `Lanes` at a time into
// a small array, their greatest distance kept in independent lanes; only a block that
// beats the farthest row so far (rarely) is searched for its row. The rows after the last
// block go a vector at a time, the last few one by one.
template <SimplifyMetric Metric, bool Wrap, class Lanes>
[[gnu::always_inline]] inline Farthest scan(const Line& line, const Track& track, std::size_t lo,
                                            std::size_t hi) {
    constexpr std::size_t WIDTH = sizeof(Lanes) / sizeof(double);
    constexpr std::size_t TOPS = BLOCK / WIDTH < 4 ? BLOCK / WIDTH : 4;
    const double* lat = track.lat.data();
    const double* lon = track.lon.data();
    const auto measure = [&](std::size_t row) {
        Lanes time{};
        if constexpr (Metric == SimplifyMetric::TimeSynchronised) {
            for (std::size_t i = 0; i < WIDTH; ++i) time[i] = time_at<Metric>(track, row + i);
        }
        return line.distance2<Metric, Wrap>(load_lanes<Lanes>(lat + row), load_lanes<Lanes>(lon + row), time);
    };
    Farthest best{hi, -1.0};
    // Rows k.. with these distances, whose greatest (never NaN) is `top`.
    const auto offer = [&](std::size_t k, const double* distances, double top) {
        if (top > best.distance2) {
            best.distance2 = top;
            std::size_t j = 0;
            while (distances[j] != top) ++j;
            best.row = k + j;
        }
    };
    std::size_t k = lo;
    for (; k + BLOCK <= hi; k += BLOCK) {
        double distances[BLOCK];
        Lanes top[TOPS];
        for (Lanes& t : top) t = Lanes{} - 1.0;
        for (std::size_t j = 0; j < BLOCK / WIDTH; ++j) {
            const Lanes d = measure(k + WIDTH * j);
            std::memcpy(distances + WIDTH * j, &d, sizeof d);
            top[j % TOPS] = pick(d > top[j % TOPS], d, top[j % TOPS]);
        }
        for (std::size_t t = 1; t < TOPS; ++t) top[0] = pick(top[t] > top[0], top[t], top[0]);
        double block_top = top[0][0];
        for (std::size_t i = 1; i < WIDTH; ++i) block_top = std::max(block_top, top[0][i]);
        offer(k, distances, block_top);
    }
    for (; k + WIDTH <= hi; k += WIDTH) {
        double distances[WIDTH];
        const Lanes d = measure(k);
        std::memcpy(distances, &d, sizeof d);
        double top = -1.0;
        for (const double x : distances) top = std::max(top, x);  // NaN never wins
        offer(k, distances, top);
    }
    for (; k < hi; ++k) {
        const double d2 = line.distance2<Metric, Wrap>(lat[k], lon[k], time_at<Metric>(track, k));
        if (d2 > best.distance2) best = {k, d2};
    }
    return best;
}

// The rows of a segment in blocks of BOX_ROWS from its first row, and in groups of
// GROUP_BOXES blocks, each with the box of its positions (of the rows that have them).
// A line's distance is convex in the position, so no row of a block is farther from the
// line than the farthest corner of its box: a long range's scan measures the corners
// first and then only the blocks that could hold a row farther than the farthest found.
constexpr std::size_t BOX_ROWS = 32;
constexpr std::size_t GROUP_BOXES = 8;

struct Box {
    double lat_min = HUGE_VAL;
    double lat_max = -HUGE_VAL;
    double lon_min = HUGE_VAL;
    double lon_max = -HUGE_VAL;

    void take(double lat, double lon) {  // NaN never enters a box
        lat_min = lat < lat_min ? lat : lat_min;
        lat_max = lat > lat_max ? lat : lat_max;
        lon_min = lon < lon_min ? lon : lon_min;
        lon_max = lon > lon_max ? lon : lon_max;
    }
};

struct Boxes {
    std::vector<Box> blocks;
    std::vector<Box> groups;
};

// The boxes of rows [first, end), the last block and group possibly short.
void fill_boxes(const Track& track, std::size_t first, std::size_t end, Boxes& boxes) {
    boxes.blocks.clear();
    boxes.groups.clear();
    for (std::size_t lo = first; lo < end; lo += BOX_ROWS) {
        if (boxes.blocks.size() % GROUP_BOXES == 0) boxes.groups.emplace_back();
        Box& block = boxes.blocks.emplace_back();
        for (std::size_t k = lo; k < std::min(end, lo + BOX_ROWS); ++k)
            block.take(track.lat[k], track.lon[k]);
        Box& group = boxes.groups.back();
        group.take(block.lat_min, block.lon_min);
        group.take(block.lat_max, block.lon_max);
    }
}

// The greatest squared distance from `line` that a row of `box` can have as measured,
// with room for the rounding of the measure at the corners and at the rows; -HUGE_VAL
// for an empty box.
double bound(const Line& line, const Box& box) {
    if (!(box.lat_min <= box.lat_max)) return -HUGE_VAL;
    double top = -1.0;
    double reach = 0.0;
    for (const double la : {box.lat_min, box.lat_max}) {
        for (const double lo : {box.lon_min, box.lon_max}) {
            const double d2 = line.distance2<SimplifyMetric::Perpendicular, false>(la, lo, 0.0);
            // An infinite corner, or a line with an infinite end: no bound.
            if (std::isnan(d2)) return HUGE_VAL;
            top = std::max(top, d2);
            const double px = (lo - line.lon0) * line.x_scale;
            const double py = la - line.lat0;
            reach = std::max(reach, px * px + py * py);
        }
    }
    // Each measure is within a few units of the last place of (|row| + |line|)^2 of
    // the exact distance: this room allows thousands.
    return top + 0x1p-40 * (top + reach + line.bx * line.bx + line.by * line.by);
}

// What every scan of one segment shares.
struct Segment {
    const Track& track;
    std::size_t first = 0;         // the first row of the first block
    const Boxes* boxes = nullptr;  // none where the ranges are scanned whole
    std::vector<double>& bounds;   // room for the bounds of a range's blocks
};

// The farthest row of a range from its line, found block by block.
template <SimplifyMetric Metric, bool Wrap>
class FarthestSearch {
  public:
    FarthestSearch(const Segment& segment, std::size_t first, std::size_t last, double x_scale)
        : segment_(segment),
          line_(segment.track, first, last, x_scale, Metric == SimplifyMetric::TimeSynchronised),
          best_{first, -1.0} {}

    const Farthest& best() const { return best_; }

    void rows(std::size_t lo, std::size_t hi) {
        const Farthest found = scan<Metric, Wrap, Pair>(line_, segment_.track, lo, hi);
        if (beats(found, best_)) best_ = found;
    }

    // Rows [lo, hi) by the boxes of groups (or of blocks), passing over those that
    // cannot hold a row farther than the farthest so far. With `widest_first`, the box
    // that reaches farthest is measured first, and the others against what it found.
    void boxed(std::size_t lo, std::size_t hi, bool groups, bool widest_first) {
        const std::size_t size = groups ? BOX_ROWS * GROUP_BOXES : BOX_ROWS;
        const std::span<const Box> boxes = groups ? segment_.boxes->groups : segment_.boxes->blocks;
        const std::size_t b0 = (lo - segment_.first + size - 1) / size;
        const std::size_t b1 = (hi - segment_.first) / size;
        const auto inner = [&](std::size_t from, std::size_t to) {
            if (groups) {
                boxed(from, to, false, false);
            } else {
                rows(from, to);
            }
        };
        if (b1 < b0 + FEWEST_BOXES) {
            if (groups) {
                boxed(lo, hi, false, widest_first);
            } else {
                rows(lo, hi);
            }
            return;
        }
        const auto start = [&](std::size_t b) { return segment_.first + b * size; };
        std::size_t widest = b1;
        std::vector<double>& bounds = segment_.bounds;
        if (widest_first) {
            bounds.resize(b1 - b0);
            widest = b0;
            for (std::size_t b = b0; b < b1; ++b) {
                bounds[b - b0] = bound(line_, boxes[b]);
                if (bounds[b - b0] > bounds[widest - b0]) widest = b;
            }
            inner(start(widest), start(widest + 1));
        }
        inner(lo, start(b0));
        inner(start(b1), hi);
        for (std::size_t b = b0; b < b1; ++b) {
            if (b == widest) continue;
            const double reach = widest_first ? bounds[b - b0] : bound(line_, boxes[b]);
            if (!(reach < best_.distance2)) inner(start(b), start(b + 1));
        }
    }

  private:
    // Fewer boxes than this in a range, and it goes by smaller boxes or row by row.
    static constexpr std::size_t FEWEST_BOXES = 2;

    const Segment& segment_;
    const Line line_;
    Farthest best_;
};

template <SimplifyMetric Metric, bool Wrap>
Farthest farthest(const Segment& segment, std::size_t first, std::size_t last, double x_scale) {
    FarthestSearch<Metric, Wrap> search(segment, first, last, x_scale);
    if (segment.boxes) {
        search.boxed(first + 1, last, true, true);
    } else {
        search.rows(first + 1, last);
    }
    return search.best();
}

using FarthestOf = Farthest (*)(const Segment&, std::size_t, std::size_t, double);

// Whether a difference of two of the rows' longitudes can reach past 180 degrees, so that
// it needs bringing the short way round; NaN longitudes are never wrapped either way.
bool needs_wrap(std::span<const double> lon) {
    // Two pairs of lanes, so that the two chains of comparisons overlap.
    Pair low[2] = {{180.0, 180.0}, {180.0, 180.0}};
    Pair high[2] = {{-180.0, -180.0}, {-180.0, -180.0}};
    std::size_t i = 0;
    for (; i + 4 <= lon.size(); i += 4) {
        for (std::size_t j = 0; j < 2; ++j) {
            const Pair x = load_lanes<Pair>(lon.data() + i + 2 * j);
            low[j] = pick(x < low[j], x, low[j]);
            high[j] = pick(high[j] < x, x, high[j]);
        }
    }
    double least = 180.0;
    double most = -180.0;
    for (std::size_t j = 0; j < 2; ++j) {
        for (std::size_t k = 0; k < 2; ++k) {
            least = std::min(least, low[j][k]);
            most = std::max(most, high[j][k]);
        }
    }
    for (; i < lon.size(); ++i) {
        least = lon[i] < least ? lon[i] : least;
        most = lon[i] > most ? lon[i] : most;
    }
    return most - least > 180.0;
}

template <SimplifyMetric Metric>
FarthestOf farthest_for(bool wrap) {
    return wrap ? &farthest<Metric, true> : &farthest<Metric, false>;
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
    // (first, last) still to split: at most one pending range per level of splitting, and
    // a range that splits leaves at most two.
    // Rows (first, last) still to split, with cos(lat) of the first.
    struct Range {
        std::size_t first = 0;
        std::size_t last = 0;
        double x_scale = 0.0;
    };
    const auto x_scale_of = [&](std::size_t row) { return std::cos(track.lat[row] * detail::DEG); };
    // At most one pending range per level of splitting, and a split leaves at most two.
    std::vector<Range> ranges;
    ranges.reserve(64);
    Boxes boxes;
    std::vector<double> bounds;
    detail::for_each_segment(track.size(), segment_starts, [&](std::size_t first, std::size_t end) {
        keep[first] = 1;
        keep[end - 1] = 1;
        if (end - first > 2) ranges.push_back({first, end - 1, x_scale_of(first)});
        const bool wrap = needs_wrap(track.lon.subspan(first, end - first));
        // Boxes bound the perpendicular distance only, and only on a plane without the
        // longitudes' wrap.
        const bool boxed = metric == SimplifyMetric::Perpendicular && !wrap;
        if (boxed) fill_boxes(track, first, end, boxes);
        const Segment segment{track, first, boxed ? &boxes : nullptr, bounds};
        const FarthestOf scan = metric == SimplifyMetric::Perpendicular
                                    ? farthest_for<SimplifyMetric::Perpendicular>(wrap)
                                    : farthest_for<SimplifyMetric::TimeSynchronised>(wrap);
        while (!ranges.empty()) {
            const Range range = ranges.back();
            ranges.pop_back();
            const auto [k, d2] = scan(segment, range.first, range.last, range.x_scale);
            if (d2 > tolerance2) {
                keep[k] = 1;
                if (k - range.first > 1) ranges.push_back({range.first, k, range.x_scale});
                if (range.last - k > 1) ranges.push_back({k, range.last, x_scale_of(k)});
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
