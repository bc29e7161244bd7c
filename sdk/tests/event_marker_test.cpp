/*
 * Checks how event markers and their styles are built from a path, an optional annotation, an icon
 * and a colour. Each maker first applies the path rules, then looks at the remaining values, and
 * hands back either the finished object or an error whose text quotes the bad value in escaped
 * form. A marker may also have no path at all, which makes it a skipped one. Finished styles go
 * into a map that keeps one per path and is at last turned into a sorted list.
 */
#include "navolith/event_marker.hpp"

#include <gtest/gtest.h>

namespace navolith {
namespace {

// The result is dereferenced unchecked while the program starts, so the count must stay inside the
// range a Timestamp covers.
const Timestamp T0 = *from_unix_micros(1'700'000'000'000'000);

// Overwrites the middle of a run of 'p' without changing the total length, as long as inner fits
// in the second half: path_of(300, "//") has 300 bytes with the slashes at 150 and 151. This lets
// one path break both the length rule and another one.
std::string path_of(std::size_t length, std::string_view inner = "") {
    std::string path(length, 'p');
    path.replace(length / 2, inner.size(), inner);
    return path;
}

TEST(VariantPath, AcceptsPathsOfTheAllowedBytes) {
    // A single letter or digit is enough, and 255 bytes is the longest path that passes.
    for (const std::string& path : {std::string("power/boot"), std::string("connectivity/agps/request"),
                                    std::string("a"), std::string("A-1_b"), std::string("0"), path_of(255)}) {
        EXPECT_TRUE(validate_variant_path(path)) << path;
    }
}

TEST(VariantPath, FirstFailedRuleDecides) {
    using Kind = VariantPathError::Kind;
    // The rules run in the order empty, leading slash, trailing slash, double slash, length,
    // characters. "//" breaks three of them and reports the first; 300 bytes with "//" inside
    // report the double slash, but 300 bytes with a space report the length.
    const struct {
        std::string path;
        Kind kind;
        const char* fault;
    } cases[] = {
        {"", Kind::Empty, "path is empty"},
        {"/", Kind::LeadingSlash, "starts with '/'"},
        {"//", Kind::LeadingSlash, "starts with '/'"},
        {"/a/", Kind::LeadingSlash, "starts with '/'"},
        {"a/", Kind::TrailingSlash, "ends with '/'"},
        {"a//b", Kind::DoubleSlash, "contains '//'"},
        {path_of(300, "//"), Kind::DoubleSlash, "contains '//'"},
        {path_of(256), Kind::TooLong, "256 bytes, past the 255 bytes the field holds"},
        {path_of(300, " "), Kind::TooLong, "300 bytes, past the 255 bytes the field holds"},
        {"power boot", Kind::BadCharacter,
         "contains characters outside ASCII alphanumeric, hyphen, underscore, and slash"},
        {"caf\u00e9", Kind::BadCharacter,
         "contains characters outside ASCII alphanumeric, hyphen, underscore, and slash"},
        {"a.b", Kind::BadCharacter,
         "contains characters outside ASCII alphanumeric, hyphen, underscore, and slash"},
    };
    for (const auto& c : cases) {
        const auto result = validate_variant_path(c.path);
        ASSERT_FALSE(result) << c.path;
        EXPECT_EQ(result.error().kind, c.kind) << c.path;
        EXPECT_EQ(result.error().path, c.path);
        EXPECT_EQ(result.error().message(),
                  "invalid event marker variant path \"" + c.path + "\": " + c.fault);
        // The length is filled in only when it is the fault; the 300-byte path with a double slash
        // leaves it at 0.
        EXPECT_EQ(result.error().length, c.kind == Kind::TooLong ? c.path.size() : 0u);
    }
}

TEST(VariantPath, MessageEscapesThePath) {
    EXPECT_EQ(
        validate_variant_path("tab\there").error().message(),
        "invalid event marker variant path \"tab\\there\": contains characters outside ASCII alphanumeric, "
        "hyphen, underscore, and slash");
}

TEST(EventMarker, KeepsPathAndAnnotation) {
    const auto marker = make_event_marker("power/boot", T0, "cold start");
    ASSERT_TRUE(marker);
    EXPECT_FALSE(marker->is_skipped());
    EXPECT_EQ(marker->variant_path, "power/boot");
    EXPECT_EQ(marker->sys_time, T0);
    EXPECT_EQ(marker->annotation, "cold start");
    // An empty annotation is stored as absent, the same as passing none.
    EXPECT_EQ(make_event_marker("a", T0, "")->annotation, std::nullopt);
    EXPECT_EQ(make_event_marker("a", T0, std::nullopt)->annotation, std::nullopt);
    // 511 bytes is the longest annotation that fits, and it is kept whole.
    EXPECT_EQ(make_event_marker("a", T0, std::string(511, 'x'))->annotation, std::string(511, 'x'));
}

TEST(EventMarker, WithoutPathIsSkippedUnchecked) {
    // With no path the annotation is not checked, so even 600 bytes succeed.
    const auto skipped = make_event_marker(std::nullopt, T0, std::string(600, 'x'));
    ASSERT_TRUE(skipped);
    EXPECT_TRUE(skipped->is_skipped());
}

TEST(EventMarker, RefusesBadPathOrAnnotation) {
    // Both values are bad here and the path is the one reported.
    EXPECT_EQ(make_event_marker("", T0, std::string(600, 'x')).error().message(),
              "invalid event marker variant path \"\": path is empty");
    const auto too_long = make_event_marker("a", T0, std::string(600, 'x'));
    ASSERT_FALSE(too_long);
    EXPECT_EQ(too_long.error().message(), "invalid event marker annotation: \"" + std::string(600, 'x') +
                                              "\" is 600 bytes, past the 511 bytes the field holds");
    // A nul byte is reported before the length. The nul replaces the sixth of 600 letters, so the
    // message has 5 of them, the escaped nul, and the other 594.
    std::string nul_and_long(600, 'y');
    nul_and_long[5] = '\0';
    EXPECT_EQ(make_event_marker("a", T0, nul_and_long).error().message(),
              "invalid event marker annotation: \"yyyyy\\0" + std::string(594, 'y') +
                  "\" has a nul byte at offset 5");
}

TEST(EventMarkerStyle, IconAndColour) {
    const auto style = make_event_marker_style("power/boot", MarkerIcon::SatelliteLost, "#FF9900");
    ASSERT_TRUE(style);
    EXPECT_EQ(style->variant_path, "power/boot");
    // The style holds the icon as its name; icon() looks that name up again.
    EXPECT_EQ(style->icon_name, "satellite_lost");
    EXPECT_EQ(style->icon(), MarkerIcon::SatelliteLost);
    EXPECT_EQ(style->color, "#FF9900");
    // Lower-case digits are accepted and not converted to upper case.
    EXPECT_EQ(make_event_marker_style("a", std::nullopt, "#ff99aa")->color, "#ff99aa");
    // An empty colour means no colour and is not judged by the hex form.
    EXPECT_EQ(make_event_marker_style("a", std::nullopt, "")->color, std::nullopt);
    const auto bare = make_event_marker_style("a", std::nullopt, std::nullopt);
    EXPECT_EQ(bare->color, std::nullopt);
    EXPECT_EQ(bare->icon_name, std::nullopt);
    EXPECT_EQ(bare->icon(), std::nullopt);
    // Every icon has to have a name that a style accepts, so a new icon whose name cannot be
    // stored fails here.
    for (std::uint64_t code = 0; code < MARKER_ICON_COUNT; ++code) {
        EXPECT_TRUE(make_event_marker_style("a", marker_icon_from_code(code), std::nullopt)) << code;
    }
}

TEST(EventMarkerStyle, RefusesColoursOutsideTheHexForm) {
    // The faults are a missing '#', five digits, seven digits, a letter past F, a space among the
    // digits, and a colour word.
    for (const char* color : {"FF9900", "#FF990", "#FF99001", "#GG9900", "#FF 900", "red"}) {
        const auto style = make_event_marker_style("a", std::nullopt, color);
        ASSERT_FALSE(style) << color;
        EXPECT_EQ(style.error().message(),
                  "invalid event marker color \"" + std::string(color) + "\": expected the #RRGGBB form");
        EXPECT_FALSE(is_hex_color(color));
    }
    // The path error comes first although the colour is bad too.
    EXPECT_EQ(make_event_marker_style("a//b", std::nullopt, "nope").error().message(),
              "invalid event marker variant path \"a//b\": contains '//'");
}

TEST(EventMarkerError, IconNameText) {
    // These errors are built by hand, since the maker takes an icon value and no free text. The
    // explicit length of 3 keeps the bytes after the nul, which a plain literal would cut off.
    FieldError nul{field_error::NulByte{std::string("p\0n", 3), 1}};
    EXPECT_EQ((EventMarkerError{event_marker_error::IconName{nul}}.message()),
              "invalid event marker icon name: \"p\\0n\" has a nul byte at offset 1");
    FieldError long_name{field_error::TooLong{std::string(40, 'i'), 40, 31}};
    EXPECT_EQ((EventMarkerError{event_marker_error::IconName{long_name}}.message()),
              "invalid event marker icon name: \"" + std::string(40, 'i') +
                  "\" is 40 bytes, past the 31 bytes the field holds");
}

TEST(StyleMap, OneStylePerPathInByteOrderLastWins) {
    StyleMap map;
    // "b" goes in twice with "a" between, so the list below must show the later gear icon and
    // black colour, in sorted place and not in order of insertion.
    map.insert(*make_event_marker_style("b", MarkerIcon::Cross, std::nullopt));
    map.insert(*make_event_marker_style("a", std::nullopt, std::nullopt));
    map.insert(*make_event_marker_style("b", MarkerIcon::Gear, "#000000"));
    // Paths from a file are not checked again and may hold any byte.
    map.insert(EventMarkerStyle{"\xc3\xa9", std::nullopt, std::nullopt});
    // Order goes by unsigned byte value: Z is 0x5A, a is 0x61, and the two-byte character starts
    // with 0xC3 and so comes last.
    map.insert(EventMarkerStyle{"Z", std::nullopt, std::nullopt});
    EXPECT_EQ(map.size(), 4u);

    // Turning the map into a list consumes it, which is why the size is checked before this.
    const std::vector<EventMarkerStyle> list = std::move(map).into_list();
    ASSERT_EQ(list.size(), 4u);
    EXPECT_EQ(list[0].variant_path, "Z");
    EXPECT_EQ(list[1].variant_path, "a");
    EXPECT_EQ(list[2].variant_path, "b");
    EXPECT_EQ(list[2].icon_name, "gear");
    EXPECT_EQ(list[2].color, "#000000");
    EXPECT_EQ(list[3].variant_path, "\xc3\xa9");
}

}  // namespace
}  // namespace navolith
