/*
 * Tests the analyses that run over a track: distances, segments, moving time, stops,
 * simplification, resampling, outliers, smoothing, nearest row and bounds. A test typically fills
 * a Columns, borrows it as a Track and passes it on with a list of segment starts, the row numbers
 * at which a new segment begins. Expected values are worked out by hand or come from a second,
 * simpler calculation such as GeographicLib's geodesic or a recursive Douglas-Peucker. Random
 * tracks use fixed seeds, so a failure can be repeated.
 */
#include "navolith/analysis.hpp"

#include <gtest/gtest.h>

#include <GeographicLib/Geodesic.hpp>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "navolith/track.hpp"

namespace navolith::analysis {
namespace {

// Track times are whole microseconds; this is one second of them.
constexpr std::int64_t SECOND = 1'000'000;

// Owned columns of a small track, and the borrowed Track over them.
struct Columns {
    std::vector<std::int64_t> time;
    std::vector<double> lat;
    std::vector<double> lon;
    std::vector<double> speed;
    // The Track only borrows these vectors, so it must be taken again after add(), which may move
    // them. The second time column is left empty.
    Track track() const { return Track{time, {}, lat, lon, speed}; }
    // A row without a speed gets NaN, which the analyses take as "not measured". Seconds may be
    // fractional; what is left below a microsecond is cut off.
    void add(double seconds, double la, double lo, double v = NAN) {
        time.push_back(static_cast<std::int64_t>(seconds * SECOND));
        lat.push_back(la);
        lon.push_back(lo);
        speed.push_back(v);
    }
};

// Metres along the WGS84 ellipsoid, solved by GeographicLib independently of the code under test.
double reference_geodesic(double lat1, double lon1, double lat2, double lon2) {
    double s = 0;
    GeographicLib::Geodesic::WGS84().Inverse(lat1, lon1, lat2, lon2, s);
    return s;
}

// Only the worst error is kept, so 200,000 steps end in one assertion, with a bound of 0.1 mm.
TEST(Distance, WithinAMillimetreOfTheGeodesicOnEveryStepUpToTenKilometres) {
    std::mt19937_64 random(42);
    std::uniform_real_distribution<double> lat(-89.9, 89.9), lon(-180, 180), azimuth(0, 360), unit(0, 1);
    double worst = 0;
    for (int k = 0; k < 200'000; ++k) {
        const double la = lat(random), lo = lon(random);
        // Lengths spread over every scale from a millimetre to 12 km.
        const double metres = std::pow(10.0, -3.0 + 7.08 * unit(random));
        double la2 = 0, lo2 = 0;
        GeographicLib::Geodesic::WGS84().Direct(la, lo, azimuth(random), metres, la2, lo2);
        // The reference is measured again between the rounded end points instead of using
        // `metres`, so the rounding in Direct does not count as an error of geodesic_distance.
        worst = std::max(
            worst, std::abs(geodesic_distance(la, lo, la2, lo2) - reference_geodesic(la, lo, la2, lo2)));
    }
    EXPECT_LT(worst, 1e-4);
    // One degree along the equator is the ellipsoid's equatorial radius times pi / 180: 6378137 m
    // * 0.0174532925 = 111319.49 m.
    EXPECT_NEAR(geodesic_distance(0, 0, 0, 1), 111319.49079327357, 1e-6);  // exact beyond 10 km
    EXPECT_TRUE(std::isnan(geodesic_distance(NAN, 0, 0, 0)));
}

// steps[i] is the distance from row i - 1 to row i. Row 2 opens a segment, so its step is 0
// although it lies 0.001 degrees from row 1. Row 4 has no latitude, so its step is NaN, yet
// length() leaves it out and still gives the two real steps.
TEST(Distance, StepsAcrossASegmentStartCountNothing) {
    Columns c;
    c.add(0, 0, 0);
    c.add(1, 0, 0.001);
    c.add(2, 0, 0.002);
    c.add(3, 0, 0.003);
    c.add(4, NAN, 0.004);
    const std::vector<std::size_t> starts = {0, 2};
    std::vector<double> steps(5);
    ASSERT_TRUE(step_distances(c.track(), starts, steps));
    const double one = reference_geodesic(0, 0, 0, 0.001);
    EXPECT_EQ(steps[0], 0);
    EXPECT_NEAR(steps[1], one, 1e-6);
    EXPECT_EQ(steps[2], 0);
    EXPECT_NEAR(steps[3], one, 1e-6);
    EXPECT_TRUE(std::isnan(steps[4]));
    EXPECT_NEAR(*length(c.track(), starts), 2 * one, 1e-6);
}

// One pair of rows is broken in a different way for each message, so the order of the edits
// matters.
TEST(Track, RefusesBadColumnsWithTheirMessages) {
    Columns c;
    c.add(5, 0, 0);
    c.add(4, 0, 0);
    std::vector<double> steps(2);
    const std::vector<std::size_t> starts = {0};
    EXPECT_EQ(step_distances(c.track(), starts, steps).error().message(),
              "row 1 is earlier than row 0: rows must be in time order");
    c.time[1] = NO_TIME;
    EXPECT_EQ(check_track(c.track()).error().message(), "row 1 has no time");
    // Row 1 still has no time at this point, so the message about the column lengths also shows
    // that lengths are checked before times.
    c.lon.pop_back();
    EXPECT_EQ(check_track(c.track()).error().message(), "column lon has 1 rows where lat has 2");
    // Both faults are repaired here, so that the next two errors can come only from the arguments.
    c.lon.push_back(0);
    c.time[1] = 6 * SECOND;
    const std::vector<std::size_t> bad = {0, 2};
    EXPECT_EQ(length(c.track(), bad).error().message(), "segment start 2 is not a row of the 2 rows");
    EXPECT_EQ(stops(c.track(), starts, -1, 0).error().message(), "radius_m must be finite and positive");
}

// The times in use are 10, 20 and 30. Row 1 keeps its first time although the second says 99, and
// check_track passes because it judges the chosen times; the second column alone, 10, 99, 30,
// would be out of order.
TEST(Track, FallsBackToTheSecondTimeWhereTheFirstIsAbsent) {
    const std::vector<std::int64_t> gps = {NO_TIME, 20, NO_TIME};
    const std::vector<std::int64_t> sys = {10, 99, 30};
    const std::vector<double> zero = {0, 0, 0};
    const Track track{gps, sys, zero, zero, {}};
    EXPECT_EQ(track.time(0), 10);
    EXPECT_EQ(track.time(1), 20);
    EXPECT_TRUE(check_track(track));
}

TEST(Segments, StoredStartsCallerStartsGapsAndJumps) {
    Columns c;
    for (int i = 0; i < 10; ++i) c.add(i, 0, i * 1e-4);  // ~11 m/s
    c.time[6] += 100 * SECOND;                           // a gap before row 6
    // The later rows move by the same amount, so row 6 is the only one after a gap: 5 s to 106 s.
    for (std::size_t i = 7; i < 10; ++i) c.time[i] += 100 * SECOND;
    c.lon[8] = 1.0;  // a jump into row 8 and out of it
    const std::vector<std::int64_t> stored = {2 * SECOND + 1};
    const std::vector<std::uint64_t> given = {4};
    SegmentRules rules{stored, given, 10 * SECOND, 100.0};
    // Each start has its own cause: 0 is the first row, 3 the first row at or after the stored
    // 2.000001 s, 4 the caller's, 6 follows the 101 s gap, and 8 and 9 lie either side of steps of
    // about 111 km in one second, far over 100 m/s.
    EXPECT_EQ(*segment_starts(c.track(), rules), (std::vector<std::size_t>{0, 3, 4, 6, 8, 9}));
    EXPECT_EQ(*segment_starts(c.track(), SegmentRules{}), (std::vector<std::size_t>{0}));
    // With 10 rows the last valid start is 9, so 10 is the smallest refused value.
    const std::vector<std::uint64_t> past = {10};
    EXPECT_EQ(segment_starts(c.track(), SegmentRules{{}, past, {}, {}}).error().message(),
              "segment start 10 is not a row of the 10 rows");
}

TEST(Moving, SplitsStepsBySpeedFromFixesElsePositions) {
    Columns c;
    // Degrees of longitude that make 10 m on the equator, about 0.00009.
    const double lon_per_10m = 10.0 / reference_geodesic(0, 0, 0, 1);
    c.add(0, 0, 0);
    c.add(1, 0, lon_per_10m);           // 10 m/s from positions
    c.add(3, 0, lon_per_10m);           // standing: 2 s stopped
    c.add(4, 0, lon_per_10m, 0.1);      // with a speed below the threshold, but the step is
    c.add(5, 0, 2 * lon_per_10m, 0.1);  // 10 m in 1 s: the fixes' speeds decide (stopped)
    const std::vector<std::size_t> starts = {0};
    // Steps of at least 1 m/s count as moving. Only the first step does, with 10 m in 1 s, so the
    // maximum and the average speed are both 10.
    const MovingSummary m = *moving(c.track(), starts, 1.0);
    EXPECT_EQ(m.moving_time_us, SECOND);
    EXPECT_NEAR(m.moving_distance_m, 10, 1e-6);
    // The stopped time is 2 s + 1 s + 1 s. The last step still adds its 10 m to the stopped
    // distance, because the speeds of its two fixes, both 0.1, outweigh what the positions say.
    EXPECT_EQ(m.stopped_time_us, 4 * SECOND);
    EXPECT_NEAR(m.stopped_distance_m, 10, 1e-6);
    EXPECT_NEAR(m.max_speed_mps, 10, 1e-6);
    EXPECT_NEAR(m.average_speed_mps(), 10, 1e-6);
}

TEST(Stops, FindsStayPointsByTheDocumentedRule) {
    Columns c;
    // About 110,574 m make one degree of latitude near the equator, so offsets below can be
    // written in metres.
    const double lat_per_m = 1.0 / 110574.0;
    // Moving 20 m a second, then 6 rows within 10 m over 50 s, then moving on.
    for (int i = 0; i < 5; ++i) c.add(i, i * 20 * lat_per_m, 0);
    const double here = 4 * 20 * lat_per_m;
    // Rows 5 to 9 come every 10 s, from 14 s to 54 s, and swing between 0 and 3 m from row 4, well
    // within the 10 m radius.
    for (int i = 1; i <= 5; ++i) c.add(4 + i * 10, here + (i % 2) * 3 * lat_per_m, 0);
    for (int i = 1; i <= 3; ++i) c.add(54 + i, here + i * 20 * lat_per_m, 0);
    const std::vector<std::size_t> starts = {0};
    const auto found = *stops(c.track(), starts, 10.0, 30 * SECOND);
    // `end` is one past the last row, so the stay covers rows 4 to 9 and lasts from 4 s to 54 s.
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].first, 4u);
    EXPECT_EQ(found[0].end, 10u);
    EXPECT_EQ(found[0].start_us, 4 * SECOND);
    EXPECT_EQ(found[0].end_us, 54 * SECOND);
    // The position is the mean of the six rows. Three of them lie 3 m north, which gives 9 / 6 =
    // 1.5 m.
    EXPECT_NEAR(found[0].lat, here + 9 * lat_per_m / 6, 1e-12);
    // The stay lasts 50 s, so asking for 51 s finds nothing.
    EXPECT_TRUE(stops(c.track(), starts, 10.0, 51 * SECOND)->empty());
    // A segment start inside the stay cuts it short of the duration.
    const std::vector<std::size_t> cut = {0, 7};
    // The cut leaves rows 4 to 6 (4 s to 24 s) and rows 7 to 9 (34 s to 54 s), 20 s each and both
    // short of 30 s.
    EXPECT_TRUE(stops(c.track(), cut, 10.0, 30 * SECOND)->empty());
}

