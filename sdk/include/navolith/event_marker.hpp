#pragma once
// Event markers, per-variant marker styles and the style map.

#include <cstddef>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "navolith/enums.hpp"
#include "navolith/errors.hpp"
#include "navolith/timestamp.hpp"

namespace navolith {

// Something that happened on the device at a host-clock instant. A marker without a
// variant path is skipped: accepted unchecked and never recorded.
struct EventMarker {
    std::optional<std::string> variant_path;
    Timestamp sys_time;
    std::optional<std::string> annotation;  // never empty when present (unless skipped)
    bool is_skipped() const { return !variant_path.has_value(); }
    friend bool operator==(const EventMarker&, const EventMarker&) = default;
};

// The icon and fill colour of the markers of one variant path. A style read from a file
// may hold an icon name outside the MarkerIcon table or a colour in another notation;
// both are kept verbatim.
struct EventMarkerStyle {
    std::string variant_path;
    std::optional<std::string> icon_name;  // absent: the application's default icon
    std::optional<std::string> color;      // absent: a colour picked from a hash
    std::optional<MarkerIcon> icon() const { return icon_name ? find_marker_icon(*icon_name) : std::nullopt; }
    friend bool operator==(const EventMarkerStyle&, const EventMarkerStyle&) = default;
};

// The path rules, in order: empty, leading slash, trailing slash, "//", over 255 bytes,
// a byte outside ASCII alphanumerics, '-', '_' and '/'.
[[nodiscard]] std::expected<void, VariantPathError> validate_variant_path(std::string_view path);

// A marker (skipped when `variant_path` is absent), or the path or annotation error.
[[nodiscard]] std::expected<EventMarker, EventMarkerError> make_event_marker(
    std::optional<std::string> variant_path, Timestamp sys_time, std::optional<std::string> annotation);

// A style, or the path, icon name or colour error. An empty colour means none.
[[nodiscard]] std::expected<EventMarkerStyle, EventMarkerError> make_event_marker_style(
    std::string variant_path, std::optional<MarkerIcon> icon, std::optional<std::string> color);

// Whether `color` is "#RRGGBB" with hexadecimal digits of either case.
bool is_hex_color(std::string_view color);

// One style per variant path, in byte-wise ascending path order; the last insert wins.
class StyleMap {
  public:
    void insert(EventMarkerStyle style);
    std::size_t size() const { return styles_.size(); }
    std::vector<EventMarkerStyle> into_list() &&;

  private:
    std::map<std::string, EventMarkerStyle, std::less<>> styles_;
};

}  // namespace navolith
