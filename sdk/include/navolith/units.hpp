#pragma once
// The unit catalog, the unit label parser and channel units.

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "navolith/errors.hpp"

namespace navolith {

enum class BaseUnit : std::uint8_t {
    Deg,
    G,
    H,
    KmPerH,
    KmPerHPerS,
    Kn,
    M,
    MPerS,
    MPerS2,
    Min,
    PerH,
    PerMin,
    PerS,
    Percent,
    S
};
enum class UnitPrefix : std::uint8_t { None, Centi, Kilo, Micro, Milli, Nano };

// A catalog unit: a base and a prefix. Every value made by the parser or taken from
// UNIT_CATALOG is one of the 29 catalog entries.
struct Unit {
    BaseUnit base = BaseUnit::Deg;
    UnitPrefix prefix = UnitPrefix::None;
    std::string_view label() const;           // canonical label: "km/h"
    std::string_view attribute_name() const;  // Python class attribute: "KM_PER_H"
    friend bool operator==(const Unit&, const Unit&) = default;
};

// The 29 catalog entries in the order of the Python class attributes.
extern const std::array<Unit, 29> UNIT_CATALOG;

// The catalog unit a label spells (aliases, prefixes, surrounding white space), or nothing.
std::optional<Unit> parse_unit_label(std::string_view label);

// A display-only label: trimmed, non-empty, no control characters, not a catalog unit.
struct CustomUnit {
    std::string label;
    friend bool operator==(const CustomUnit&, const CustomUnit&) = default;
};
// A label an older writer stored that is neither; readable, never writable.
struct LegacyUnit {
    std::string label;
    friend bool operator==(const LegacyUnit&, const LegacyUnit&) = default;
};

class ChannelUnit {
  public:
    using Value = std::variant<Unit, CustomUnit, LegacyUnit>;

    ChannelUnit(Unit unit) : value_(unit) {}
    // Unrecognized when the label is not a catalog unit.
    [[nodiscard]] static std::expected<ChannelUnit, UnitError> recognized(std::string_view label);
    // CustomEmpty, CustomControl or CustomRecognized as the rules say.
    [[nodiscard]] static std::expected<ChannelUnit, UnitError> custom(std::string_view label);
    // Recognized, else custom when the text is a valid custom label, else legacy.
    static ChannelUnit from_stored_label(std::string_view label);

    const Value& value() const { return value_; }
    std::string_view label() const;
    bool is_custom() const { return !std::holds_alternative<Unit>(value_); }
    bool is_legacy() const { return std::holds_alternative<LegacyUnit>(value_); }
    std::size_t hash() const;

    friend bool operator==(const ChannelUnit&, const ChannelUnit&) = default;

  private:
    explicit ChannelUnit(Value value) : value_(std::move(value)) {}
    Value value_;
};

inline ChannelUnit channel_unit_from_stored_label(std::string_view label) {
    return ChannelUnit::from_stored_label(label);
}

}  // namespace navolith
