/*
 * Checks the conversions between stored codes, enum values and their texts. For constellations and
 * marker icons, each table row goes from code to value, out to its names, and back from the
 * lower-case name to the same value, with unlisted codes and spellings refused. Travel modes are
 * open instead: text that matches no known name is kept as it is. The last test fixes the limits
 * of the value that marks a missing signal reading.
 */
#include "navolith/enums.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "navolith/errors.hpp"

namespace navolith {
namespace {

TEST(Constellation, NamesByCode) {
    // Each row ties a code to three spellings: the lookup name, the display text and the member
    // name. Only the first is accepted by the name lookup, so changing it would change what text
    // can be read back.
    const struct {
        std::uint64_t code;
        const char* name;
        const char* display;
        const char* member;
    } table[] = {
        {0, "gps", "GPS", "GPS"},
        {1, "glonass", "GLONASS", "GLONASS"},
        {2, "galileo", "Galileo", "GALILEO"},
        {3, "beidou", "BeiDou", "BEIDOU"},
        {4, "navic", "NavIC", "NAVIC"},
        {5, "qzss", "QZSS", "QZSS"},
    };
    for (const auto& row : table) {
        const auto c = constellation_from_code(row.code);
        ASSERT_TRUE(c) << row.code;
        EXPECT_EQ(static_cast<std::uint64_t>(*c), row.code);
        EXPECT_EQ(constellation_name(*c), row.name);
        EXPECT_EQ(constellation_display_name(*c), row.display);
        EXPECT_EQ(constellation_member_name(*c), row.member);
        EXPECT_EQ(constellation_from_name(row.name).value(), *c);
    }
    // 6 is the first code past the table. The largest 64-bit value must be refused as well, not
    // wrapped round into the valid range.
    EXPECT_FALSE(constellation_from_code(6));
    EXPECT_FALSE(constellation_from_code(std::numeric_limits<std::uint64_t>::max()));
}

TEST(Constellation, NameLookupIsExactAndCaseSensitive) {
    EXPECT_EQ(constellation_from_name("beidou").value(), Constellation::BeiDou);
    // The display and member spellings fail, as does a trailing space: the lookup neither folds
    // case nor trims.
    for (const char* name : {"BeiDou", "BEIDOU", "", "sbas", "gps "}) {
        EXPECT_FALSE(constellation_from_name(name).has_value()) << name;
    }
    EXPECT_EQ(constellation_from_name("BeiDou").error().message(), "unknown constellation name \"BeiDou\"");
    // The message shows the name escaped, so a tab appears as a backslash and a t, and not as a
    // raw control character.
    EXPECT_EQ(constellation_from_name("a\tb").error().message(), "unknown constellation name \"a\\tb\"");
}

TEST(MarkerIcon, NamesByCode) {
    // The position in both lists is the icon's code, so "pin" is 0 and "wrench" is 13. Reordering
    // an entry here means a different code for that icon.
    const char* names[] = {"pin",     "cross",    "circle",    "lightning",      "warning",
                           "error",   "check",    "satellite", "satellite_lost", "gear",
                           "refresh", "download", "upload",    "wrench"};
    const char* members[] = {"PIN",     "CROSS",    "CIRCLE",    "LIGHTNING",      "WARNING",
                             "ERROR",   "CHECK",    "SATELLITE", "SATELLITE_LOST", "GEAR",
                             "REFRESH", "DOWNLOAD", "UPLOAD",    "WRENCH"};
    // Stops the build when the icon count changes without this list, which also keeps the loop
    // below from reading past its end.
    static_assert(std::size(names) == MARKER_ICON_COUNT);
    for (std::uint64_t code = 0; code < MARKER_ICON_COUNT; ++code) {
        const auto icon = marker_icon_from_code(code);
        ASSERT_TRUE(icon) << code;
        EXPECT_EQ(marker_icon_name(*icon), names[code]);
        EXPECT_EQ(marker_icon_member_name(*icon), members[code]);
        EXPECT_EQ(marker_icon_from_name(names[code]).value(), *icon);
        // The two lookups must agree; find_marker_icon gives an empty result for an unknown name
        // where marker_icon_from_name gives an error with a message.
        EXPECT_EQ(find_marker_icon(names[code]), icon);
    }
    EXPECT_EQ(marker_icon_name(MarkerIcon::SatelliteLost), "satellite_lost");
    // Codes start at 0, so the count itself is the first one that is not valid.
    EXPECT_FALSE(marker_icon_from_code(MARKER_ICON_COUNT));
    EXPECT_FALSE(marker_icon_from_code(255));
}

TEST(MarkerIcon, NameLookupIsExactAndCaseSensitive) {
    EXPECT_EQ(marker_icon_from_name("satellite_lost").value(), MarkerIcon::SatelliteLost);
    for (const char* name : {"SATELLITE_LOST", "Satellite_Lost", "", "satellite-lost"}) {
        EXPECT_FALSE(marker_icon_from_name(name).has_value()) << name;
        EXPECT_FALSE(find_marker_icon(name)) << name;
    }
    EXPECT_EQ(marker_icon_from_name("SATELLITE_LOST").error().message(),
              "unknown marker icon name \"SATELLITE_LOST\"");
}

TEST(TravelMode, KnownNamesAndOtherText) {
    const char* names[] = {"car", "motorcycle", "bicycle", "pedestrian", "boat", "rail", "aircraft"};
    const char* members[] = {"CAR", "MOTORCYCLE", "BICYCLE", "PEDESTRIAN", "BOAT", "RAIL", "AIRCRAFT"};
    // The enum's numeric order must match both lists, because the loop casts the index straight to
    // a mode.
    for (std::size_t order = 0; order < KNOWN_TRAVEL_MODE_COUNT; ++order) {
        const auto known = static_cast<KnownTravelMode>(order);
        EXPECT_EQ(known_travel_mode_name(known), names[order]);
        EXPECT_EQ(known_travel_mode_member_name(known), members[order]);
        const TravelMode mode = travel_mode_from_name(names[order]);
        EXPECT_EQ(mode.known(), known);
        EXPECT_EQ(mode.name(), names[order]);
    }
    // Unmatched text is no error: "Car" differs by case and the empty text by content, and both
    // come back unchanged through name().
    for (const char* text : {"Car", "", "hovercraft"}) {
        const TravelMode mode = travel_mode_from_name(text);
        EXPECT_FALSE(mode.is_known()) << text;
        EXPECT_EQ(mode.name(), text);
        EXPECT_EQ(mode, TravelMode::other(text));
    }
    EXPECT_EQ(travel_mode_from_name("car"), TravelMode(KnownTravelMode::Car));
    // TravelMode::other does not look its text up, so it differs from the known car even though
    // the text is the same. Only travel_mode_from_name turns "car" into the known mode.
    EXPECT_NE(TravelMode::other("car"), TravelMode(KnownTravelMode::Car));
}

TEST(SnrSentinel, WithinHalfOfNinetyNine) {
    // The accepted range is 98.5 to 99.5 with both ends left out, so 98.6 and 99.49 count as the
    // marker.
    for (float snr : {99.0f, 98.6f, 99.4f, 99.49f}) EXPECT_TRUE(is_snr_no_data_sentinel(snr)) << snr;
    // The two ends are exact in 32 bits and fall outside. NaN and infinity are not taken for the
    // marker, and neither is -99.
    for (float snr : {98.5f, 99.5f, 0.0f, -99.0f, std::numeric_limits<float>::quiet_NaN(),
                      std::numeric_limits<float>::infinity()}) {
        EXPECT_FALSE(is_snr_no_data_sentinel(snr)) << snr;
    }
    // The test is on the 32-bit value: 98.50000001 rounds to 98.5.
    EXPECT_FALSE(is_snr_no_data_sentinel(static_cast<float>(98.50000001)));
}

}  // namespace
}  // namespace navolith
