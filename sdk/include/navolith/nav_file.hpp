#pragma once
// The finished content of a navigation data file: what finish() produces, the writer
// stores and the reader returns. Immutable once built; shared by reference count.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "navolith/channel.hpp"
#include "navolith/event_marker.hpp"
#include "navolith/records.hpp"

namespace navolith {

// A fix with the satellite report associated with it (a ghost point holds a
// synthesized fix and the report it was made for).
struct NavPoint {
    NavFix fix;
    std::optional<SatelliteReport> satellites;
    friend bool operator==(const NavPoint&, const NavPoint&) = default;
};

// An annotation placed on the track.
struct Marker {
    std::optional<std::string> label;
    Timestamp time;
    std::uint8_t icon_code = 0;  // a MarkerIcon code; one from a file may be unknown
    double lat = 0.0;
    double lon = 0.0;
    std::optional<MarkerIcon> icon() const { return marker_icon_from_code(icon_code); }
    friend bool operator==(const Marker&, const Marker&) = default;
};

// An event marker placed on the track.
struct EventMarkerPoint {
    std::string variant_path;
    Timestamp sys_time;
    std::optional<std::string> annotation;
    double lat = 0.0;
    double lon = 0.0;
    friend bool operator==(const EventMarkerPoint&, const EventMarkerPoint&) = default;
};

struct NavFile {
    std::vector<NavPoint> points;                       // by primary time
    std::vector<Marker> markers;                        // by annotation time
    std::vector<EventMarkerPoint> event_markers;        // in the order added
    std::vector<EventMarkerStyle> event_marker_styles;  // by variant path
    std::vector<Channel> channels;                      // by name
    Meta meta;                                          // with provenance
    friend bool operator==(const NavFile&, const NavFile&) = default;
};

}  // namespace navolith
