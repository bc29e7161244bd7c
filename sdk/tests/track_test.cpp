/*
 * Checks how a time is turned into a position on a recorded track, and the spherical geometry
 * beside it. A lookup yields one of four alternatives: inside the track, before its first point,
 * after its last, or no fix at all. resolve_location then reduces that to an optional position,
 * clamping to an end of the track and logging a warning when asked to be lenient. The later tests
 * cover the longitude, bearing and distance functions on their own, with longitudes kept in [-180,
 * 180).
 */
#include "navolith/track.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "support/log_capture.hpp"

namespace navolith {
namespace {

using testing::LogCapture;

// The date is fixed, so the tests differ in time of day alone. The unchecked dereference needs a
// valid hour, minute and second.
Timestamp at(unsigned h, unsigned m, unsigned s, std::uint32_t nanos = 0) {
    return *from_civil(CivilTime{2024, 3, 1, h, m, s, nanos});
}

TrackPoint point(Timestamp t, double lat, double lon) {
    return {t, {lat, lon}};
}

// The other three alternatives give nullopt, so comparing the result with a Position also fails
// when the lookup chose the wrong alternative.
std::optional<Position> inside(const TrackLocation& location) {
    if (const auto* in = std::get_if<track_location::Inside>(&location)) return in->position;
    return std::nullopt;
}

TEST(LocateOnTrack, InterpolatesHitsPointsAndReportsTheEnds) {
    const std::vector<TrackPoint> track = {point(at(10, 0, 0), 0, 0), point(at(10, 0, 10), 10, 20)};
    // Five of the ten seconds have passed, a fraction of 0.5: latitude 0 + 0.5 * 10 = 5, longitude
    // 0 + 0.5 * 20 = 10.
    EXPECT_EQ(inside(locate_on_track(track, at(10, 0, 5))), (Position{5, 10}));
    EXPECT_EQ(inside(locate_on_track(track, at(10, 0, 10))), (Position{10, 20}));
    EXPECT_EQ(inside(locate_on_track(track, at(10, 0, 0))), (Position{0, 0}));

    const auto before = locate_on_track(track, at(9, 59, 59));
    ASSERT_TRUE(std::holds_alternative<track_location::BeforeFirst>(before));
    EXPECT_EQ(std::get<track_location::BeforeFirst>(before).first, (Position{0, 0}));
    // A time equal to the last point is still inside, yet one nanosecond later is past the end, so
    // the ends are compared at full precision and not in microseconds.
    const auto after = locate_on_track(track, at(10, 0, 10, 1));
    ASSERT_TRUE(std::holds_alternative<track_location::AfterLast>(after));
    EXPECT_EQ(std::get<track_location::AfterLast>(after).last, (Position{10, 20}));

    EXPECT_TRUE(std::holds_alternative<track_location::NoFix>(locate_on_track({}, at(10, 0, 0))));
}

TEST(LocateOnTrack, LongitudeCrossesTheAntimeridianTheShortWay) {
    // The short way from 170 to -170 is +20 degrees over four seconds, 5 degrees a second: 175,
    // then 180 written as -180, then 185 written as -175. Plain interpolation would run back
    // through 0.
    const std::vector<TrackPoint> track = {point(at(10, 0, 0), 5, 170), point(at(10, 0, 4), 5, -170)};
    EXPECT_EQ(inside(locate_on_track(track, at(10, 0, 1))), (Position{5, 175}));
    EXPECT_EQ(inside(locate_on_track(track, at(10, 0, 2))), (Position{5, -180}));
    EXPECT_EQ(inside(locate_on_track(track, at(10, 0, 3))), (Position{5, -175}));
}

TEST(LocateOnTrack, PointsWithinOneMicrosecondGiveTheEarlierPosition) {
    // Both times fall in the same microsecond, so their span in microseconds is zero and gives no
    // fraction to interpolate by. 300 ns lies halfway, but the answer is the earlier point and not
    // 1.5.
    const std::vector<TrackPoint> track = {point(at(10, 0, 0, 100), 1, 1), point(at(10, 0, 0, 500), 2, 2)};
    EXPECT_EQ(inside(locate_on_track(track, at(10, 0, 0, 300))), (Position{1, 1}));
}

TEST(LocateOnTrack, PointsSharingATime) {
    // Two points share 10:00:10. An exact hit gives the first of them, and the stretch before it
    // ends there: 0.5 at 10:00:05. The stretch after it starts from the second: halfway from 2 to
    // 4 is 3 at 10:00:15.
    const std::vector<TrackPoint> track = {point(at(10, 0, 0), 0, 0), point(at(10, 0, 10), 1, 1),
                                           point(at(10, 0, 10), 2, 2), point(at(10, 0, 20), 4, 4)};
    EXPECT_EQ(inside(locate_on_track(track, at(10, 0, 10))), (Position{1, 1}));
    EXPECT_EQ(inside(locate_on_track(track, at(10, 0, 15))), (Position{3, 3}));
    EXPECT_EQ(inside(locate_on_track(track, at(10, 0, 5))), (Position{0.5, 0.5}));
}

TEST(LocateOnTrack, SpanBeyondInt64DoesNotOverflow) {
    const auto first = *from_unix_micros(MIN_MICROS);
    const auto last = *from_unix_micros(MAX_MICROS);
    // The two times lie about 1.65e19 microseconds apart, while an int64 ends near 9.2e18, so
    // subtracting the counts as int64 would overflow.
    const std::vector<TrackPoint> track = {point(first, 0, 0), point(last, 10, 0)};
    const auto middle = *from_unix_micros(MIN_MICROS / 2 + MAX_MICROS / 2);
    const auto position = inside(locate_on_track(track, middle));
    ASSERT_TRUE(position);
    EXPECT_NEAR(position->lat, 5.0, 1e-9);
}

TEST(ResolveLocation, ClampsOnlyWhenLenientAndBuildsTheSubjectOnlyForARecord) {
    const Position first{1, 2};
    const Position last{3, 4};
    int subjects_built = 0;
    // Counts its calls, which shows that the text is built once for each warning logged and not
    // for results that log nothing.
    const auto subject = [&] {
        ++subjects_built;
        return std::string("Annotation at 2024-03-01 12:30:05 UTC");
    };
    {
        LogCapture capture;
        EXPECT_EQ(resolve_location(track_location::Inside{first}, false, subject), first);
        EXPECT_EQ(resolve_location(track_location::BeforeFirst{first}, false, subject), std::nullopt);
        EXPECT_EQ(resolve_location(track_location::AfterLast{last}, false, subject), std::nullopt);
        // With no fix there is no position to clamp to, so lenient and strict both give nothing,
        // and neither logs.
        EXPECT_EQ(resolve_location(track_location::NoFix{}, false, subject), std::nullopt);
        EXPECT_EQ(resolve_location(track_location::NoFix{}, true, subject), std::nullopt);
        EXPECT_TRUE(capture.records().empty());
        EXPECT_EQ(subjects_built, 0);

        EXPECT_EQ(resolve_location(track_location::BeforeFirst{first}, true, subject), first);
        EXPECT_EQ(resolve_location(track_location::AfterLast{last}, true, subject), last);
        const std::vector<testing::CapturedRecord> expected = {
            {"navolith_sdk.builder", LogLevel::Warning,
             "Annotation at 2024-03-01 12:30:05 UTC is before the first nav fix: clamped to the first "
             "position"},
            {"navolith_sdk.builder", LogLevel::Warning,
             "Annotation at 2024-03-01 12:30:05 UTC is after the last nav fix: clamped to the last position"},
        };
        EXPECT_EQ(capture.records(), expected);
        EXPECT_EQ(subjects_built, 2);
    }
    // Warnings switched off: still clamped, but the subject is never built.
    LogCapture errors_only(LogLevel::Error);
    EXPECT_EQ(resolve_location(track_location::BeforeFirst{first}, true, subject), first);
    EXPECT_EQ(subjects_built, 2);
    EXPECT_TRUE(errors_only.records().empty());
}

TEST(ShortestLonDelta, TakesTheShortWayRound) {
    struct Case {
        double a, b, delta;
    };
    // Deltas lie in [-180, 180), so an exact half turn is -180 whichever way it is asked for.
    // Inputs may lie outside that range: 359 to 1 is -358, which wraps to 2.
    for (const Case& c : {Case{0, 10, 10}, Case{10, 0, -10}, Case{170, -170, 20}, Case{-170, 170, -20},
                          Case{0, 180, -180}, Case{0, -180, -180}, Case{-90, 90, -180}, Case{359, 1, 2}}) {
        EXPECT_EQ(shortest_lon_delta(c.a, c.b), c.delta) << c.a << " -> " << c.b;
    }
}

TEST(InterpolatePosition, EndsInRangeAndPropagatesNaN) {
    EXPECT_EQ(interpolate_position({0, 170}, {0, -170}, 0.5), (Position{0, -180}));
    // The wrap applies even at fraction 0, so an endpoint given as 180 comes back as -180.
    EXPECT_EQ(interpolate_position({0, 180}, {0, 180}, 0.0), (Position{0, -180}));
    EXPECT_EQ(interpolate_position({-10, 0}, {10, 40}, 0.25), (Position{-5, 10}));
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Each coordinate has its NaN at a different end, so neither the start nor the end may hide
    // it, nor may the wrap of the longitude.
    const Position p = interpolate_position({nan, 0}, {0, nan}, 0.5);
    EXPECT_TRUE(std::isnan(p.lat));
    EXPECT_TRUE(std::isnan(p.lon));
}

TEST(InitialBearing, CardinalDirections) {
    EXPECT_DOUBLE_EQ(initial_bearing({0, 0}, {0, 1}), 90.0);
    EXPECT_DOUBLE_EQ(initial_bearing({0, 0}, {1, 0}), 0.0);
    // Bearings run clockwise from north in [0, 360), so west is 270 and not -90.
    EXPECT_DOUBLE_EQ(initial_bearing({0, 1}, {0, 0}), 270.0);
    EXPECT_DOUBLE_EQ(initial_bearing({1, 0}, {0, 0}), 180.0);
    // Equal points have no direction between them; the result is 0, not NaN.
    EXPECT_EQ(initial_bearing({45, 45}, {45, 45}), 0.0);
    // Across the antimeridian eastwards.
    EXPECT_DOUBLE_EQ(initial_bearing({0, 179}, {0, -179}), 90.0);
}

TEST(DestinationPoint, OneMetreEastAlongTheEquator) {
    const Position p = destination_point({0, 0}, 90, 1);
    // The cosine of 90 degrees is about 6e-17 in doubles and not zero, so the latitude may come
    // out tiny instead of exactly 0.
    EXPECT_NEAR(p.lat, 0.0, 1e-20);
    // The wrap into [-180, 180) rounds away the last bits of so small a longitude.
    EXPECT_NEAR(p.lon, 1.0 / 6371000.0 * 57.29577951308232, 1e-14);
    EXPECT_NEAR(p.lon, 8.9932e-6, 1e-10);
    // The _rad form takes the distance as an angle, metres divided by the radius. The match is
    // exact, so both forms must compute alike to the last bit.
    EXPECT_EQ(destination_point_rad({0, 0}, 90, 1.0 / EARTH_RADIUS_M), p);
}

TEST(DestinationPoint, NorthAndAcrossTheAntimeridian) {
    const Position north = destination_point({10, 20}, 0, 1000);
    // Due north the longitude stays and the latitude grows by the angle of the arc, about 0.009
    // degrees for 1000 m.
    EXPECT_NEAR(north.lat, 10 + 1000 / EARTH_RADIUS_M * RAD_TO_DEG, 1e-12);
    EXPECT_NEAR(north.lon, 20, 1e-12);
    // Going west from -180 by about 0.009 degrees passes the antimeridian, so the result must wrap
    // to about 179.991.
    const Position west = destination_point({0, -180}, 270, 1000);
    EXPECT_GT(west.lon, 179.99);
    EXPECT_LT(west.lon, 180.0);
}

}  // namespace
}  // namespace navolith