// The distance in the documented plane from row k to the line between rows a and b.
double plane_distance(const Columns& c, std::size_t a, std::size_t b, std::size_t k) {
    // Metres per degree on a sphere of the mean earth radius. Longitudes are shortened by the
    // cosine of row a's latitude, so swapping a and b can change the result slightly.
    const double r = 6371008.771415059 * 0.017453292519943295;
    const double sx = r * std::cos(c.lat[a] * 0.017453292519943295);
    const double bx = (c.lon[b] - c.lon[a]) * sx, by = (c.lat[b] - c.lat[a]) * r;
    const double px = (c.lon[k] - c.lon[a]) * sx, py = (c.lat[k] - c.lat[a]) * r;
    // The clamp measures to the stretch between a and b, not to the endless line: a row beyond b
    // is measured to b itself. The two rows must differ in position, or this divides by zero.
    const double f = std::clamp((px * bx + py * by) / (bx * bx + by * by), 0.0, 1.0);
    return std::hypot(px - f * bx, py - f * by);
}

TEST(Simplify, KeepsSegmentEndsAndEveryDroppedRowWithinTheTolerance) {
    Columns c;
    std::mt19937_64 random(3);
    std::normal_distribution<double> step(0, 1e-4);
    double la = 45, lo = 7;
    for (int i = 0; i < 20'000; ++i) c.add(i, la += step(random), lo += step(random) + 5e-5);
    // Two segments, rows 0 to 6999 and 7000 to 19999; the four end rows must survive whatever the
    // tolerance.
    const std::vector<std::size_t> starts = {0, 7'000};
    const auto kept = *simplify(c.track(), starts, 25.0, SimplifyMetric::Perpendicular);
    ASSERT_GT(kept.size(), 10u);
    EXPECT_LT(kept.size(), 10'000u);
    for (std::size_t row : {0u, 6'999u, 7'000u, 19'999u})
        EXPECT_TRUE(std::binary_search(kept.begin(), kept.end(), row));
    for (std::size_t m = 0; m + 1 < kept.size(); ++m) {
        // The pair ending at row 7000 crosses from one segment into the next, where no simplified
        // line is drawn.
        if (kept[m + 1] == 7'000) continue;
        for (std::size_t k = kept[m] + 1; k < kept[m + 1]; ++k) {
            // The 1e-9 m allows for rounding between this formula and the one under test.
            ASSERT_LE(plane_distance(c, kept[m], kept[m + 1], k), 25.0 + 1e-9) << k;
        }
    }
    const auto synchronised = *simplify(c.track(), starts, 25.0, SimplifyMetric::TimeSynchronised);
    EXPECT_GE(synchronised.size(), kept.size());  // the time-aware distance is never shorter
}

// Douglas-Peucker of the documented rule, one row at a time and recursive: the reference
// the vectorised scan must agree with row for row.
void reference_douglas_peucker(const Columns& c, std::size_t a, std::size_t b, double tolerance_m,
                               std::vector<std::size_t>& kept) {
    // Distances here stay in degrees, squared, and the tolerance is converted by this factor
    // instead.
    const double unit = 6371008.771415059 * 0.017453292519943295;
    // Brings a longitude difference back to within 180 degrees, so a step from 179.9 to -179.9
    // counts as 0.2 and not -359.8.
    const auto wrap = [](double d) { return d > 180 ? d - 360 : d < -180 ? d + 360 : d; };
    const double sx = std::cos(c.lat[a] * 0.017453292519943295);
    const double bx = wrap(c.lon[b] - c.lon[a]) * sx, by = c.lat[b] - c.lat[a];
    const double length2 = bx * bx + by * by;
    std::size_t best = a;
    double best_d2 = -1;
    for (std::size_t k = a + 1; k < b; ++k) {
        const double px = wrap(c.lon[k] - c.lon[a]) * sx, py = c.lat[k] - c.lat[a];
        // When a and b share a position the factor is 0, so f is 0 and the distance is taken to
        // that single point.
        const double f = std::clamp((px * bx + py * by) * (length2 > 0 ? 1 / length2 : 0.0), 0.0, 1.0);
        const double d2 = (px - f * bx) * (px - f * bx) + (py - f * by) * (py - f * by);
        // The strict comparison makes the first of several equally far rows win, which the tested
        // scan has to match. A NaN distance never compares greater, so such a row is never chosen,
        // and with no rows in between best_d2 stays -1 and ends the recursion.
        if (d2 > best_d2) best_d2 = d2, best = k;
    }
    if (best_d2 > (tolerance_m / unit) * (tolerance_m / unit)) {
        // Left part, split row, right part: this order leaves `kept` ascending. Rows a and b are
        // not added, so the caller supplies both ends.
        reference_douglas_peucker(c, a, best, tolerance_m, kept);
        kept.push_back(best);
        reference_douglas_peucker(c, best, b, tolerance_m, kept);
    }
}

TEST(Simplify, KeepsTheRowsOfAOneRowAtATimeScan) {
    // A random walk (rows not a multiple of the scan's blocks), one across the antimeridian,
    // one with rows that are not finite, one that goes back and forth over the same
    // positions so that distances tie, and a long drive with stops (ranges the scan takes
    // box by box) with rows of an infinite latitude and a stretch without positions, and
    // one whose ends share a latitude, with an infinite latitude beside its farthest row
    // (the corners of their box measure NaN, and bound nothing).
    std::mt19937_64 random(5);
    std::normal_distribution<double> step(0, 2e-4);
    std::vector<Columns> tracks(6);
    double la = 10, lo = 20;
    for (int i = 0; i < 5'003; ++i) tracks[0].add(i, la += step(random), lo += step(random) + 1e-4);
    la = -40, lo = 179.5;
    for (int i = 0; i < 3'001; ++i) {
        lo += step(random) + 4e-4;
        // `lo` itself runs on past 180 and only the stored value is wrapped: 180.2 is stored as
        // -179.8.
        tracks[1].add(i, la += step(random), lo > 180 ? lo - 360 : lo);
    }
    tracks[2] = tracks[0];
    for (std::size_t k = 7; k < 5'000; k += 97) tracks[2].lat[k] = NAN;
    // The latitude climbs from 0 to 20 steps and back every 40 rows, so the same positions recur
    // exactly.
    for (int i = 0; i < 2'000; ++i) tracks[3].add(i, (i % 40 < 20 ? i % 20 : 20 - i % 20) * 1e-4, 0);
    std::normal_distribution<double> noise(0, 1e-5);
    std::normal_distribution<double> turn(0, 0.05);
    double heading = 0;
    la = 48, lo = 11;
    for (int i = 0; i < 12'011; ++i) {
        // Each cycle of 800 rows drives for 600 and stands for 200, where only the position noise
        // remains.
        if (i % 800 < 600) {
            heading += turn(random);
            la += 1e-4 * std::cos(heading);
            lo += 1.5e-4 * std::sin(heading);
        }
        tracks[4].add(i, la + noise(random), lo + noise(random));
    }
    for (const std::size_t k : {1'234u, 5'000u, 5'001u, 9'999u}) tracks[4].lat[k] = INFINITY;
    for (std::size_t k = 7'000; k < 7'300; ++k) tracks[4].lon[k] = NAN;
    for (int i = 0; i < 600; ++i) {
        const bool level = i == 0 || i == 599 || (i >= 288 && i < 320);  // the latter a block
        tracks[5].add(i, level ? 0.0 : (i % 2 ? 1e-3 : -1e-3), i * 1e-4);
    }
    tracks[5].lat[300] = INFINITY;
    // Ten times the zigzag's offset, this makes row 301 the farthest row with a finite distance.
    // It sits inside the otherwise level rows 288 to 319, so a scan that skipped them as a block
    // would lose it.
    tracks[5].lat[301] = 1e-2;
    for (const Columns& c : tracks) {
        for (const double tolerance : {0.5, 5.0, 40.0}) {
            std::vector<std::size_t> expected = {0};
            reference_douglas_peucker(c, 0, c.lat.size() - 1, tolerance, expected);
            expected.push_back(c.lat.size() - 1);
            const std::vector<std::size_t> starts = {0};
            EXPECT_EQ(*simplify(c.track(), starts, tolerance, SimplifyMetric::Perpendicular), expected)
                << tolerance;
        }
    }
}

// Checks that a track this long goes through and keeps both ends; it compares no other rows. The
// columns are filled directly and the speeds are left empty.
TEST(Simplify, TenMillionRows) {
    Columns c;
    const std::size_t n = 10'000'000;
    c.time.resize(n);
    c.lat.resize(n);
    c.lon.resize(n);
    std::mt19937_64 random(11);
    std::normal_distribution<double> step(0, 3e-5);
    double la = 0, lo = 0;
    for (std::size_t i = 0; i < n; ++i) {
        c.time[i] = static_cast<std::int64_t>(i);
        c.lat[i] = la += step(random);
        c.lon[i] = lo += step(random) + 1e-5;
    }
    const std::vector<std::size_t> starts = {0};
    const auto kept = simplify(c.track(), starts, 1.0, SimplifyMetric::Perpendicular);
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->front(), 0u);
    EXPECT_EQ(kept->back(), n - 1);
}

TEST(Simplify, TheDeepestSplittingNeedsNoRecursion) {
    // A spiral closing in on its last row, a quarter turn a row: the row after each kept
    // row is always the farthest from the line to the end, so every split takes off one
    // row and the splitting is as deep as the track is long.
    Columns c;
    const std::size_t n = 20'000;
    for (std::size_t i = 0; i < n; ++i) {
        // The radius starts at 1000 m and shrinks by 0.01 % a row, to about 135 m just before the
        // centre. The rows therefore stay far outside the 1 mm tolerance, and each one must be
        // kept.
        const double r = i + 1 == n ? 0.0 : 1000.0 * std::pow(0.9999, static_cast<double>(i)) / 111'000.0;
        const double angle = static_cast<double>(i % 4) * 1.5707963267948966;
        c.add(static_cast<double>(i), r * std::sin(angle), r * std::cos(angle));
    }
    const std::vector<std::size_t> starts = {0};
    const auto kept = simplify(c.track(), starts, 1e-3, SimplifyMetric::Perpendicular);
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->size(), n);
}

TEST(Resample, AStraightConstantSpeedTrackIsExactAndGapsStayGaps) {
    Columns c;
    for (int i = 0; i <= 10; ++i) c.add(i * 10, 0, i * 1e-3, 11.0);
    const std::vector<std::size_t> one = {0};
    // Rows are 10 s apart over 100 s, so a one-second grid with both ends included has 101 times.
    // The track runs due east along the equator, hence the heading of 90.
    const Resampled r = *resample(c.track(), one, Grid{SECOND, {}, {}, true});
    ASSERT_EQ(r.time_us.size(), 101u);
    for (std::size_t k = 0; k < r.time_us.size(); ++k) {
        EXPECT_EQ(r.time_us[k], static_cast<std::int64_t>(k) * SECOND);
        EXPECT_NEAR(r.lon[k], static_cast<double>(k) * 1e-4, 1e-12);  // the rounding of the longitude wrap
        EXPECT_EQ(r.lat[k], 0);
        EXPECT_EQ(r.speed_mps[k], 11.0);
        EXPECT_NEAR(r.heading_deg[k], 90, 1e-9);
    }
    const std::vector<std::size_t> two = {0, 5};  // no grid time between rows 4 and 5
    const Resampled gap = *resample(c.track(), two, Grid{SECOND, 5 * SECOND / 2, {}, true});
    ASSERT_EQ(gap.time_us.size(), 38u + 50u);  // 2.5 .. 39.5 s, then 50.5 .. 99.5 s
    EXPECT_EQ(gap.time_us[37], 39 * SECOND + SECOND / 2);
    EXPECT_EQ(gap.time_us[38], 50 * SECOND + SECOND / 2);
    EXPECT_EQ(resample(c.track(), one, Grid{0, {}, {}, true}).error().message(), "every must be positive");
    // Grids at the ends of the time range step no further than the track.
    constexpr std::int64_t most = std::numeric_limits<std::int64_t>::max();
    // From 0, the next grid time would lie at the very end of the 64-bit range, beyond the track,
    // so only the first remains.
    EXPECT_EQ(resample(c.track(), one, Grid{most, {}, {}, false})->time_us, (std::vector<std::int64_t>{0}));
    const auto far =
        *resample(c.track(), one, Grid{30 * SECOND, std::numeric_limits<std::int64_t>::min(), most, false});
    // The grid counts from the lowest 64-bit time in steps of 30 s. The lowest time is 24,775,808
    // us past a multiple of the step below zero, so the first grid time on the track is 30,000,000
    // - 24,775,808 = 5,224,192.
    EXPECT_EQ(far.time_us, (std::vector<std::int64_t>{5'224'192, 35'224'192, 65'224'192, 95'224'192}));
}

TEST(Resample, PositionsAreTrackAssemblysToTheBit) {
    Columns c;
    std::mt19937_64 random(5);
    std::uniform_real_distribution<double> lat(-80, 80), lon(-180, 180), step(-0.01, 0.01);
    for (int i = 0; i < 2000; ++i) {
        const double la = lat(random);
        const double lo = i % 50 == 0 ? 179.995 : lon(random);  // some steps across the antimeridian
        c.add(2.0 * i, la, lo);
        c.add(2.0 * i + 1, la + step(random),
              lo + step(random) > 180 ? lo + step(random) - 360 : lo + step(random));
    }
    const std::vector<std::size_t> one = {0};
    const Resampled r = *resample(c.track(), one, Grid{SECOND / 3, {}, {}, false});
    EXPECT_TRUE(r.speed_mps.empty());
    for (std::size_t k = 0; k < r.time_us.size(); ++k) {
        // Rows are exactly one second apart from 0, so the whole seconds of a grid time give the
        // row before it and the remainder gives the fraction towards the next.
        const auto i = static_cast<std::size_t>(r.time_us[k] / SECOND);
        const double f = static_cast<double>(r.time_us[k] % SECOND) / SECOND;
        // On the last row there is no next one, so the row is paired with itself.
        const Position expected = interpolate_position(
            {c.lat[i], c.lon[i]},
            {c.lat[i + 1 < c.lat.size() ? i + 1 : i], c.lon[i + 1 < c.lat.size() ? i + 1 : i]}, f);
        // Exact equality is intended: resample has to give the very same bits as
        // interpolate_position.
        ASSERT_EQ(r.lat[k], expected.lat) << k;
        ASSERT_EQ(r.lon[k], expected.lon) << k;
    }
}

TEST(Resample, ChannelValuesLinearInTimeWithoutCrossingGaps) {
    const std::vector<std::int64_t> t = {0, 10 * SECOND, 100 * SECOND, 110 * SECOND};
    const std::vector<double> v = {0, 10, 1, 11, 5, 5, 6, 7};  // two components
    // The samples at 10 s and 100 s are 90 s apart, more than the 20 s allowed, so nothing is made
    // between them. The values lie sample by sample: at 5 s, halfway from {0, 10} to {1, 11}, they
    // are 0.5 and 10.5.
    const auto r = *resample_values(t, v, 2, Grid{5 * SECOND, {}, {}, false}, 20 * SECOND);
    EXPECT_EQ(r.time_us, (std::vector<std::int64_t>{0, 5 * SECOND, 10 * SECOND, 100 * SECOND, 105 * SECOND,
                                                    110 * SECOND}));
    EXPECT_EQ(r.values, (std::vector<double>{0, 10, 0.5, 10.5, 1, 11, 5, 5, 5.5, 6, 6, 7}));
}

TEST(Outliers, FlagsJumpsAndKeepsTheReferenceOnGoodRows) {
    Columns c;
    const double lat_per_10m = 10.0 / 110574.0;
    for (int i = 0; i < 8; ++i) c.add(i, i * lat_per_10m, 0);
    c.lat[3] += 0.01;  // ~1.1 km off for one row
    c.lat[4] += 0.01;  // and the next
    std::vector<std::uint8_t> mask(8);
    const std::vector<std::size_t> starts = {0};
    ASSERT_TRUE(outliers(c.track(), starts, 50.0, {}, mask));
    // Row 4 is only 10 m from row 3, yet it is flagged, because speed is measured from the last
    // good row, row 2. Row 5 passes for the same reason: 30 m in 3 s is 10 m/s.
    EXPECT_EQ(mask, (std::vector<std::uint8_t>{0, 0, 0, 1, 1, 0, 0, 0}));
    // At 35 m/s row 6 stays under the speed limit of 50, so only the acceleration limit of 20 can
    // flag it.
    c.lat[6] += 25 * lat_per_10m / 10;  // 35 m/s after 10 m/s: 25 m/s^2
    ASSERT_TRUE(outliers(c.track(), starts, 50.0, 20.0, mask));
    EXPECT_EQ(mask[6], 1);
}

TEST(Smooth, MedianOverAWindowShortenedAtSegmentEnds) {
    Columns c;
    const std::vector<double> lat = {1, 9, 2, 3, 100, 4, 5};
    for (std::size_t i = 0; i < lat.size(); ++i)
        c.add(static_cast<double>(i), lat[i], 179.9 + 0.1 * static_cast<double>(i % 2));
    std::vector<double> la(7), lo(7);
    const std::vector<std::size_t> starts = {0};
    ASSERT_TRUE(smooth(c.track(), starts, 3, la, lo));
    // Row 1 takes the median of 1, 9, 2, and the spike of 100 disappears. The end rows keep their
    // own value, since a centred window there shrinks to one row.
    EXPECT_EQ(la, (std::vector<double>{1, 2, 3, 3, 4, 5, 5}));
    EXPECT_NEAR(lo[1], 179.9, 1e-9);  // across the antimeridian: -180 is 0.1 east of 179.9
    EXPECT_EQ(smooth(c.track(), starts, 2, la, lo).error().message(), "window must be odd and positive");
}

TEST(NearestAndBounds, AgainstTheGeodesic) {
    Columns c;
    c.add(0, 10, 10);
    c.add(1, 10.5, 10.5);
    c.add(2, NAN, 0);
    c.add(3, 11, 11);
    // Two results are unwrapped: the call may fail, and a successful call may still have no row to
    // give.
    const auto near = **nearest(c.track(), 10.6, 10.6);
    EXPECT_EQ(near.row, 1u);
    EXPECT_NEAR(near.distance_m, reference_geodesic(10.6, 10.6, 10.5, 10.5), 1e-6);
    const auto box = **bounds(c.track());
    EXPECT_EQ(box.lat_min, 10);
    EXPECT_EQ(box.lat_max, 11);
    // Row 2 has a longitude of 0 but no latitude, so it counts as having no position and does not
    // pull the western edge to 0.
    EXPECT_EQ(box.lon_min, 10);
    EXPECT_EQ(box.lon_max, 11);
    EXPECT_EQ(box.end_us, 3 * SECOND);
    // A track without rows is a success holding no box. The temporary Columns lives until the
    // statement ends, so the borrowed Track stays valid during the call.
    EXPECT_FALSE(*bounds(Columns{}.track()));
}

}  // namespace
}  // namespace navolith::analysis
