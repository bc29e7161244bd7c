/*
 * Feeds hand-made fixes, satellite reports, annotations, event markers and channels into the
 * builder, finishes it, and checks the resulting rows, error text or log records. Finishing orders
 * the fixes, matches reports to fixes within a time window and turns unmatched reports into ghost
 * points. It then places annotations and event markers on the track by time, and orders the
 * channels by name. Times are small microsecond offsets from one base, so expected values can be
 * worked out by hand. A report is followed through the build by the PRN of its single satellite,
 * and ghosts are told from real fixes by the accuracy and host time they lack.
 */
#include "navolith/builder.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "navolith/provenance.hpp"
#include "navolith/track.hpp"
#include "support/log_capture.hpp"

namespace navolith {
namespace {

using testing::CapturedRecord;
using testing::LogCapture;

// Units in microseconds, so that 500 * MS and 10 * S can be passed straight to the helpers below.
constexpr std::int64_t MS = 1'000;
constexpr std::int64_t S = 1'000'000;
// 2024-03-01 10:00:00 UTC: every test time is counted from here in microseconds.
constexpr std::int64_t T0 = 1'709'287'200 * S;
constexpr const char* BUILDER = "navolith_sdk.builder";
// Degrees of longitude per metre along the equator on the ghosts' sphere.
constexpr double DEG_PER_M = RAD_TO_DEG / EARTH_RADIUS_M;

// An offset may be negative, for times before the base. The result is dereferenced unchecked, so
// the sum must lie in the timestamp range.
Timestamp t(std::int64_t micros) {
    return *from_unix_micros(T0 + micros);
}

// Real fixes carry an accuracy, which ghosts never have.
constexpr double EPH = 5.0;

// A fix with GPS time alone, so it offers no clock offset for placing reports that carry only host
// time.
NavFix gps_fix(std::int64_t gps, double lat, double lon, std::optional<double> heading = std::nullopt) {
    return NavFix{lat, lon, t(gps), std::nullopt, heading, std::nullopt, EPH};
}

// Both times count from the same base, so sys minus gps is how far the host clock runs ahead.
NavFix both_fix(std::int64_t gps, std::int64_t sys, double lat, double lon) {
    return NavFix{lat, lon, t(gps), t(sys), std::nullopt, std::nullopt, EPH};
}

// A report told apart by the PRN of its one satellite.
SatelliteReport gps_report(std::int64_t gps, std::uint32_t tag) {
    // The tag should stay within 1 to 32: PRN 0 and 33 to 64 make the builder log warnings, which
    // would disturb tests that compare log records.
    return SatelliteReport{{Satellite{Constellation::Gps, tag, true, {}, {}, {}}}, t(gps), std::nullopt};
}

SatelliteReport sys_report(std::int64_t sys, std::uint32_t tag) {
    return SatelliteReport{{Satellite{Constellation::Gps, tag, true, {}, {}, {}}}, std::nullopt, t(sys)};
}

// A point without a report and one whose report tracks nothing both give no tag.
std::optional<std::uint32_t> tag_of(const NavPoint& point) {
    if (!point.satellites || point.satellites->tracked.empty()) return std::nullopt;
    return point.satellites->tracked.front().prn;
}

EventMarker event_marker(std::string path, std::int64_t sys) {
    return EventMarker{std::move(path), t(sys), std::nullopt};
}

Channel channel(std::string name) {
    return Channel{std::move(name), {}, {}, {}, {}, {}, {}};
}

// Takes the builder by value because finishing consumes it. On failure it records the error text
// and returns empty rows, so the caller's later checks fail instead of reading a missing file.
NavFileRows finish_ok(NavFileBuilder builder) {
    auto file = std::move(builder).finish();
    EXPECT_TRUE(file.has_value()) << file.error().message();
    return file ? file->rows() : NavFileRows{};
}

// Success yields a marker text rather than a crash, so an unexpected success shows up as an
// ordinary string mismatch.
std::string finish_error(NavFileBuilder builder) {
    auto file = std::move(builder).finish();
    return file ? std::string("<finished>") : file.error().message();
}

// Expected metadata goes through the same stamping as the builder's, so no version or commit is
// written into the tests.
Meta stamped(Meta meta) {
    stamp_provenance(meta);
    return meta;
}

// Recognises a ghost by what it lacks, which works while the real fixes carry an accuracy. The
// fixes that some tests write out without one must not be judged by this.
bool is_ghost(const NavPoint& point) {
    return !point.fix.eph_m && !point.fix.sys_time && point.satellites;
}

// ---- errors -------------------------------------------------------------------

TEST(BuildErrorMessage, EveryKind) {
    struct Case {
        BuildError error;
        std::string text;
    };
    const std::string tail = " have no nav fix to take a position from: at least one nav fix is required";
    // Counts of zero are left out, and the joining words follow from what remains: three parts
    // read "a, b and c", two read "a and b". The quote in the channel name must come out escaped.
    // The lowest int64 is written as a subtraction because its digits do not fit a signed literal
    // before the minus applies.
    const Case cases[] = {
        {{build_error::NoNavFix{2, 1, 4}},
         "2 satellite report(s), 1 annotation(s) and 4 event marker(s)" + tail},
        {{build_error::NoNavFix{0, 1, 0}}, "1 annotation(s)" + tail},
        {{build_error::NoNavFix{3, 0, 0}}, "3 satellite report(s)" + tail},
        {{build_error::NoNavFix{3, 0, 5}}, "3 satellite report(s) and 5 event marker(s)" + tail},
        {{build_error::NoNavFix{0, 7, 5}}, "7 annotation(s) and 5 event marker(s)" + tail},
        {{build_error::AnnotationsOutside{3}}, "3 annotation(s) fall outside the nav fix time range"},
        {{build_error::EventMarkersOutside{18446744073709551615u}},
         "18446744073709551615 event marker(s) fall outside the nav fix time range"},
        {{build_error::DuplicateChannel{"sp\"eed"}},
         "two channels share the name \"sp\\\"eed\"; channel names must be unique"},
        {{build_error::GhostTimeOutOfRange{-9223372036854775807 - 1}},
         "a ghost nav fix at -9223372036854775808 microseconds is past the range a UTC timestamp covers"},
    };
    for (const Case& c : cases) EXPECT_EQ(c.error.message(), c.text);
}

TEST(Finish, WithoutAFixOnlyChannelsAndStylesMayBeGiven) {
    NavFileBuilder everything;
    everything.add_report(gps_report(0, 1));
    everything.add_report(gps_report(1, 2));
    everything.add_annotation(Annotation{t(0), std::nullopt, 0});
    for (int i = 0; i < 4; ++i) everything.add_event_marker(event_marker("a", i));
    EXPECT_EQ(
        finish_error(std::move(everything)),
        "2 satellite report(s), 1 annotation(s) and 4 event marker(s) have no nav fix to take a position "
        "from: at least one nav fix is required");

    NavFileBuilder annotations_only;
    annotations_only.add_annotation(Annotation{t(0), std::string("x"), 0});
    EXPECT_EQ(finish_error(std::move(annotations_only)),
              "1 annotation(s) have no nav fix to take a position from: at least one nav fix is required");

    // Skipped markers are never counted.
    NavFileBuilder skipped;
    // It has no path, which is what gets a marker skipped. Were it counted, the build would fail
    // for want of a fix.
    skipped.add_event_marker(EventMarker{std::nullopt, t(0), std::nullopt});
    EXPECT_EQ(finish_ok(std::move(skipped)), (NavFileRows{{}, {}, {}, {}, {}, stamped(Meta{})}));

    NavFileBuilder channels_and_styles;
    channels_and_styles.add_channel(channel("speed"));
    // Two styles for "b" are added and one for "a" between them: the later "b" wins, and the
    // result is ordered by path.
    channels_and_styles.add_style(EventMarkerStyle{"b", std::nullopt, std::string("#00ff00")});
    channels_and_styles.add_style(EventMarkerStyle{"a", std::string("pin"), std::nullopt});
    channels_and_styles.add_style(EventMarkerStyle{"b", std::nullopt, std::string("#0000ff")});
    const NavFileRows file = finish_ok(std::move(channels_and_styles));
    EXPECT_TRUE(file.points.empty() && file.markers.empty() && file.event_markers.empty());
    EXPECT_EQ(file.channels, (std::vector<Channel>{channel("speed")}));
    EXPECT_EQ(file.event_marker_styles,
              (std::vector<EventMarkerStyle>{{"a", std::string("pin"), std::nullopt},
                                             {"b", std::nullopt, std::string("#0000ff")}}));
}

TEST(Finish, EmptyBuilderGivesAnEmptyFileWithProvenance) {
    const NavFileRows file = finish_ok(NavFileBuilder{});
    EXPECT_EQ(file, (NavFileRows{{}, {}, {}, {}, {}, stamped(Meta{})}));
    // Guards the comparison above, which would also hold if stamping filled in nothing on either
    // side.
    EXPECT_TRUE(file.meta.sdk_version && file.meta.sdk_git_commit);
}

TEST(Finish, MetadataIsKeptAndStamped) {
    Meta meta;
    meta.title = "Morning ride";
    meta.sdk_version = "9.9.9";  // overwritten by the running build
    NavFileBuilder builder;
    builder.set_meta(meta);
    const NavFileRows file = finish_ok(std::move(builder));
    EXPECT_EQ(file.meta.title, "Morning ride");
    EXPECT_EQ(file.meta, stamped(meta));
    EXPECT_EQ(file.meta.sdk_version, std::string(build_info().version));
}

// ---- sorting and association ---------------------------------------------------

TEST(Finish, PointsAreOrderedByPrimaryTimeKeepingTheOrderAdded) {
    // The primary time is the GPS time, or the host time where there is none. The four fixes count
    // as 20, 10, 10 and 0 s; the two at 10 s keep the order they were added in, seen in longitudes
    // 0 and 1. By host time the last fix would come at 50 s, at the end.
    NavFileBuilder builder;
    builder.add_fix(gps_fix(20 * S, 2, 0));
    builder.add_fix(NavFix{1, 0, std::nullopt, t(10 * S), {}, {}, {}});  // host time only
    builder.add_fix(gps_fix(10 * S, 1, 1));
    builder.add_fix(both_fix(0, 50 * S, 0, 0));  // ordered by its GPS time
    const NavFileRows file = finish_ok(std::move(builder));
    std::vector<double> lats, lons;
    for (const NavPoint& p : file.points) {
        lats.push_back(p.fix.lat);
        lons.push_back(p.fix.lon);
    }
    EXPECT_EQ(lats, (std::vector<double>{0, 1, 1, 2}));
    EXPECT_EQ(lons, (std::vector<double>{0, 0, 1, 0}));
}

TEST(Association, WindowIsInclusive) {
    NavFileBuilder builder;
    builder.add_fix(gps_fix(0, 0, 0));
    builder.add_fix(gps_fix(10 * S, 0, 0));
    builder.add_report(gps_report(500 * MS, 1));          // exactly the default window away
    builder.add_report(gps_report(10 * S + 500'001, 2));  // 500.001 ms after the last fix
    const NavFileRows file = finish_ok(std::move(builder));
    // The second report was one microsecond too far away, so it became a point of its own after
    // the last fix.
    ASSERT_EQ(file.points.size(), 3u);
    EXPECT_EQ(tag_of(file.points[0]), 1u);
    EXPECT_EQ(tag_of(file.points[1]), std::nullopt);
    EXPECT_EQ(tag_of(file.points[2]), 2u);
    EXPECT_TRUE(is_ghost(file.points[2]));
}

TEST(Association, ZeroWindowNeedsTheSameMicrosecond) {
    NavFileBuilder builder;
    // Distances are taken in whole microseconds, so a zero window still matches times that differ
    // by less than one.
    builder.set_satellite_window(Duration{0, 0});
    builder.add_fix(gps_fix(0, 0, 0));
    builder.add_fix(gps_fix(10 * S, 0, 0));
    // 999 ns past the second fix: the same microsecond.
    builder.add_report(SatelliteReport{{Satellite{Constellation::Gps, 1, true, {}, {}, {}}},
                                       *Timestamp::from_parts(t(10 * S).seconds(), 999),
                                       std::nullopt});
    // The smallest distance that counts: it falls outside the zero window and becomes a ghost
    // between the two fixes.
    builder.add_report(gps_report(1, 2));  // 1 us after the first fix
    const NavFileRows file = finish_ok(std::move(builder));
    ASSERT_EQ(file.points.size(), 3u);
    EXPECT_EQ(tag_of(file.points[0]), std::nullopt);
    EXPECT_EQ(tag_of(file.points[1]), 2u);
    EXPECT_TRUE(is_ghost(file.points[1]));
    EXPECT_EQ(tag_of(file.points[2]), 1u);
    EXPECT_FALSE(is_ghost(file.points[2]));
}

TEST(Association, TiesGoToTheEarlierFixAndTheEarlierReport) {
    NavFileBuilder builder;
    // Five seconds reach exactly from the midpoint to both fixes, so distance alone cannot decide.
    builder.set_satellite_window(Duration{5, 0});
    builder.add_fix(gps_fix(0, 0, 0));
    builder.add_fix(gps_fix(10 * S, 10, 0));
    builder.add_report(gps_report(5 * S, 1));  // midway: the fix before wins
    builder.add_report(gps_report(5 * S, 2));  // same time, added later: a ghost
    const NavFileRows file = finish_ok(std::move(builder));
    ASSERT_EQ(file.points.size(), 3u);
    EXPECT_EQ(tag_of(file.points[0]), 1u);
    // The second report is not passed on to the later fix, although that one is free and just as
    // near.
    EXPECT_EQ(tag_of(file.points[1]), 2u);
    EXPECT_TRUE(is_ghost(file.points[1]));
    EXPECT_EQ(file.points[1].fix.gps_time, t(5 * S));
    EXPECT_EQ(tag_of(file.points[2]), std::nullopt);
}

TEST(Association, EqualDistanceKeepsTheEarlierReportInTimeOrder) {
    NavFileBuilder builder;
    builder.add_fix(gps_fix(0, 0, 0));
    // Both reports are 300 ms from the fix. The one at -300 ms was added second but comes first in
    // time, takes the fix, and an equal distance does not displace it.
    builder.add_report(gps_report(300 * MS, 1));
    builder.add_report(gps_report(-300 * MS, 2));
    const NavFileRows file = finish_ok(std::move(builder));
    ASSERT_EQ(file.points.size(), 2u);
    EXPECT_EQ(tag_of(file.points[0]), 2u);
    EXPECT_FALSE(is_ghost(file.points[0]));
    EXPECT_EQ(tag_of(file.points[1]), 1u);
    EXPECT_TRUE(is_ghost(file.points[1]));
}

TEST(Association, NearerReportDisplacesAndTheDisplacedOneIsNotRetried) {
    NavFileBuilder builder;
    // Wide enough that fix 1 would be open to the last report, 600 ms away; leaving it unmatched
    // is therefore a choice of the rule and not of the window.
    builder.set_satellite_window(Duration{1, 0});
    builder.add_fix(gps_fix(0, 0, 0));
    builder.add_fix(gps_fix(1 * S, 0, 0));
    builder.add_report(gps_report(-400 * MS, 1));  // takes fix 0 first, then loses it
    builder.add_report(gps_report(100 * MS, 2));   // nearer to fix 0
    builder.add_report(gps_report(400 * MS, 3));   // nearest to fix 0, which holds a nearer one
    const NavFileRows file = finish_ok(std::move(builder));
    ASSERT_EQ(file.points.size(), 4u);
    EXPECT_EQ(tag_of(file.points[0]), 1u);  // ghost before the first fix
    EXPECT_TRUE(is_ghost(file.points[0]));
    EXPECT_EQ(tag_of(file.points[1]), 2u);
    EXPECT_FALSE(is_ghost(file.points[1]));
    EXPECT_EQ(tag_of(file.points[2]), 3u);  // ghost in the gap though fix 1 is within the window
    EXPECT_TRUE(is_ghost(file.points[2]));
    EXPECT_EQ(tag_of(file.points[3]), std::nullopt);
}

TEST(Association, HostOnlyReportsUseTheNearestClockOffsetAndHostTimes) {
    // Fix 0's host clock runs 20 s ahead, fix 1's 2 s ahead: host times out of GPS order.
    NavFileBuilder builder;
    // The offsets from host to GPS time are -20 s and -2 s. Host times fall while GPS times rise,
    // so a search by host time cannot rely on the order of the fixes.
    builder.add_fix(both_fix(0, 20 * S, 1, 1));
    builder.add_fix(both_fix(10 * S, 12 * S, 2, 2));
    builder.add_report(sys_report(19'900 * MS, 1));  // nearest host time: fix 0
    builder.add_report(sys_report(16 * S, 2));       // 4 s from both: the earlier fix's offset
    const NavFileRows file = finish_ok(std::move(builder));
    ASSERT_EQ(file.points.size(), 3u);
    // The tied report lands before the first fix at 16 s - 20 s.
    EXPECT_TRUE(is_ghost(file.points[0]));
    EXPECT_EQ(tag_of(file.points[0]), 2u);
    // 16 s with the earlier fix's offset gives -4 s; the other offset would have given 14 s, after
    // both fixes.
    EXPECT_EQ(file.points[0].fix.gps_time, t(-4 * S));
    EXPECT_EQ(file.points[0].fix.lat, 1);
    EXPECT_EQ(tag_of(file.points[1]), 1u);
    EXPECT_FALSE(is_ghost(file.points[1]));
    EXPECT_EQ(tag_of(file.points[2]), std::nullopt);
}

// ---- ghosts ---------------------------------------------------------------------

TEST(Ghosts, AfterTheLastFixWalkAlongItsHeading) {
    // Runs once with a heading and once without. Lacking a direction to walk in, the ghosts stay
    // on the last fix.
    for (const std::optional<double> heading : {std::optional<double>(90.0), std::optional<double>()}) {
        NavFileBuilder builder;
        builder.add_fix(gps_fix(0, 0, 0));
        builder.add_fix(gps_fix(10 * S, 0, 0, heading));
        // The first report is 10 s after the last fix, far outside the window, so all three become
        // ghosts.
        for (std::uint32_t k = 0; k < 3; ++k) builder.add_report(gps_report(20 * S + k * S, k + 1));
        const NavFileRows file = finish_ok(std::move(builder));
        ASSERT_EQ(file.points.size(), 5u);
        // Ghost k, from 0, stands 1 + 2k metres out. The steps depend on its number and not on the
        // time elapsed.
        const double metres[] = {1, 3, 5};
        for (std::size_t k = 0; k < 3; ++k) {
            const NavFix& ghost = file.points[2 + k].fix;
            EXPECT_EQ(tag_of(file.points[2 + k]), k + 1);
            EXPECT_EQ(ghost.gps_time, t(static_cast<std::int64_t>(20 + k) * S));
            EXPECT_EQ(ghost.sys_time, std::nullopt);
            EXPECT_EQ(ghost.heading, std::nullopt);
            EXPECT_EQ(ghost.speed_mps, std::nullopt);
            EXPECT_EQ(ghost.eph_m, std::nullopt);
            EXPECT_NEAR(ghost.lat, 0.0, 1e-15);
            EXPECT_NEAR(ghost.lon, heading ? metres[k] * DEG_PER_M : 0.0, 1e-12);
        }
    }
}

TEST(Ghosts, BeforeTheFirstFixTakeItsPositionAndClockOffset) {
    NavFileBuilder builder;
    builder.add_fix(both_fix(10 * S, 13 * S, 4, 5));  // host clock 3 s ahead
    // Host 5 s less the 3 s lead is GPS 2 s, the same time as the next report.
    builder.add_report(sys_report(5 * S, 1));
    builder.add_report(gps_report(2 * S, 2));
    const NavFileRows file = finish_ok(std::move(builder));
    ASSERT_EQ(file.points.size(), 3u);
    EXPECT_EQ(file.points[0].fix, (NavFix{4, 5, t(2 * S), {}, {}, {}, {}}));
    // Both ghosts are at 2 s. The report with a GPS time comes first although added second; its
    // own stamp of 2 s is below the other's 5 s.
    EXPECT_EQ(tag_of(file.points[0]), 2u);
    EXPECT_EQ(file.points[1].fix, (NavFix{4, 5, t(2 * S), {}, {}, {}, {}}));
    EXPECT_EQ(tag_of(file.points[1]), 1u);
}

TEST(Ghosts, EvenSpacingInAGapWithoutClockOffsets) {
    // Host-only reports between GPS-only fixes ignore their own times.
    for (const std::size_t orphans : {1u, 2u}) {
        NavFileBuilder builder;
        builder.add_fix(gps_fix(0, 0, 0));
        builder.add_fix(gps_fix(10 * S, 10, 20));
        // No fix has a host time, so 3 s cannot be converted. The ghosts share the gap evenly
        // instead, at k / (n + 1): one lands at 5 s, two at a third and two thirds.
        builder.add_report(sys_report(3 * S, 1));
        if (orphans == 2) builder.add_report(sys_report(4 * S, 2));
        const NavFileRows file = finish_ok(std::move(builder));
        ASSERT_EQ(file.points.size(), 2 + orphans);
        // A ghost in a gap gets the bearing from the fix before it to the fix after it.
        const double heading = initial_bearing({0, 0}, {10, 20});
        if (orphans == 1) {
            EXPECT_EQ(file.points[1].fix, (NavFix{5, 10, t(5 * S), {}, heading, {}, {}}));
        } else {
            const NavFix& first = file.points[1].fix;
            const NavFix& second = file.points[2].fix;
            // A third of 10 s is cut to whole microseconds, not rounded, which shows in the second
            // ghost: 6'666'666 and not 6'666'667.
            EXPECT_EQ(first.gps_time, t(3'333'333));
            EXPECT_EQ(second.gps_time, t(6'666'666));
            // The position comes from the exact fraction. Derived from the truncated time it would
            // be about 3.333333, too far off for this comparison.
            EXPECT_DOUBLE_EQ(first.lat, 10.0 / 3);
            EXPECT_NEAR(second.lon, 40.0 / 3, 1e-12);
            EXPECT_EQ(first.heading, heading);
            EXPECT_EQ(tag_of(file.points[1]), 1u);
            EXPECT_EQ(tag_of(file.points[2]), 2u);
        }
    }
}

TEST(Ghosts, GapTimesFromInterpolatedClockOffsets) {
    // A: host 100 s ahead; B: host 110 s ahead, so at host 110 s the offset is -105 s.
    NavFileBuilder builder;
    builder.add_fix(both_fix(0, 100 * S, 0, 0));
    builder.add_fix(both_fix(10 * S, 120 * S, 10, 0));
    // Host 110 s is halfway between the fixes' 100 s and 120 s, so the result is 110 - 105 = 5 s.
    // The first fix's offset alone would give 10 s, the second's 0 s.
    builder.add_report(sys_report(110 * S, 1));
    builder.add_report(gps_report(8 * S, 2));  // a GPS time: used as it is
    const NavFileRows file = finish_ok(std::move(builder));
    ASSERT_EQ(file.points.size(), 4u);
    // Half of the gap gives latitude 5, and the way due north gives heading 0.
    EXPECT_EQ(file.points[1].fix, (NavFix{5, 0, t(5 * S), {}, 0.0, {}, {}}));
    EXPECT_EQ(tag_of(file.points[1]), 1u);
    EXPECT_EQ(file.points[2].fix.gps_time, t(8 * S));
    EXPECT_DOUBLE_EQ(file.points[2].fix.lat, 8.0);
    EXPECT_EQ(tag_of(file.points[2]), 2u);
}

TEST(Ghosts, GapOffsetMeanWhenHostClockRunsBackwardsAndFractionClamped) {
    // Host times 100 s then 90.000001 s: the mean offset (-100 s - 80.000001 s) / 2
    // truncates toward zero to -90 s; the time 15 s lies beyond B, so the position is B's.
    NavFileBuilder builder;
    builder.add_fix(both_fix(0, 100 * S, 0, 0));
    builder.add_fix(both_fix(10 * S, 90 * S + 1, 10, 0));
    builder.add_report(sys_report(105 * S, 1));
    const NavFileRows file = finish_ok(std::move(builder));
    ASSERT_EQ(file.points.size(), 3u);
    // The ghost was made for the gap but is sorted by its time, 15 s, and so follows B. Unclamped,
    // the fraction 1.5 would put it at latitude 15. It keeps the bearing of the gap and takes no
    // step beyond B.
    EXPECT_EQ(file.points[1].fix, (NavFix{10, 0, t(10 * S), t(90 * S + 1), {}, {}, EPH}));
    EXPECT_EQ(file.points[2].fix, (NavFix{10, 0, t(15 * S), {}, 0.0, {}, {}}));
    EXPECT_EQ(tag_of(file.points[2]), 1u);
}

TEST(Ghosts, GapOffsetFromTheOnlyFixThatHasOne) {
    NavFileBuilder builder;
    builder.add_fix(gps_fix(0, 0, 0));
    builder.add_fix(both_fix(10 * S, 15 * S, 10, 0));  // host 5 s ahead
    // The first fix has no host time, so the second's -5 s applies unmixed: 12 s becomes 7 s,
    // seven tenths of the way.
    builder.add_report(sys_report(12 * S, 1));
    const NavFileRows file = finish_ok(std::move(builder));
    ASSERT_EQ(file.points.size(), 3u);
    EXPECT_EQ(file.points[1].fix, (NavFix{7, 0, t(7 * S), {}, 0.0, {}, {}}));
}

TEST(Ghosts, TimeOutsideTheTimestampRangeFails) {
    // The fix's host clock sits at the start of the range, so the offset is huge.
    const Timestamp earliest = *from_unix_micros(MIN_MICROS);
    const NavFix fix{0, 0, t(0), earliest, {}, {}, {}};
    // GPS time minus host time of the only fix, which is what the builder adds to a host-only
    // report.
    const std::int64_t offset = T0 - MIN_MICROS;
    {
        NavFileBuilder builder;
        builder.add_fix(fix);
        // Host time 0 makes the ghost's time the offset itself, so the message can be predicted
        // exactly.
        builder.add_report(SatelliteReport{{}, std::nullopt, *from_unix_micros(0)});
        EXPECT_EQ(finish_error(std::move(builder)),
                  "a ghost nav fix at " + std::to_string(offset) +
                      " microseconds is past the range a UTC timestamp covers");
    }
    {
        // Past int64: the count saturates.
        NavFileBuilder builder;
        builder.add_fix(fix);
        // Adding the offset to the latest timestamp exceeds int64. The error must still be
        // reported, without the sum wrapping round to a plausible time.
        builder.add_report(SatelliteReport{{}, std::nullopt, *from_unix_micros(MAX_MICROS)});
        EXPECT_EQ(
            finish_error(std::move(builder)),
            "a ghost nav fix at 9223372036854775807 microseconds is past the range a UTC timestamp covers");
    }
}

TEST(Ghosts, OneDebugRecordWithTheWindowInMilliseconds) {
    {
        // The first report matches the fix; the other two become ghosts and share a single record
        // that counts them.
        LogCapture capture;
        NavFileBuilder builder;
        builder.add_fix(gps_fix(0, 0, 0));
        builder.add_report(gps_report(0, 1));
        builder.add_report(gps_report(2 * S, 2));
        builder.add_report(gps_report(3 * S, 3));
        EXPECT_EQ(finish_ok(std::move(builder)).points.size(), 3u);
        EXPECT_EQ(
            capture.records(),
            (std::vector<CapturedRecord>{
                {BUILDER, LogLevel::Debug,
                 "2 ghost nav fix(es) created for satellite reports outside the 500ms association window"}}));
    }
    {
        LogCapture capture;
        NavFileBuilder builder;
        // The window is logged in whole milliseconds with the rest cut off: 2 s and 250'999'999 ns
        // read as 2250 ms, not 2251.
        builder.set_satellite_window(Duration{2, 250'999'999});
        builder.add_fix(gps_fix(0, 0, 0));
        builder.add_report(gps_report(3 * S, 1));
        finish_ok(std::move(builder));
        EXPECT_EQ(
            capture.messages(BUILDER),
            (std::vector<std::string>{
                "1 ghost nav fix(es) created for satellite reports outside the 2250ms association window"}));
    }
    {
        LogCapture capture;
        NavFileBuilder builder;
        builder.add_fix(gps_fix(0, 0, 0));
        builder.add_report(gps_report(0, 1));
        finish_ok(std::move(builder));
        // With no ghosts there is no record at all, not one with a count of 0.
        EXPECT_TRUE(capture.records().empty());
    }
}

// ---- satellite findings ---------------------------------------------------------

TEST(Finish, SatelliteFindingsAreLoggedEvenWhenFinishingFails) {
    LogCapture capture;
    NavFileBuilder builder;
    // PRN 40 and 41 fall in the SBAS range and PRN 0 is reserved, so the counts are 2 and 1, one
    // record per finding. No fix is added, so the build itself fails and the records must have
    // been written regardless.
    builder.add_report(SatelliteReport{{Satellite{Constellation::Gps, 40, true, {}, {}, {}},
                                        Satellite{Constellation::Gps, 0, true, {}, {}, {}},
                                        Satellite{Constellation::Gps, 41, true, {}, {}, {}}},
                                       t(0),
                                       std::nullopt});
    EXPECT_NE(finish_error(std::move(builder)), "<finished>");
    const std::vector<CapturedRecord> expected = {
        {BUILDER, LogLevel::Warning, "1 satellite(s) with PRN 0 - PRN 0 is reserved and undefined in NMEA"},
        {BUILDER, LogLevel::Warning,
         "2 GPS satellite(s) with PRN 33-64 - this range is reserved for SBAS (WAAS, EGNOS, MSAS, GAGAN) per "
         "NMEA; "
         "if these are SBAS satellites, tag them with the GPS constellation (SBAS is treated as a GPS PRN "
         "range in "
         "the data model)"},
    };
    EXPECT_EQ(capture.records(), expected);
}

// ---- annotations and event markers ----------------------------------------------

NavFileBuilder two_fix_track() {
    // Host times 100 s and 110 s: annotations and event markers run on the host clock.
    NavFileBuilder builder;
    // Positions grow by 1 degree of latitude and 2 of longitude per second, so host time 108 s
    // lies at (8, 16) and 105 s at (5, 10).
    builder.add_fix(both_fix(0, 100 * S, 0, 0));
    builder.add_fix(both_fix(10 * S, 110 * S, 10, 20));
    return builder;
}

TEST(Placement, AnnotationsByTimeEventMarkersAsAdded) {
    NavFileBuilder builder = two_fix_track();
    // The later annotation is added first to show that annotations are sorted by time, while the
    // event markers below keep the order in which they were added.
    builder.add_annotation(Annotation{t(108 * S), std::string("late"), 3});
    builder.add_annotation(Annotation{t(105 * S), std::nullopt, 0});
    builder.add_event_marker(event_marker("b", 108 * S));
    builder.add_event_marker(EventMarker{std::string("a/c"), t(105 * S), std::string("note")});
    // Its time is also far outside the track, so the build succeeds only if skipping comes before
    // the range check.
    builder.add_event_marker(EventMarker{std::nullopt, t(0), std::nullopt});  // skipped
    const NavFileRows file = finish_ok(std::move(builder));
    EXPECT_EQ(file.markers, (std::vector<Marker>{{std::nullopt, t(105 * S), 0, 5, 10},
                                                 {std::string("late"), t(108 * S), 3, 8, 16}}));
    EXPECT_EQ(file.event_markers,
              (std::vector<EventMarkerPoint>{{"b", t(108 * S), std::nullopt, 8, 16},
                                             {"a/c", t(105 * S), std::string("note"), 5, 10}}));
}

TEST(Placement, OutsideItemsFailTheStrictBuildAndAreAllCounted) {
    // The first failing check supplies the error, in the order annotations, event markers,
    // channels. Each half of the test adds a fault of the next kind to show that it stays
    // unreported.
    NavFileBuilder annotations = two_fix_track();
    // The range runs from 100 s to 110 s, so 99 s and 111 s are counted and 105 s is not.
    annotations.add_annotation(Annotation{t(99 * S), std::nullopt, 0});
    annotations.add_annotation(Annotation{t(105 * S), std::nullopt, 0});
    annotations.add_annotation(Annotation{t(111 * S), std::nullopt, 0});
    annotations.add_event_marker(event_marker("a", 200 * S));  // reported only after annotations
    EXPECT_EQ(finish_error(std::move(annotations)), "2 annotation(s) fall outside the nav fix time range");

    NavFileBuilder markers = two_fix_track();
    for (std::int64_t sys : {0 * S, 105 * S, 111 * S, 500 * S})
        markers.add_event_marker(event_marker("a", sys));
    markers.add_channel(channel("x"));
    markers.add_channel(channel("x"));  // reported only after event markers
    EXPECT_EQ(finish_error(std::move(markers)), "3 event marker(s) fall outside the nav fix time range");
}

TEST(Placement, LenientBuildClampsWithAWarning) {
    LogCapture capture;
    NavFileBuilder builder = two_fix_track();
    builder.set_lenient_errors();
    // 5 s on the host clock is 95 s before the first fix. In the strict build this would be an
    // error; here it takes the position of the first fix.
    builder.add_annotation(Annotation{t(5 * S), std::nullopt, 0});
    // 120.25 s after the base prints as 10:02:00.250, while the whole second of the annotation
    // prints without a fraction.
    builder.add_event_marker(event_marker("a/b", 120 * S + 250 * MS));
    const NavFileRows file = finish_ok(std::move(builder));
    ASSERT_EQ(file.markers.size(), 1u);
    EXPECT_EQ(file.markers[0].lat, 0);
    ASSERT_EQ(file.event_markers.size(), 1u);
    EXPECT_EQ(file.event_markers[0].lat, 10);
    EXPECT_EQ(file.event_markers[0].lon, 20);
    const std::vector<CapturedRecord> expected = {
        {BUILDER, LogLevel::Warning,
         "Annotation at 2024-03-01 10:00:05 UTC is before the first nav fix: clamped to the first position"},
        {BUILDER, LogLevel::Warning,
         "Event marker \"a/b\" at 2024-03-01 10:02:00.250 UTC is after the last nav fix: clamped to the last "
         "position"},
    };
    EXPECT_EQ(capture.records(), expected);
}

TEST(Placement, EventMarkersUseTheGhostsButAnnotationsDoNot) {
    // The same track is built twice, since a builder is used up by finishing and the annotation
    // makes the first build fail.
    const auto build = [](bool with_annotation) {
        NavFileBuilder builder;
        builder.add_fix(gps_fix(0, 0, 0));
        builder.add_fix(gps_fix(10 * S, 0, 0, 90.0));
        builder.add_report(gps_report(20 * S, 1));  // a ghost 1 m east of the last fix
        // 15 s is past the last real fix at 10 s but before the ghost at 20 s. The marker can thus
        // be placed halfway, half a metre east, whereas for the annotation the track has already
        // ended.
        builder.add_event_marker(event_marker("a", 15 * S));
        if (with_annotation) builder.add_annotation(Annotation{t(15 * S), std::nullopt, 0});
        return builder;
    };
    EXPECT_EQ(finish_error(build(true)), "1 annotation(s) fall outside the nav fix time range");
    const NavFileRows file = finish_ok(build(false));
    ASSERT_EQ(file.event_markers.size(), 1u);
    EXPECT_NEAR(file.event_markers[0].lon, 0.5 * DEG_PER_M, 1e-12);
}

// ---- channels -------------------------------------------------------------------

TEST(Channels, OrderedByNameBytesAndUnique) {
    NavFileBuilder builder;
    // The names are added in reverse order, so keeping the order of adding would fail. "a" sorts
    // before "a_b" as its prefix.
    for (const char* name : {"speed", "b", "a_b", "a"}) builder.add_channel(channel(name));
    const NavFileRows file = finish_ok(std::move(builder));
    std::vector<std::string> names;
    for (const Channel& c : file.channels) names.push_back(c.name);
    EXPECT_EQ(names, (std::vector<std::string>{"a", "a_b", "b", "speed"}));

    NavFileBuilder duplicates;
    // Two names are doubled. The error names "speed", which comes first in name order, although
    // "zeta" was added first.
    for (const char* name : {"zeta", "speed", "alpha", "zeta", "speed"})
        duplicates.add_channel(channel(name));
    EXPECT_EQ(finish_error(std::move(duplicates)),
              "two channels share the name \"speed\"; channel names must be unique");
}

// ---- scale ----------------------------------------------------------------------

TEST(Finish, MillionFixesAndTwoHundredThousandReports) {
    constexpr std::size_t FIXES = 1'000'000;
    constexpr std::size_t REPORTS = 200'000;
    NavFileBuilder builder;
    // Fixes 2 s apart, host clock 1 s ahead; added in reverse to make the sort work.
    for (std::size_t i = FIXES; i-- > 0;) {
        // Fix i is at 2i seconds and latitude i * 1e-5, so the expected place of an item follows
        // from its time.
        const auto gps = static_cast<std::int64_t>(i) * 2 * S;
        builder.add_fix(both_fix(gps, gps + S, static_cast<double>(i) * 1e-5, 0));
    }
    // Even reports sit 100 ms after fix 5i; odd ones midway between fixes 5i and 5i+1,
    // out of the window of both, half of them known only by host time.
    for (std::size_t i = 0; i < REPORTS; ++i) {
        const auto fix_time = static_cast<std::int64_t>(5 * i) * 2 * S;
        // Stays within 1 to 32, clear of the PRN values that would log warnings.
        const auto tag = static_cast<std::uint32_t>(i % 32 + 1);
        if (i % 2 == 0) {
            builder.add_report(gps_report(fix_time + 100 * MS, tag));
        } else if (i % 4 == 1) {
            builder.add_report(gps_report(fix_time + S, tag));
        } else {
            // Less the host clock's lead of 1 s this is fix_time + 1 s, the same midpoint as in
            // the branch above.
            builder.add_report(sys_report(fix_time + 2 * S, tag));
        }
    }
    for (std::size_t i = 0; i < 1000; ++i) {
        // The last one falls at host 1'997'002 s and the last fix at 1'999'999 s, so the strict
        // build accepts them all. The first coincides with the first fix, at 1 s.
        builder.add_annotation(Annotation{t(static_cast<std::int64_t>(i) * 1999 * S + S), std::nullopt, 0});
        builder.add_event_marker(event_marker("run/lap", static_cast<std::int64_t>(i) * 1999 * S + 2 * S));
    }
    const NavFileRows file = finish_ok(std::move(builder));

    // The 100'000 even reports join fixes; the 100'000 odd ones become points of their own.
    ASSERT_EQ(file.points.size(), FIXES + REPORTS / 2);
    std::size_t with_report = 0, ghosts = 0;
    for (std::size_t i = 0; i < file.points.size(); ++i) {
        const NavPoint& p = file.points[i];
        if (i > 0) {
            // Asserted rather than expected, so a broken order stops the test at once instead of
            // reporting up to a million failures.
            ASSERT_LE(*file.points[i - 1].fix.gps_time, *p.fix.gps_time);
        }
        with_report += p.satellites.has_value();
        // The fixes added here all have a host time, so a point without one is a ghost.
        if (!p.fix.sys_time) {
            ++ghosts;
            ASSERT_EQ(p.fix.gps_time, p.satellites->gps_time.value_or(
                                          *from_unix_micros(to_unix_micros(*p.satellites->sys_time) - S)));
        }
    }
    // Counts matched and ghost points together, so no report may be lost or used twice.
    EXPECT_EQ(with_report, REPORTS);
    EXPECT_EQ(ghosts, REPORTS / 2);
    // Report 1 lies midway between fixes 5 and 6.
    EXPECT_EQ(file.points[6].fix.gps_time, t(11 * S));
    EXPECT_DOUBLE_EQ(file.points[6].fix.lat, 5.5e-5);
    EXPECT_EQ(file.markers.size(), 1000u);
    EXPECT_EQ(file.event_markers.size(), 1000u);
    EXPECT_NEAR(file.markers[1].lat, 999.5e-5, 1e-12);  // host 2000 s: between fixes 999 and 1000
}

}  // namespace
}  // namespace navolith
