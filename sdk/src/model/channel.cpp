/*
 * Builds channels from caller data and refuses inconsistent ones with an error that names the
 * channel. make_channel moves its arguments into a Channel and passes it to first_failure, which
 * runs the check functions in a fixed order and stops at the first that returns an error. Each
 * check returns nullopt when its optional input is absent or valid. ChannelError keeps the channel
 * name beside a variant of details, and message() turns the pair into text through the render
 * overloads.
 */
#include "navolith/channel.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

#include "navolith/quote.hpp"

namespace navolith {
namespace {

std::optional<ChannelError> check_description(const std::string& name,
                                              const std::optional<std::string>& text) {
    // The search covers the whole string, embedded nuls included, and reports the first: the bytes
    // a, b, nul, c give offset 2.
    if (!text) return std::nullopt;
    const std::size_t nul = text->find('\0');
    if (nul == std::string::npos) return std::nullopt;
    return ChannelError{name, channel_error::DescriptionNul{nul}};
}

std::optional<ChannelError> check_unit(const std::string& name, const std::optional<ChannelUnit>& unit) {
    if (!unit || !unit->is_legacy()) return std::nullopt;
    return ChannelError{name, channel_error::LegacyUnit{std::string(unit->label())}};
}

std::optional<ChannelError> check_components(const std::string& name,
                                             const std::optional<std::vector<std::string>>& components) {
    if (!components) return std::nullopt;
    // An absent list is fine, but a list that is present must name at least one component.
    if (components->empty()) return ChannelError{name, channel_error::EmptyComponents{}};
    for (auto it = components->begin(); it != components->end(); ++it) {
        if (!is_lowercase_identifier(*it)) return ChannelError{name, channel_error::BadComponent{*it}};
        // Only the labels before this one are searched, so find returns `it` when the label is
        // new. With x, y, x the third step searches x, y, finds the first x and reports the
        // duplicate. The cost grows with the square of the list's length, which suits short lists.
        if (std::find(components->begin(), it, *it) != it) {
            return ChannelError{name, channel_error::DuplicateComponent{*it}};
        }
    }
    return std::nullopt;
}

std::optional<ChannelError> check_value_count(const Channel& channel) {
    // Each time needs one value per column: 3 times with a column_count() of 2 need 6 values, and
    // 5 or 7 are both refused.
    std::uint64_t expected = 0;
    // An overflowing product cannot match any real value count; it shows as the maximum.
    if (__builtin_mul_overflow(channel.times.size(), channel.column_count(), &expected))
        expected = UINT64_MAX;
    if (expected == channel.values.size()) return std::nullopt;
    return ChannelError{channel.name, channel_error::ValueCount{expected, channel.values.size()}};
}

std::optional<ChannelError> check_period(const Channel& channel) {
    if (!channel.period_deg) return std::nullopt;
    const double period = *channel.period_deg;
    // isfinite turns away NaN and the infinities, the comparison turns away zero and negative
    // periods.
    if (!std::isfinite(period) || !(period > 0.0))
        return ChannelError{channel.name, channel_error::BadPeriod{}};
    // The pointer is null both when the channel has no unit and when its unit holds something
    // other than a Unit, so one test below refuses both. The unit must be plain degrees: a
    // prefixed degree compares unequal and fails too.
    const Unit* unit = channel.unit ? std::get_if<Unit>(&channel.unit->value()) : nullptr;
    if (unit == nullptr || *unit != Unit{BaseUnit::Deg, UnitPrefix::None}) {
        return ChannelError{channel.name, channel_error::PeriodWithoutAngularUnit{}};
    }
    return std::nullopt;
}

// The order decides which error a caller sees when several apply. Components come before the value
// count, so an empty list is reported as such and not as a wrong number of values.
std::optional<ChannelError> first_failure(const Channel& channel) {
    if (!is_lowercase_identifier(channel.name)) return ChannelError{channel.name, channel_error::BadName{}};
    if (auto e = check_description(channel.name, channel.description)) return e;
    if (auto e = check_unit(channel.name, channel.unit)) return e;
    if (auto e = check_components(channel.name, channel.components)) return e;
    if (auto e = check_value_count(channel)) return e;
    return check_period(channel);
}

std::string in_channel(const std::string& name) {
    return "channel " + quoted(name) + ": ";
}

// One overload per alternative of ChannelError's detail. An alternative added without its own
// overload stops the visit in message() from compiling.
std::string render(const std::string& name, const channel_error::BadName&) {
    return "invalid channel name " + quoted(name) +
           ": must be a lowercase identifier (a lowercase letter or underscore, "
           "then lowercase letters, digits, or underscores)";
}
std::string render(const std::string& name, const channel_error::DescriptionNul& e) {
    return in_channel(name) + "the description has a nul byte at offset " + std::to_string(e.offset);
}
std::string render(const std::string& name, const channel_error::LegacyUnit& e) {
    return in_channel(name) + "legacy unit metadata " + quoted(e.label) + " is not valid writer input";
}
std::string render(const std::string& name, const channel_error::EmptyComponents&) {
    return in_channel(name) + "a vector channel needs at least one component";
}
std::string render(const std::string& name, const channel_error::BadComponent& e) {
    return in_channel(name) + "invalid component label " + quoted(e.label) +
           ": must be a lowercase identifier";
}
std::string render(const std::string& name, const channel_error::DuplicateComponent& e) {
    return in_channel(name) + "duplicate component label " + quoted(e.label);
}
std::string render(const std::string& name, const channel_error::ValueCount& e) {
    return in_channel(name) + "expected " + std::to_string(e.expected) + " values but got " +
           std::to_string(e.actual);
}
std::string render(const std::string& name, const channel_error::BadPeriod&) {
    return in_channel(name) + "wrap period must be finite and positive";
}
std::string render(const std::string& name, const channel_error::PeriodWithoutAngularUnit&) {
    return in_channel(name) + "wrap period requires a recognized angular unit";
}

}  // namespace

bool is_lowercase_identifier(std::string_view name) {
    const auto lower = [](char c) { return (c >= 'a' && c <= 'z') || c == '_'; };
    const auto digit = [](char c) { return c >= '0' && c <= '9'; };
    // The empty test has to come first, as front() and begin() + 1 need at least one character. So
    // "_" and "gps_2" pass, while "", "2gps" and "Gps" fail.
    if (name.empty() || !lower(name.front())) return false;
    return std::all_of(name.begin() + 1, name.end(), [&](char c) { return lower(c) || digit(c); });
}

std::expected<Channel, ChannelError> make_channel(std::string name, std::vector<Timestamp> times,
                                                  std::vector<double> values, std::optional<ChannelUnit> unit,
                                                  std::optional<double> period_deg,
                                                  std::optional<std::string> description,
                                                  std::optional<std::vector<std::string>> components) {
    Channel channel{std::move(name),       std::move(times),       std::move(values),    std::move(unit),
                    std::move(period_deg), std::move(description), std::move(components)};
    // The error holds its own copy of the name, so it stays valid after the refused channel is
    // destroyed.
    if (auto error = first_failure(channel)) return std::unexpected(std::move(*error));
    return channel;
}

std::string ChannelError::message() const {
    return std::visit([this](const auto& e) { return render(name, e); }, detail);
}

}  // namespace navolith
