/*
 * Checks which arguments make_channel accepts and the exact message it gives for each refusal.
 * Most tests start from an Args that would be accepted, change only the fields under test, and
 * call make() or error(), which build the inputs anew and pass them on. The tests share no mutable
 * state, so they can run in any order. Because messages are compared whole, changing a word in one
 * breaks tests here, and the last test also pins which rule is reported when several are broken.
 */
#include "navolith/channel.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace navolith {
namespace {

using Components = std::optional<std::vector<std::string>>;

// Sample i lies at i * 1000 microseconds, so times(3) gives 0, 1000 and 2000: distinct and rising.
// A count of 0 gives an empty vector.
std::vector<Timestamp> times(std::size_t count) {
    std::vector<Timestamp> out;
    for (std::size_t i = 0; i < count; ++i)
        out.push_back(*from_unix_micros(static_cast<std::int64_t>(i) * 1000));
    return out;
}

// The fields of one make_channel call, valid by default: an empty scalar channel.
struct Args {
    std::string name = "speed";
    std::size_t rows = 0;
    // A count, not the contents, and independent of rows so that a test can make the two disagree.
    std::size_t values = 0;
    std::optional<ChannelUnit> unit = std::nullopt;
    std::optional<double> period = std::nullopt;
    std::optional<std::string> description = std::nullopt;
    // Absent means a scalar channel. An empty list is different: it asks for a vector channel with
    // no columns, which is refused.
    Components components = std::nullopt;

