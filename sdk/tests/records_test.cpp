/*
 * Exercises the functions that build fixes, satellites, satellite reports, annotations and
 * metadata. Most of them return a value or an error, so the tests first assert which one came back
 * and then read the fields or the message text. Together the cases show which inputs are refused
 * (no time, an overlong label, a nul byte) and which are stored as given, such as NaN coordinates
 * or a negative speed. Message texts are compared in full, so any rewording breaks a test.
 */
#include "navolith/records.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace navolith {
namespace {

// Dereferenced without a check, so this count of microseconds must stay one that the conversion
// accepts.
const Timestamp T0 = *from_unix_micros(1'700'000'000'000'000);
constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

TEST(NavFix, NeedsOneOfTheTwoTimes) {
    const auto only_sys = make_nav_fix(1.0, 2.0, std::nullopt, T0);
    ASSERT_TRUE(only_sys);
    EXPECT_EQ(only_sys->sys_time, T0);
    EXPECT_FALSE(only_sys->gps_time);
    EXPECT_TRUE(make_nav_fix(1.0, 2.0, T0, std::nullopt));

    // The heading is filled in to show that other data does not make up for a missing time.
    const auto neither = make_nav_fix(1.0, 2.0, std::nullopt, std::nullopt, 90.0);
    ASSERT_FALSE(neither);
    EXPECT_EQ(neither.error().message(), "provide gps_time or sys_time");
}

TEST(NavFix, KeepsOutOfRangeValuesUnchanged) {
    const auto fix = make_nav_fix(NaN, 540.0, T0, T0, -10.0, -3.5, std::numeric_limits<double>::infinity());
    ASSERT_TRUE(fix);
    EXPECT_TRUE(std::isnan(fix->lat));
    EXPECT_EQ(fix->lon, 540.0);
    EXPECT_EQ(fix->heading, -10.0);
    EXPECT_EQ(fix->speed_mps, -3.5);
    EXPECT_EQ(fix->eph_m, std::numeric_limits<double>::infinity());
}

TEST(Satellite, RoundsMeasurementsToFloat) {
    const Satellite sat = make_satellite(Constellation::Galileo, 300, true, 45.123456789, -1.0, 1e300);
    EXPECT_EQ(sat.constellation, Constellation::Galileo);
    EXPECT_EQ(sat.prn, 300u);
    EXPECT_TRUE(sat.in_fix);
    // The f suffix gives the float nearest to the decimal, which is what the narrowed double must
    // equal. The next check widens it back to show that precision really was lost.
    EXPECT_EQ(sat.elevation, 45.123456789f);
    EXPECT_NE(static_cast<double>(*sat.elevation), 45.123456789);
    EXPECT_EQ(sat.azimuth, -1.0f);
    // 1e300 is far above the largest float, about 3.4e38, so it is stored as infinity and not
    // rejected.
    EXPECT_EQ(sat.snr, std::numeric_limits<float>::infinity());

    const Satellite bare = make_satellite(Constellation::Gps, 7);
    EXPECT_FALSE(bare.in_fix);
    EXPECT_FALSE(bare.elevation || bare.azimuth || bare.snr);
    // A NaN measurement stays present as NaN; it is not turned into an absent value.
    EXPECT_TRUE(std::isnan(*make_satellite(Constellation::Gps, 1, false, NaN).elevation));
}

TEST(SatelliteReport, NeedsOneOfTheTwoTimesAndKeepsDuplicates) {
    const Satellite sat = make_satellite(Constellation::Gps, 5);
    const auto report = make_satellite_report({sat, sat}, T0, std::nullopt);
    ASSERT_TRUE(report);
    EXPECT_EQ(report->tracked.size(), 2u);
    EXPECT_EQ(make_satellite_report({sat}, std::nullopt, std::nullopt).error().message(),
              "provide gps_time or sys_time");
}

TEST(Annotation, LabelRules) {
    const auto plain = make_annotation(T0, "camp", MarkerIcon::Warning);
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->label, "camp");
    EXPECT_EQ(plain->icon(), MarkerIcon::Warning);
    EXPECT_EQ(make_annotation(T0, std::nullopt)->icon_code, 0);

    // An empty label is stored as no label, unlike the metadata title, which stays an empty
    // string.
    EXPECT_EQ(make_annotation(T0, "")->label, std::nullopt);
    // 255 bytes is the longest label accepted; the next case goes one byte over.
    EXPECT_EQ(make_annotation(T0, std::string(255, 'a'))->label, std::string(255, 'a'));

    const auto too_long = make_annotation(T0, std::string(256, 'a'));
    ASSERT_FALSE(too_long);
    EXPECT_EQ(too_long.error().message(), "markers/label: \"" + std::string(256, 'a') +
                                              "\" is 256 bytes, past the 255 bytes the field holds");
    const auto& label_error = std::get<record_error::Label>(too_long.error().detail).error;
    EXPECT_TRUE(std::holds_alternative<file_error::FieldWrite>(label_error.detail));

    // This label breaks both rules, and the nul byte is the one reported. The message prints that
    // byte as a visible \0, so 3 + 1 + 296 accounts for all 300 bytes.
    std::string nul_and_long(300, 'b');
    nul_and_long[3] = '\0';
    EXPECT_EQ(make_annotation(T0, nul_and_long).error().message(),
              "markers/label: \"bbb\\0" + std::string(296, 'b') + "\" has a nul byte at offset 3");
    EXPECT_EQ(make_annotation(T0, "a\t\"b\"").value().label, "a\t\"b\"");
}

TEST(Meta, KeepsEmptyTextsAndTravelModes) {
    // Mode names are case-sensitive: "Car" is kept as an unknown name with its spelling, while
    // "car" below maps to the known mode.
    const auto meta = make_meta("", "phone", std::nullopt, "id-1", travel_mode_from_name("Car"));
    ASSERT_TRUE(meta);
    EXPECT_EQ(meta->title, "");
    EXPECT_EQ(meta->device, "phone");
    EXPECT_FALSE(meta->notes);
    EXPECT_EQ(meta->identity, "id-1");
    EXPECT_FALSE(meta->travel_mode->is_known());
    EXPECT_EQ(meta->travel_mode->name(), "Car");
    EXPECT_FALSE(meta->sdk_version || meta->sdk_git_commit || meta->sdk_commit_time);
    EXPECT_EQ(make_meta(std::nullopt, std::nullopt, std::nullopt, std::nullopt, travel_mode_from_name("car"))
                  ->travel_mode,
              TravelMode(KnownTravelMode::Car));
}

TEST(Meta, ReportsTheFirstNulByteInFieldOrder) {
    // The explicit length is needed because building from the bare literal would stop at the nul
    // and lose it.
    const std::string nul_at_2("ab\0", 3);
    const std::string nul_at_0("\0", 1);
    // In each case but the last, the next field also holds a nul, at offset 0. A check in the
    // wrong order would therefore name another field and another offset.
    const struct {
        std::expected<Meta, RecordError> made;
        const char* message;
    } cases[] = {
        {make_meta(nul_at_2, nul_at_0, std::nullopt, std::nullopt, std::nullopt),
         "the title value has a nul byte at offset 2"},
        {make_meta("t", nul_at_2, nul_at_0, std::nullopt, std::nullopt),
         "the device value has a nul byte at offset 2"},
        {make_meta(std::nullopt, std::nullopt, nul_at_2, nul_at_0, std::nullopt),
         "the notes value has a nul byte at offset 2"},
        {make_meta(std::nullopt, std::nullopt, std::nullopt, nul_at_2, TravelMode::other(nul_at_0)),
         "the identity value has a nul byte at offset 2"},
        {make_meta(std::nullopt, std::nullopt, std::nullopt, std::nullopt, TravelMode::other(nul_at_2)),
         "the travel mode value has a nul byte at offset 2"},
    };
    for (const auto& c : cases) {
        // Ends the test on an unexpected success, before error() is called on a result that holds
        // a value.
        ASSERT_FALSE(c.made) << c.message;
        EXPECT_EQ(c.made.error().message(), c.message);
    }
    EXPECT_EQ(check_meta_text("title", std::string("x\0", 2)).error().message(),
              "the title value has a nul byte at offset 1");
    EXPECT_TRUE(check_meta_text("title", "fine"));
}

}  // namespace
}  // namespace navolith
