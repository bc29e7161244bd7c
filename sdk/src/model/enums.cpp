/*
 * Maps enum values to their names and back through constant tables whose row number is the enum's
 * numeric value. Going from value to name is a plain index; going from name to value is a linear
 * search with an exact, case-sensitive comparison. Unknown constellation and icon names come back
 * as an UnknownNameError, while an unknown travel mode is kept as free text.
 */
#include "navolith/enums.hpp"

#include <cmath>

#include "navolith/errors.hpp"
#include "navolith/quote.hpp"

namespace navolith {
namespace {

struct ConstellationNames {
    std::string_view name;
    std::string_view display_name;
    std::string_view member_name;
};

// Indexed by code.
constexpr ConstellationNames CONSTELLATIONS[] = {
    {"gps", "GPS", "GPS"},          {"glonass", "GLONASS", "GLONASS"}, {"galileo", "Galileo", "GALILEO"},
    {"beidou", "BeiDou", "BEIDOU"}, {"navic", "NavIC", "NAVIC"},       {"qzss", "QZSS", "QZSS"},
};
// Stops the build when a constellation is added without a row here. It compares counts only, so
// the order of the rows must be kept by hand.
static_assert(std::size(CONSTELLATIONS) == ALL_CONSTELLATIONS.size());

struct EnumNames {
    std::string_view name;
    std::string_view member_name;
};

// Indexed by code.
constexpr EnumNames MARKER_ICONS[] = {
    {"pin", "PIN"},
    {"cross", "CROSS"},
    {"circle", "CIRCLE"},
    {"lightning", "LIGHTNING"},
    {"warning", "WARNING"},
    {"error", "ERROR"},
    {"check", "CHECK"},
    {"satellite", "SATELLITE"},
    {"satellite_lost", "SATELLITE_LOST"},
    {"gear", "GEAR"},
    {"refresh", "REFRESH"},
    {"download", "DOWNLOAD"},
    {"upload", "UPLOAD"},
    {"wrench", "WRENCH"},
};
// The array takes its size from its rows, so a forgotten icon shows up here as a smaller count.
static_assert(std::size(MARKER_ICONS) == MARKER_ICON_COUNT);

// Indexed by order.
constexpr EnumNames KNOWN_TRAVEL_MODES[] = {
    {"car", "CAR"},           {"motorcycle", "MOTORCYCLE"},
    {"bicycle", "BICYCLE"},   {"pedestrian", "PEDESTRIAN"},
    {"boat", "BOAT"},         {"rail", "RAIL"},
    {"aircraft", "AIRCRAFT"},
};
static_assert(std::size(KNOWN_TRAVEL_MODES) == KNOWN_TRAVEL_MODE_COUNT);

}  // namespace

std::string_view constellation_name(Constellation c) {
    // The index is not checked, so the value must be one of the declared constellations; raw codes
    // go through constellation_from_code first.
    return CONSTELLATIONS[static_cast<std::size_t>(c)].name;
}

std::string_view constellation_display_name(Constellation c) {
    return CONSTELLATIONS[static_cast<std::size_t>(c)].display_name;
}

std::string_view constellation_member_name(Constellation c) {
    return CONSTELLATIONS[static_cast<std::size_t>(c)].member_name;
}

std::optional<Constellation> constellation_from_code(std::uint64_t code) {
    // The full 64-bit code is compared before the cast, so a large number cannot be narrowed into
    // a valid one. With six rows, code 5 gives qzss and code 6 gives nullopt.
    if (code >= std::size(CONSTELLATIONS)) return std::nullopt;
    return static_cast<Constellation>(code);
}

std::expected<Constellation, UnknownNameError> constellation_from_name(std::string_view name) {
    for (Constellation c : ALL_CONSTELLATIONS) {
        // Only the lowercase `name` column is matched: "gps" is found, "GPS" is not.
        if (constellation_name(c) == name) return c;
    }
    return std::unexpected(UnknownNameError{name_error::UnknownConstellation{std::string(name)}});
}

std::string_view marker_icon_name(MarkerIcon icon) {
    return MARKER_ICONS[static_cast<std::size_t>(icon)].name;
}

std::string_view marker_icon_member_name(MarkerIcon icon) {
    return MARKER_ICONS[static_cast<std::size_t>(icon)].member_name;
}

std::optional<MarkerIcon> marker_icon_from_code(std::uint64_t code) {
    if (code >= MARKER_ICON_COUNT) return std::nullopt;
    return static_cast<MarkerIcon>(code);
}

std::optional<MarkerIcon> find_marker_icon(std::string_view name) {
    for (std::size_t code = 0; code < MARKER_ICON_COUNT; ++code) {
        // The row number is the result: "gear" is found in row 9 and becomes the icon with code 9.
        if (MARKER_ICONS[code].name == name) return static_cast<MarkerIcon>(code);
    }
    return std::nullopt;
}

std::expected<MarkerIcon, UnknownNameError> marker_icon_from_name(std::string_view name) {
    if (const auto icon = find_marker_icon(name)) return *icon;
    return std::unexpected(UnknownNameError{name_error::UnknownMarkerIcon{std::string(name)}});
}

std::string UnknownNameError::message() const {
    struct Render {
        std::string operator()(const name_error::UnknownConstellation& e) const {
            return "unknown constellation name " + quoted(e.name);
        }
        std::string operator()(const name_error::UnknownMarkerIcon& e) const {
            return "unknown marker icon name " + quoted(e.name);
        }
    };
    return std::visit(Render{}, detail);
}

std::string_view known_travel_mode_name(KnownTravelMode m) {
    return KNOWN_TRAVEL_MODES[static_cast<std::size_t>(m)].name;
}

std::string_view known_travel_mode_member_name(KnownTravelMode m) {
    return KNOWN_TRAVEL_MODES[static_cast<std::size_t>(m)].member_name;
}

std::optional<KnownTravelMode> TravelMode::known() const {
    if (const auto* known = std::get_if<KnownTravelMode>(&value_)) return *known;
    return std::nullopt;
}

std::string_view TravelMode::name() const {
    if (const auto* known = std::get_if<KnownTravelMode>(&value_)) return known_travel_mode_name(*known);
    // This view points into the string held by the TravelMode and must not outlive it or a change
    // to it. A known mode's name comes from the constant table and has no such limit.
    return std::get<std::string>(value_);
}

// Cannot report an unknown name: "car" becomes the known mode, while "Car" matches no row and goes
// to TravelMode::other as text.
TravelMode travel_mode_from_name(std::string_view name) {
    for (std::size_t order = 0; order < KNOWN_TRAVEL_MODE_COUNT; ++order) {
        if (KNOWN_TRAVEL_MODES[order].name == name) return static_cast<KnownTravelMode>(order);
    }
    return TravelMode::other(std::string(name));
}

}  // namespace navolith
