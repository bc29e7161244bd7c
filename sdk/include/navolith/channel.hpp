#pragma once
// Sensor channels: named scalar or vector series sampled at their own rate.

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "navolith/errors.hpp"
#include "navolith/timestamp.hpp"
#include "navolith/units.hpp"

namespace navolith {

struct Channel {
    std::string name;
    std::vector<Timestamp> times;
    std::vector<double> values;  // row-major: times.size() rows by column_count()
    std::optional<ChannelUnit> unit;
    std::optional<double> period_deg;
    std::optional<std::string> description;
    std::optional<std::vector<std::string>> components;  // present: a vector channel

    bool is_vector() const { return components.has_value(); }
    std::size_t column_count() const { return components ? components->size() : 1; }
    friend bool operator==(const Channel&, const Channel&) = default;
};

// A channel checked by every rule, in order (name, description, unit, components,
// value count, wrap period), or the first failure.
[[nodiscard]] std::expected<Channel, ChannelError> make_channel(
    std::string name, std::vector<Timestamp> times, std::vector<double> values,
    std::optional<ChannelUnit> unit, std::optional<double> period_deg, std::optional<std::string> description,
    std::optional<std::vector<std::string>> components);

// Whether `name` is a lowercase identifier: [a-z_][a-z0-9_]*.
bool is_lowercase_identifier(std::string_view name);

}  // namespace navolith
