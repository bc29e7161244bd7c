/*
 * Checks the units a channel can carry, from the fixed catalog up to labels read from storage. A
 * unit is a base with a prefix, and the parser turns many spellings into one catalog entry with
 * one canonical label. ChannelUnit builds on that parser: recognized accepts what it parses,
 * custom accepts what it does not, and a stored label is read as either of these or kept verbatim
 * as legacy. The tests follow the same order, and the last one fixes what equality and hashing
 * mean across the three kinds.
 */
#include "navolith/units.hpp"

#include <gtest/gtest.h>

#include <iterator>
#include <string>

namespace navolith {
namespace {

using B = BaseUnit;
using P = UnitPrefix;

TEST(UnitCatalog, EntriesInAttributeOrderWithTheirSpellings) {
    // Rows are compared with the catalog index by index, so their order matters as much as their
    // content.
    const struct {
        Unit unit;
        std::string_view label;
        std::string_view attribute_name;
    } expected[] = {
        {{B::Deg, P::None}, "deg", "DEG"},
        {{B::M, P::None}, "m", "M"},
        {{B::M, P::Nano}, "nm", "NM"},
        {{B::M, P::Micro}, "um", "UM"},
        {{B::M, P::Milli}, "mm", "MM"},
        {{B::M, P::Centi}, "cm", "CM"},
        {{B::M, P::Kilo}, "km", "KM"},
        {{B::KmPerH, P::None}, "km/h", "KM_PER_H"},
        {{B::MPerS, P::None}, "m/s", "M_PER_S"},
        {{B::MPerS, P::Milli}, "mm/s", "MM_PER_S"},
        {{B::MPerS, P::Centi}, "cm/s", "CM_PER_S"},
        {{B::Kn, P::None}, "kn", "KN"},
        {{B::MPerS2, P::None}, "m/s2", "M_PER_S2"},
        {{B::MPerS2, P::Milli}, "mm/s2", "MM_PER_S2"},
        {{B::MPerS2, P::Centi}, "cm/s2", "CM_PER_S2"},
        {{B::G, P::None}, "g", "G"},
        {{B::G, P::Micro}, "ug", "UG"},
        {{B::G, P::Milli}, "mg", "MG"},
        {{B::KmPerHPerS, P::None}, "km/h/s", "KM_PER_H_PER_S"},
        {{B::S, P::Nano}, "ns", "NS"},
        {{B::S, P::Micro}, "us", "US"},
        {{B::S, P::Milli}, "ms", "MS"},
        {{B::S, P::None}, "s", "S"},
        {{B::Min, P::None}, "min", "MIN"},
        {{B::H, P::None}, "h", "H"},
        {{B::Percent, P::None}, "%", "PERCENT"},
        {{B::PerS, P::None}, "per s", "PER_S"},
        {{B::PerMin, P::None}, "per min", "PER_MIN"},
        {{B::PerH, P::None}, "per h", "PER_H"},
    };
    // A unit added to the catalog without a row here stops the build, and the loop below can index
    // both arrays with one counter.
    static_assert(std::size(expected) == UNIT_CATALOG.size());
    for (std::size_t i = 0; i < UNIT_CATALOG.size(); ++i) {
        const Unit unit = UNIT_CATALOG[i];
        EXPECT_EQ(unit, expected[i].unit) << i;
        EXPECT_EQ(unit.label(), expected[i].label) << i;
        EXPECT_EQ(unit.attribute_name(), expected[i].attribute_name) << i;
        // Every canonical label parses back to its own entry.
        EXPECT_EQ(parse_unit_label(unit.label()), unit) << unit.label();
    }
}

TEST(UnitLabelParser, AcceptsAliasesPrefixesAndPadding) {
    // Each pair is a text and the canonical label it must parse to. Matching is by exact spelling:
    // "G" and "mG" are accepted as aliases, while other changes of case are refused in the next
    // test. Both code points used for micro, U+00B5 and U+03BC, lead to the same prefix.
    const std::pair<std::string_view, std::string_view> cases[] = {
        // aliases
        {"G", "g"},
        {"\u00B0", "deg"},
        {"degree", "deg"},
        {"degrees", "deg"},
        {"hr", "h"},
        {"hour", "h"},
        {"hours", "h"},
        {"sec", "s"},
        {"second", "s"},
        {"seconds", "s"},
        {"meter", "m"},
        {"metre", "m"},
        {"meters", "m"},
        {"metres", "m"},
        {"mG", "mg"},
        {"kph", "km/h"},
        {"kmph", "km/h"},
        {"kmh", "km/h"},
        {"mps", "m/s"},
        {"mps2", "m/s2"},
        {"m/s/s", "m/s2"},
        {"percent", "%"},
        // superscript two, before the rates and before the split
        {"m/s\u00B2", "m/s2"},
        {"cm/s\u00B2", "cm/s2"},
        {"mm/s2", "mm/s2"},
        // rates and fractions
        {"per min", "per min"},
        {"per s", "per s"},
        {"per h", "per h"},
        {"%", "%"},
        {"km/h/s", "km/h/s"},
        {"km/h", "km/h"},
        {"cm/s", "cm/s"},
        // prefixes; both micro signs
        {"nm", "nm"},
        {"ns", "ns"},
        {"\u00B5s", "us"},
        {"\u03BCs", "us"},
        {"\u00B5m", "um"},
        {"\u03BCg", "ug"},
        {"mm", "mm"},
        {"ms", "ms"},
        {"mg", "mg"},
        {"cm", "cm"},
        {"km", "km"},
        {"kn", "kn"},
        {"min", "min"},
        // Unicode white space at both ends
        {"  km/h\t", "km/h"},
        {" G ", "g"},
        {"\n\v\f\rs\u0085", "s"},
        {"\u00A0deg\u1680", "deg"},
        {"\u2000\u200Am\u2028\u2029", "m"},
        {"\u202Fh\u205F\u3000", "h"},
    };
    for (const auto& [text, canonical] : cases) {
        const auto unit = parse_unit_label(text);
        // The assertion ends the test on a refused text, which keeps the dereference below from
        // touching an empty result.
        ASSERT_TRUE(unit) << text;
        EXPECT_EQ(unit->label(), canonical) << text;
    }
}

TEST(UnitLabelParser, RefusesEverythingElse) {
    // A known prefix before a known unit is not enough: "kg", "cg" and "km/s" are built from valid
    // parts but have no catalog entry. Inner spacing must match exactly, so "per  min" with two
    // spaces fails. An alias does not extend to its variants either: "mps2" is accepted, "mps"
    // with a superscript two is not.
    const std::string_view cases[] = {
        "",
        "   ",
        "KM/H",
        "Km/h",
        "Deg",
        "knots",
        "km/s",
        "um/s",
        "m/h",
        "m/s/s/s",
        "km/h/s/s",
        "km/h/h",
        "/",
        "m/",
        "/s",
        "m//s",
        "m / s",
        "per  min",
        "per m",
        "mps\u00B2",
        "M",
        "S",
        "kdeg",
        "cg",
        "ng",
        "ks",
        "kg",
        "um2",
        "mmm",
        "\u00B5",
        "\u00B5n",
        "x",
        "m\u200Bs",
        // a U+200B (zero width space) is not White_Space and stays
        "\u200Bm",
        // trimming needs whole characters: a lone byte of a white space sequence stays
        "\xC2m",
        "m\xA0",
    };
    for (std::string_view text : cases) EXPECT_FALSE(parse_unit_label(text)) << text;
    // A nul is part of the text, not its end.
    EXPECT_FALSE(parse_unit_label(std::string_view("m\0", 2)));
}

TEST(ChannelUnit, RecognizedGivesTheCanonicalUnitOrNamesTheLabel) {
    // The first element names std::pair so that the type of the list can be deduced; the bare
    // braces after it could not supply one.
    for (const auto& [text, canonical] : {std::pair{"kph", "km/h"},
                                          {"degrees", "deg"},
                                          {"m/s\u00B2", "m/s2"},
                                          {" G ", "g"},
                                          {"percent", "%"}}) {
        const auto unit = ChannelUnit::recognized(text);
        ASSERT_TRUE(unit) << text;
        // The unit reports the canonical label and not the text it was made from.
        EXPECT_EQ(unit->label(), canonical);
        EXPECT_FALSE(unit->is_custom());
        EXPECT_FALSE(unit->is_legacy());
    }
    // Two spellings of one unit compare equal, so the spelling passed in plays no part in the
    // value.
    EXPECT_EQ(*ChannelUnit::recognized("kph"), *ChannelUnit::recognized("km/h"));

    // Case matters here: "km/h" is recognized and "Km/h" is not. The message points to custom,
    // which is the way to keep such a label for display.
    const auto refused = ChannelUnit::recognized("Km/h");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(),
              "unrecognized channel unit \"Km/h\"; use ChannelUnit::custom for a display-only unit");
    // The label as passed, untrimmed and escaped.
    EXPECT_EQ(ChannelUnit::recognized(" rpm\t").error().message(),
              "unrecognized channel unit \" rpm\\t\"; use ChannelUnit::custom for a display-only unit");
}

TEST(ChannelUnit, CustomTrimsAndChecksInOrder) {
    const auto rpm = ChannelUnit::custom("  rpm  ");
    ASSERT_TRUE(rpm);
    EXPECT_EQ(rpm->label(), "rpm");
    EXPECT_TRUE(rpm->is_custom());
    EXPECT_FALSE(rpm->is_legacy());
    // A tab is a control character, yet it is accepted at the ends because trimming comes before
    // that check. Inside the label, as in "r\tpm" below, it is refused.
    EXPECT_EQ(ChannelUnit::custom("\trpm\t")->label(), "rpm");
    // The no-break space in front and the plain space behind are trimmed, while the single spaces
    // between the words stay.
    EXPECT_EQ(ChannelUnit::custom("\u00A0beats per minute ")->label(), "beats per minute");

    // The checks see the trimmed label, so a text of white space alone is reported as empty.
    // Control characters include U+007F and the range with U+0085 and U+009F. The nul case passes
    // its length, since a plain literal would end at "r" and be a valid label. A padded recognized
    // label is quoted trimmed here, whereas recognized quotes its input as passed.
    const std::pair<std::string_view, std::string_view> refused[] = {
        {"  ", "a custom channel unit cannot be empty"},
        {"", "a custom channel unit cannot be empty"},
        {"\u3000\u00A0", "a custom channel unit cannot be empty"},
        {"r\tpm", "a custom channel unit cannot contain control characters"},
        {"rpm\x7F", "a custom channel unit cannot contain control characters"},
        {"r\u0085pm", "a custom channel unit cannot contain control characters"},
        {"r\u009Fpm", "a custom channel unit cannot contain control characters"},
        {std::string_view("r\0pm", 4), "a custom channel unit cannot contain control characters"},
        {"kph", "channel unit \"kph\" is recognized; use ChannelUnit::recognized instead"},
        {"  m/s\u00B2 ", "channel unit \"m/s\u00B2\" is recognized; use ChannelUnit::recognized instead"},
    };
    for (const auto& [text, message] : refused) {
        const auto unit = ChannelUnit::custom(text);
        ASSERT_FALSE(unit) << text;
        EXPECT_EQ(unit.error().message(), message);
    }
    // U+00A0 is white space, not a control character, and U+00A0 inside a label stays.
    EXPECT_EQ(ChannelUnit::custom("r\u00A0pm")->label(), "r\u00A0pm");
}

TEST(ChannelUnit, StoredLabelsReadAsRecognizedCustomOrLegacy) {
    // A label that parses is Recognized, even when padded. One that custom would accept unchanged
    // is Custom. The rest is Legacy and keeps its exact text: " rpm" would lose its space by
    // trimming, "" is empty, and "r\npm" holds a control character.
    enum class Reads { Recognized, Custom, Legacy };
    const struct {
        std::string_view stored;
        Reads reads;
        std::string_view label;
    } cases[] = {
        {"kmph", Reads::Recognized, "km/h"},
        {" km/h ", Reads::Recognized, "km/h"},
        {"rpm", Reads::Custom, "rpm"},
        {"beats per minute", Reads::Custom, "beats per minute"},
        {" rpm", Reads::Legacy, " rpm"},
        {"rpm\u3000", Reads::Legacy, "rpm\u3000"},
        {"", Reads::Legacy, ""},
        {"r\npm", Reads::Legacy, "r\npm"},
    };
    for (const auto& c : cases) {
        // The result is used without a check because reading a stored label returns a unit
        // directly and has no error to report, unlike recognized and custom.
        const ChannelUnit unit = channel_unit_from_stored_label(c.stored);
        EXPECT_EQ(unit.label(), c.label) << c.stored;
        // Legacy units count as custom too, so is_custom alone does not tell the two apart;
        // is_legacy does.
        EXPECT_EQ(unit.is_custom(), c.reads != Reads::Recognized) << c.stored;
        EXPECT_EQ(unit.is_legacy(), c.reads == Reads::Legacy) << c.stored;
    }
    // A label read from storage equals the unit built directly, so units compare alike whichever
    // way they were made.
    EXPECT_EQ(channel_unit_from_stored_label("rpm"), *ChannelUnit::custom("rpm"));
    EXPECT_EQ(channel_unit_from_stored_label("km/h"), ChannelUnit(Unit{B::KmPerH, P::None}));
}

TEST(ChannelUnit, EqualityAndHashGoByAlternativeAndValue) {
    // Each kind is built twice, for custom and recognized units by two different routes, so
    // equality cannot rest on how a unit was made.
    const ChannelUnit kmh = *ChannelUnit::recognized("kph");
    const ChannelUnit kmh_again = ChannelUnit(Unit{B::KmPerH, P::None});
    const ChannelUnit custom = *ChannelUnit::custom("rpm");
    const ChannelUnit custom_again = channel_unit_from_stored_label("rpm");
    const ChannelUnit legacy = channel_unit_from_stored_label(" rpm");
    const ChannelUnit legacy_again = channel_unit_from_stored_label(" rpm");

    EXPECT_EQ(kmh, kmh_again);
    // Equal units must hash alike or hashed containers would miss them. Unequal units may share a
    // hash, so nothing is asserted about the hashes of those.
    EXPECT_EQ(kmh.hash(), kmh_again.hash());
    EXPECT_EQ(custom, custom_again);
    EXPECT_EQ(custom.hash(), custom_again.hash());
    EXPECT_EQ(legacy, legacy_again);
    EXPECT_EQ(legacy.hash(), legacy_again.hash());
    EXPECT_NE(kmh, custom);
    EXPECT_NE(custom, legacy);
    // The base alone does not decide equality: with the same base M, the prefixes Milli and Micro
    // make different units.
    EXPECT_NE(ChannelUnit(Unit{B::M, P::Milli}), ChannelUnit(Unit{B::M, P::Micro}));
}

}  // namespace
}  // namespace navolith
