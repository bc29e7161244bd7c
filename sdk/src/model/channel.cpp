#include "navolith/channel.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

#include "navolith/quote.hpp"

namespace navolith {
namespace {

using Kind = ChannelError::Kind;

ChannelError channel_error(Kind kind, const std::string& name) {
    return ChannelError{kind, name, {}};
}

std::optional<ChannelError> check_description(const std::string& name,
                                              const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    const std::size_t nul = text->find('\0');
    if (nul == std::string::npos) return std::nullopt;
    ChannelError error = channel_error(Kind::DescriptionNul, name);
    error.offset = nul;
    return error;
}

std::optional<ChannelError> check_unit(const std::string& name, const std::optional<ChannelUnit>& unit) {
    if (!unit || !unit->is_legacy()) return std::nullopt;
    ChannelError error = channel_error(Kind::LegacyUnit, name);
    error.text = std::string(unit->label());
    return error;
}

std::optional<ChannelError> check_components(const std::string& name,
                                             const std::optional<std::vector<std::string>>& components) {
    if (!components) return std::nullopt;
    if (components->empty()) return channel_error(Kind::EmptyComponents, name);
    for (auto it = components->begin(); it != components->end(); ++it) {
        std::optional<Kind> kind;
        if (!is_lowercase_identifier(*it)) {
            kind = Kind::BadComponent;
        } else if (std::find(components->begin(), it, *it) != it) {
            kind = Kind::DuplicateComponent;
        }
        if (kind) {
            ChannelError error = channel_error(*kind, name);
            error.text = *it;
            return error;
        }
    }
    return std::nullopt;
}

std::optional<ChannelError> check_value_count(const Channel& channel) {
    std::uint64_t expected = 0;
    // An overflowing product cannot match any real value count; it shows as the maximum.
    if (__builtin_mul_overflow(channel.times.size(), channel.column_count(), &expected))
        expected = UINT64_MAX;
    if (expected == channel.values.size()) return std::nullopt;
    ChannelError error = channel_error(Kind::ValueCount, channel.name);
    error.expected = expected;
    error.actual = channel.values.size();
    return error;
}

std::optional<ChannelError> check_period(const Channel& channel) {
    if (!channel.period_deg) return std::nullopt;
    const double period = *channel.period_deg;
    if (!std::isfinite(period) || !(period > 0.0)) return channel_error(Kind::BadPeriod, channel.name);
    const Unit* unit = channel.unit ? std::get_if<Unit>(&channel.unit->value()) : nullptr;
    if (unit == nullptr || *unit != Unit{BaseUnit::Deg, UnitPrefix::None}) {
        return channel_error(Kind::PeriodWithoutAngularUnit, channel.name);
    }
    return std::nullopt;
}

std::optional<ChannelError> first_failure(const Channel& channel) {
    if (!is_lowercase_identifier(channel.name)) return channel_error(Kind::BadName, channel.name);
    if (auto e = check_description(channel.name, channel.description)) return e;
    if (auto e = check_unit(channel.name, channel.unit)) return e;
    if (auto e = check_components(channel.name, channel.components)) return e;
    if (auto e = check_value_count(channel)) return e;
    return check_period(channel);
}

}  // namespace

bool is_lowercase_identifier(std::string_view name) {
    const auto lower = [](char c) { return (c >= 'a' && c <= 'z') || c == '_'; };
    const auto digit = [](char c) { return c >= '0' && c <= '9'; };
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
    if (auto error = first_failure(channel)) return std::unexpected(std::move(*error));
    return channel;
}

std::string ChannelError::message() const {
    const std::string channel = "channel " + quoted(name) + ": ";
    switch (kind) {
        case Kind::BadName:
            return "invalid channel name " + quoted(name) +
                   ": must be a lowercase identifier (a lowercase letter or underscore, "
                   "then lowercase letters, digits, or underscores)";
        case Kind::DescriptionNul:
            return channel + "the description has a nul byte at offset " + std::to_string(offset);
        case Kind::LegacyUnit:
            return channel + "legacy unit metadata " + quoted(text) + " is not valid writer input";
        case Kind::EmptyComponents:
            return channel + "a vector channel needs at least one component";
        case Kind::BadComponent:
            return channel + "invalid component label " + quoted(text) + ": must be a lowercase identifier";
        case Kind::DuplicateComponent:
            return channel + "duplicate component label " + quoted(text);
        case Kind::ValueCount:
            return channel + "expected " + std::to_string(expected) + " values but got " +
                   std::to_string(actual);
        case Kind::BadPeriod:
            return channel + "wrap period must be finite and positive";
        case Kind::PeriodWithoutAngularUnit:
            return channel + "wrap period requires a recognized angular unit";
    }
    return {};
}

}  // namespace navolith
