#pragma once
// The closed enumerations of the data model with their codes and names, and the
// SNR no-data sentinel rule.

#include <array>
#include <cmath>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace navolith {

struct UnknownNameError;

// GNSS constellation; the code (the enumerator's value) is what files store.
enum class Constellation : std::uint8_t { Gps, Glonass, Galileo, BeiDou, NavIC, Qzss };
inline constexpr std::array ALL_CONSTELLATIONS = {Constellation::Gps,     Constellation::Glonass,
                                                  Constellation::Galileo, Constellation::BeiDou,
                                                  Constellation::NavIC,   Constellation::Qzss};

std::string_view constellation_name(Constellation c);          // "gps", "beidou", ...
std::string_view constellation_display_name(Constellation c);  // "GPS", "BeiDou", ...
std::string_view constellation_member_name(Constellation c);   // "GPS", "BEIDOU", ...
std::optional<Constellation> constellation_from_code(std::uint64_t code);
// Exact, case-sensitive lookup of the lowercase name; UnknownConstellation otherwise.
[[nodiscard]] std::expected<Constellation, UnknownNameError> constellation_from_name(std::string_view name);

// Map marker icon; the code (the enumerator's value) is what files store.
enum class MarkerIcon : std::uint8_t {
    Pin,
    Cross,
    Circle,
    Lightning,
    Warning,
    Error,
    Check,
    Satellite,
    SatelliteLost,
    Gear,
    Refresh,
    Download,
    Upload,
    Wrench
};
inline constexpr std::size_t MARKER_ICON_COUNT = 14;

std::string_view marker_icon_name(MarkerIcon icon);         // wire name: "satellite_lost"
std::string_view marker_icon_member_name(MarkerIcon icon);  // Python member: "SATELLITE_LOST"
std::optional<MarkerIcon> marker_icon_from_code(std::uint64_t code);
// Exact, case-sensitive lookup of the wire name; UnknownMarkerIcon otherwise.
[[nodiscard]] std::expected<MarkerIcon, UnknownNameError> marker_icon_from_name(std::string_view name);
// The same lookup without an error value, for readers that keep unknown names.
std::optional<MarkerIcon> find_marker_icon(std::string_view name);

// The seven known travel modes, in their order.
enum class KnownTravelMode : std::uint8_t { Car, Motorcycle, Bicycle, Pedestrian, Boat, Rail, Aircraft };
inline constexpr std::size_t KNOWN_TRAVEL_MODE_COUNT = 7;
std::string_view known_travel_mode_name(KnownTravelMode m);         // "car"
std::string_view known_travel_mode_member_name(KnownTravelMode m);  // "CAR"

// A travel mode: one of the known modes, or any other name kept verbatim.
class TravelMode {
  public:
    TravelMode(KnownTravelMode known) : value_(known) {}
    static TravelMode other(std::string name) { return TravelMode(std::move(name)); }

    bool is_known() const { return std::holds_alternative<KnownTravelMode>(value_); }
    std::optional<KnownTravelMode> known() const;
    // The wire name: the known mode's name or the kept text.
    std::string_view name() const;

    friend bool operator==(const TravelMode&, const TravelMode&) = default;

  private:
    explicit TravelMode(std::string name) : value_(std::move(name)) {}
    std::variant<KnownTravelMode, std::string> value_;
};

// Exact lookup of the seven names; anything else (the empty text too) is kept as
// another mode. Never fails.
TravelMode travel_mode_from_name(std::string_view name);

// Whether `snr` (already a 32-bit value) is the firmware's "no measurement" 99 dB-Hz:
// |snr - 99| < 0.5 in 32-bit arithmetic. NaN gives false. Inline: per-satellite loops ask.
inline constexpr float SNR_NO_DATA = 99.0f;
inline constexpr float SNR_NO_DATA_TOLERANCE = 0.5f;
inline bool is_snr_no_data_sentinel(float snr) {
    return std::fabs(snr - SNR_NO_DATA) < SNR_NO_DATA_TOLERANCE;
}
// Whether `snr` is a measurement: a number other than the sentinel (NaN fails the test).
inline bool is_snr_measurement(float snr) {
    return std::fabs(snr - SNR_NO_DATA) >= SNR_NO_DATA_TOLERANCE;
}

}  // namespace navolith
