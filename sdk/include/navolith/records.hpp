#pragma once
// The plain value records a recorder hands to the builder and the reader hands back.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "navolith/enums.hpp"
#include "navolith/errors.hpp"
#include "navolith/timestamp.hpp"

namespace navolith {

// One GNSS fix. At least one of the two times is present (make_nav_fix checks it).
// Values are kept as given, NaN included.
struct NavFix {
    double lat = 0.0;
    double lon = 0.0;
    std::optional<Timestamp> gps_time;  // receiver (GNSS) time
    std::optional<Timestamp> sys_time;  // recording host's clock
    std::optional<double> heading;
    std::optional<double> speed_mps;
    std::optional<double> eph_m;
    friend bool operator==(const NavFix&, const NavFix&) = default;
};

// One tracked satellite; the three measurements are 32-bit floats.
struct Satellite {
    Constellation constellation = Constellation::Gps;
    std::uint32_t prn = 0;
    bool in_fix = false;
    std::optional<float> elevation;
    std::optional<float> azimuth;
    std::optional<float> snr;
    friend bool operator==(const Satellite&, const Satellite&) = default;
};

// The satellites tracked at one instant. At least one of the two times is present.
struct SatelliteReport {
    std::vector<Satellite> tracked;
    std::optional<Timestamp> gps_time;
    std::optional<Timestamp> sys_time;
    friend bool operator==(const SatelliteReport&, const SatelliteReport&) = default;
};

// A user map annotation. `icon_code` is a MarkerIcon code; one read from a file may lie
// outside the table and is kept.
struct Annotation {
    Timestamp time;
    std::optional<std::string> label;  // never empty when present
    std::uint8_t icon_code = 0;
    std::optional<MarkerIcon> icon() const { return marker_icon_from_code(icon_code); }
    friend bool operator==(const Annotation&, const Annotation&) = default;
};

// File-level metadata plus the provenance of the build that wrote the file.
struct Meta {
    std::optional<std::string> title;
    std::optional<std::string> device;
    std::optional<std::string> notes;
    std::optional<std::string> identity;
    std::optional<TravelMode> travel_mode;
    std::optional<std::string> sdk_version;
    std::optional<std::string> sdk_git_commit;
    std::optional<Timestamp> sdk_commit_time;
    friend bool operator==(const Meta&, const Meta&) = default;
};

// A fix, or MissingTime when both times are absent.
[[nodiscard]] std::expected<NavFix, RecordError> make_nav_fix(double lat, double lon,
                                                              std::optional<Timestamp> gps_time,
                                                              std::optional<Timestamp> sys_time,
                                                              std::optional<double> heading = std::nullopt,
                                                              std::optional<double> speed_mps = std::nullopt,
                                                              std::optional<double> eph_m = std::nullopt);

// A satellite; the 64-bit measurements are rounded to the nearest 32-bit float.
Satellite make_satellite(Constellation constellation, std::uint32_t prn, bool in_fix = false,
                         std::optional<double> elevation = std::nullopt,
                         std::optional<double> azimuth = std::nullopt,
                         std::optional<double> snr = std::nullopt);

// A report, or MissingTime when both times are absent.
[[nodiscard]] std::expected<SatelliteReport, RecordError> make_satellite_report(
    std::vector<Satellite> tracked, std::optional<Timestamp> gps_time, std::optional<Timestamp> sys_time);

// An annotation; an empty label becomes absent; a label with a nul byte or longer than
// 255 bytes fails with Label (FieldWrite of markers/label).
[[nodiscard]] std::expected<Annotation, RecordError> make_annotation(Timestamp time,
                                                                     std::optional<std::string> label,
                                                                     MarkerIcon icon = MarkerIcon::Pin);

// Metadata without provenance; the first nul byte in title, device, notes, identity or
// the travel mode's name fails with NulByte naming the field.
[[nodiscard]] std::expected<Meta, RecordError> make_meta(std::optional<std::string> title,
                                                         std::optional<std::string> device,
                                                         std::optional<std::string> notes,
                                                         std::optional<std::string> identity,
                                                         std::optional<TravelMode> travel_mode);

// The nul-byte rule for one metadata text, with the field's word ("title", "device",
// "notes", "identity", "travel mode").
[[nodiscard]] std::expected<void, RecordError> check_meta_text(std::string_view word, std::string_view text);

}  // namespace navolith