    std::expected<Channel, ChannelError> make() const {
        return make_channel(name, times(rows), std::vector<double>(values, 1.5), unit, period, description,
                            components);
    }
    // An unexpected success comes back as "(accepted)", so the comparison fails with readable text
    // instead of calling error() on a result that holds a value, which is undefined behaviour.
    std::string error() const {
        const auto channel = make();
        return channel ? "(accepted)" : channel.error().message();
    }
};

const std::string BAD_NAME_TAIL =
    ": must be a lowercase identifier (a lowercase letter or underscore, then lowercase letters, digits, or "
    "underscores)";

TEST(Channel, NamesMustBeLowercaseIdentifiers) {
    for (std::string name : {"speed", "_x", "a1_b", "_", "z9"}) {
        EXPECT_TRUE(is_lowercase_identifier(name)) << name;
        EXPECT_TRUE(Args{.name = name}.make()) << name;
    }
    // The second string is the name as the message shows it: newline and nul are escaped, while
    // the non-ASCII letter stays as it is. The nul case passes an explicit length, since a plain
    // literal would end at the nul and become the valid name "a".
    const std::pair<std::string, std::string> refused[] = {
        {"Speed", "\"Speed\""},
        {"1a", "\"1a\""},
        {"wheel-speed", "\"wheel-speed\""},
        {"", "\"\""},
        {"\u00E4", "\"\u00E4\""},
        {"a b", "\"a b\""},
        {"a\n", "\"a\\n\""},
        {std::string("a\0", 2), "\"a\\0\""},
    };
    for (const auto& [name, shown] : refused) {
        EXPECT_FALSE(is_lowercase_identifier(name)) << shown;
        EXPECT_EQ(Args{.name = name}.error(), "invalid channel name " + shown + BAD_NAME_TAIL);
    }
}

TEST(Channel, KeepsEveryFieldOfAValidChannel) {
    const auto deg = ChannelUnit::recognized("degrees");
    // Two timestamps and three labels call for 2 * 3 = 6 values.
    const auto channel = make_channel("heading", times(2), {1, 2, 3, 4, 5, 6}, *deg, 360.0, "compass",
                                      std::vector<std::string>{"x", "y", "z"});
    ASSERT_TRUE(channel);
    EXPECT_EQ(channel->name, "heading");
    EXPECT_EQ(channel->times, times(2));
    EXPECT_EQ(channel->values, (std::vector<double>{1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(channel->unit, *deg);
    EXPECT_EQ(channel->period_deg, 360.0);
    EXPECT_EQ(channel->description, "compass");
    EXPECT_TRUE(channel->is_vector());
    EXPECT_EQ(channel->column_count(), 3u);

    // NaN and infinities are values like any other.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const auto odd =
        make_channel("x", times(2), {nan, -HUGE_VAL}, std::nullopt, std::nullopt, std::nullopt, std::nullopt);
    ASSERT_TRUE(odd);
    // NaN never compares equal to itself, so an equality check would fail even when the value was
    // kept.
    EXPECT_TRUE(std::isnan(odd->values[0]));
    EXPECT_FALSE(odd->is_vector());
}

TEST(Channel, ComponentsAreCheckedLabelByLabel) {
    using V = std::vector<std::string>;
    // Labels are judged in list order, each for form and repetition, and the first offender is
    // reported. In x, Y, x the bad "Y" comes before the repeated "x"; in a, b, b, B the repeated
    // "b" comes before the bad "B". Checking all forms first and duplicates afterwards would break
    // the last case.
    const std::pair<V, std::string> cases[] = {
        {V{}, "channel \"speed\": a vector channel needs at least one component"},
        {V{"x", "Y", "x"},
         "channel \"speed\": invalid component label \"Y\": must be a lowercase identifier"},
        {V{"x", "y", "x"}, "channel \"speed\": duplicate component label \"x\""},
        {V{"x", ""}, "channel \"speed\": invalid component label \"\": must be a lowercase identifier"},
        {V{"a", "b", "b", "B"}, "channel \"speed\": duplicate component label \"b\""},
    };
    for (const auto& [labels, message] : cases) {
        // The values match the column count, so only the labels can fail.
        EXPECT_EQ((Args{.rows = 1, .values = labels.size(), .components = labels}.error()), message);
    }
    // An empty list fails even when there are no samples at all.
    EXPECT_EQ(Args{.components = V{}}.error(),
              "channel \"speed\": a vector channel needs at least one component");
}

TEST(Channel, ValueCountIsRowsTimesColumns) {
    using V = std::vector<std::string>;
    // The extra parentheses keep the commas inside the braces from being read as macro argument
    // separators.
    EXPECT_TRUE((Args{.rows = 3, .values = 3}.make()));
    EXPECT_EQ((Args{.rows = 3, .values = 4}.error()), "channel \"speed\": expected 3 values but got 4");
    EXPECT_TRUE((Args{.rows = 2, .values = 6, .components = V{"x", "y", "z"}}.make()));
    // Two rows of three columns need 6. The wrong counts include 2, which would suit a scalar
    // channel, and 5 and 7, one off on either side.
    for (std::size_t wrong : {0u, 2u, 5u, 7u}) {
        EXPECT_EQ((Args{.rows = 2, .values = wrong, .components = V{"x", "y", "z"}}.error()),
                  "channel \"speed\": expected 6 values but got " + std::to_string(wrong));
    }
    EXPECT_EQ((Args{.rows = 0, .values = 1}.error()), "channel \"speed\": expected 0 values but got 1");
}

TEST(Channel, WrapPeriodNeedsAPositivePeriodAndTheDegreeUnit) {
    const auto deg = *ChannelUnit::recognized("deg");
    const auto degrees_text = *ChannelUnit::recognized("degrees");
    const auto metres = *ChannelUnit::recognized("m");
    const auto custom = *ChannelUnit::custom("compass deg");
    const std::string bad_period = "channel \"speed\": wrap period must be finite and positive";
    const std::string not_angular = "channel \"speed\": wrap period requires a recognized angular unit";

    EXPECT_TRUE((Args{.unit = deg, .period = 360.0}.make()));
    EXPECT_TRUE((Args{.unit = degrees_text, .period = 360.0}.make()));
    // The smallest positive double passes, so the period has no lower bound beyond being above
    // zero.
    EXPECT_TRUE((Args{.unit = deg, .period = std::numeric_limits<double>::denorm_min()}.make()));
    EXPECT_TRUE((Args{.unit = metres}.make()));  // no period, any unit

    // No unit, two recognized units that are not angles, and a custom label. The custom one
    // contains "deg" yet is refused: the text alone does not make a unit angular.
    for (std::optional<ChannelUnit> unit :
         {std::optional<ChannelUnit>{}, std::optional(metres), std::optional(custom),
          std::optional(*ChannelUnit::recognized("km"))}) {
        EXPECT_EQ((Args{.unit = unit, .period = 360.0}.error()), not_angular);
    }
    // Negative zero equals zero, so it is not positive, and NaN fails every ordered comparison.
    for (double period : {0.0, -0.0, -360.0, std::numeric_limits<double>::quiet_NaN(), HUGE_VAL, -HUGE_VAL}) {
        EXPECT_EQ((Args{.unit = deg, .period = period}.error()), bad_period) << period;
        // With no unit both period rules are broken, and the message shows that the number is
        // checked before the unit.
        EXPECT_EQ((Args{.period = period}.error()), bad_period) << period;
    }
}

TEST(Channel, DescriptionAndUnitChecks) {
    // The length of 7 keeps both nuls, at offsets 4 and 6; the first is the one reported.
    EXPECT_EQ((Args{.description = std::string("abcd\0e\0", 7)}.error()),
              "channel \"speed\": the description has a nul byte at offset 4");
    EXPECT_TRUE((Args{.description = "wheel speed, rear"}.make()));

    const ChannelUnit legacy = channel_unit_from_stored_label(" rpm");
    EXPECT_EQ((Args{.unit = legacy}.error()),
              "channel \"speed\": legacy unit metadata \" rpm\" is not valid writer input");
    // The same label without the leading space is accepted, so coming from a stored label is not
    // in itself a reason for refusal.
    EXPECT_TRUE((Args{.unit = channel_unit_from_stored_label("rpm")}.make()));
}

TEST(Channel, RulesApplyInOrder) {
    using V = std::vector<std::string>;
    const ChannelUnit legacy = channel_unit_from_stored_label("\tx");
    const std::string nul_description("abcd\0", 5);
    // Each step breaks one more rule than the next; the earliest rule is reported.
    Args args{.name = "Bad",
              .rows = 1,
              .values = 5,
              .unit = legacy,
              .period = -1.0,
              .description = nul_description,
              .components = V{}};
    EXPECT_EQ(args.error(), "invalid channel name \"Bad\"" + BAD_NAME_TAIL);
    args.name = "ok";
    EXPECT_EQ(args.error(), "channel \"ok\": the description has a nul byte at offset 4");
    args.description.reset();
    EXPECT_EQ(args.error(), "channel \"ok\": legacy unit metadata \"\\tx\" is not valid writer input");
    // Valid as a unit but not angular, so the legacy rule is now met while the final rule stays
    // broken for later.
    args.unit = *ChannelUnit::custom("rpm");
    EXPECT_EQ(args.error(), "channel \"ok\": a vector channel needs at least one component");
    // One row and one label expect 1 value, which exposes the 5 set at the start.
    args.components = V{"x"};
    EXPECT_EQ(args.error(), "channel \"ok\": expected 1 values but got 5");
    args.values = 1;
    EXPECT_EQ(args.error(), "channel \"ok\": wrap period must be finite and positive");
    args.period = 90.0;
    EXPECT_EQ(args.error(), "channel \"ok\": wrap period requires a recognized angular unit");
    // The degree sign is recognized as an angular unit, which meets the last rule.
    args.unit = *ChannelUnit::recognized("\u00B0");
    EXPECT_TRUE(args.make());
}

}  // namespace
}  // namespace navolith
