// Markers, event markers and event marker styles.

#include "navolith/log.hpp"
#include "navolith/quote.hpp"
#include "navolith/text_field.hpp"
#include "read/steps.hpp"
#include "storage/layout.hpp"

namespace navolith::read {
namespace {

namespace L = layout;

template <class T>
Result<void> read_into(const GroupReader& g, std::string_view name, std::vector<T>& target) {
    auto column = g.column<T>(name);
    if (!column) return std::unexpected(column.error());
    target = std::move(*column);
    return {};
}

Result<void> check_all_rows(std::string_view group, std::uint64_t expected,
                            std::initializer_list<std::pair<std::string_view, std::uint64_t>> counts) {
    for (auto [name, count] : counts) {
        if (auto r = check_rows(group, name, expected, count); !r) return r;
    }
    return {};
}

std::optional<std::string> empty_as_absent(std::string text) {
    if (text.empty()) return std::nullopt;
    return text;
}

FileError empty_record(std::string_view group, std::uint64_t record) {
    return FileError{file_error::EmptyRecord{std::string(group), std::string(L::VARIANT_PATH), record}};
}

}  // namespace

Result<std::vector<Marker>> read_markers(const Source& source) {
    auto group = optional_group(source, L::MARKERS);
    if (!group) return std::unexpected(group.error());
    std::vector<Marker> markers;
    if (!*group) return markers;
    const GroupReader& g = **group;
    std::vector<std::int64_t> time;
    std::vector<double> lat, lon;
    std::vector<std::uint8_t> icon, label;
    if (auto r = read_into(g, L::TIME, time); !r) return std::unexpected(r.error());
    if (auto r = read_into(g, L::LAT, lat); !r) return std::unexpected(r.error());
    if (auto r = read_into(g, L::LON, lon); !r) return std::unexpected(r.error());
    if (auto r = read_into(g, L::ICON, icon); !r) return std::unexpected(r.error());
    if (auto r = read_into(g, L::LABEL, label); !r) return std::unexpected(r.error());
    const std::uint64_t n = time.size();
    if (auto r = check_all_rows(L::MARKERS, n,
                                {{L::LAT, lat.size()},
                                 {L::LON, lon.size()},
                                 {L::ICON, icon.size()},
                                 {L::LABEL, field_rows(label, LABEL_WIDTH)}});
        !r) {
        return std::unexpected(r.error());
    }
    for (std::uint64_t i = 0; i < n; ++i) {
        auto text = field_text(label, LABEL_WIDTH, i, L::MARKERS, L::LABEL);
        if (!text) return std::unexpected(text.error());
        if (icon[i] >= MARKER_ICON_COUNT) {
            NAVOLITH_LOG(
                LOG_READ, LogLevel::Warning,
                "unrecognized markers/icon code " + std::to_string(icon[i]) + ", preserving it as-is");
        }
        auto t = stored_time(time[i], L::MARKERS, L::TIME, i);
        if (!t) return std::unexpected(t.error());
        markers.push_back(Marker{empty_as_absent(std::move(*text)), *t, icon[i], lat[i], lon[i]});
    }
    return markers;
}

Result<std::vector<EventMarkerPoint>> read_event_markers(const Source& source) {
    auto group = optional_group(source, L::EVENT_MARKERS);
    if (!group) return std::unexpected(group.error());
    std::vector<EventMarkerPoint> markers;
    if (!*group) return markers;
    const GroupReader& g = **group;
    std::vector<std::uint64_t> time;
    std::vector<double> lat, lon;
    std::vector<std::uint8_t> path, annotation;
    if (auto r = read_into(g, L::SYS_TIME_US, time); !r) return std::unexpected(r.error());
    if (auto r = read_into(g, L::LAT, lat); !r) return std::unexpected(r.error());
    if (auto r = read_into(g, L::LON, lon); !r) return std::unexpected(r.error());
    if (auto r = read_into(g, L::VARIANT_PATH, path); !r) return std::unexpected(r.error());
    if (auto r = read_into(g, L::ANNOTATION, annotation); !r) return std::unexpected(r.error());
    const std::uint64_t n = time.size();
    if (auto r = check_all_rows(L::EVENT_MARKERS, n,
                                {{L::LAT, lat.size()},
                                 {L::LON, lon.size()},
                                 {L::VARIANT_PATH, field_rows(path, VARIANT_PATH_WIDTH)},
                                 {L::ANNOTATION, field_rows(annotation, ANNOTATION_WIDTH)}});
        !r) {
        return std::unexpected(r.error());
    }
    for (std::uint64_t i = 0; i < n; ++i) {
        auto p = field_text(path, VARIANT_PATH_WIDTH, i, L::EVENT_MARKERS, L::VARIANT_PATH);
        if (!p) return std::unexpected(p.error());
        auto a = field_text(annotation, ANNOTATION_WIDTH, i, L::EVENT_MARKERS, L::ANNOTATION);
        if (!a) return std::unexpected(a.error());
        auto t = stored_optional_time(time[i], L::EVENT_MARKERS, L::SYS_TIME_US, i);
        if (!t) return std::unexpected(t.error());
        if (!*t) return std::unexpected(FileError{file_error::EventMarkerWithoutTime{i}});
        if (p->empty()) return std::unexpected(empty_record(L::EVENT_MARKERS, i));
        markers.push_back(
            EventMarkerPoint{std::move(*p), **t, empty_as_absent(std::move(*a)), lat[i], lon[i]});
    }
    return markers;
}

Result<std::vector<EventMarkerStyle>> read_event_marker_styles(const Source& source) {
    auto group = optional_group(source, L::EVENT_MARKER_STYLES);
    if (!group) return std::unexpected(group.error());
    std::vector<EventMarkerStyle> styles;
    if (!*group) return styles;
    const GroupReader& g = **group;
    std::vector<std::uint8_t> path, icon, color;
    if (auto r = read_into(g, L::VARIANT_PATH, path); !r) return std::unexpected(r.error());
    if (auto r = read_into(g, L::ICON_NAME, icon); !r) return std::unexpected(r.error());
    if (auto r = read_into(g, L::COLOR_HEX, color); !r) return std::unexpected(r.error());
    const std::uint64_t n = field_rows(path, VARIANT_PATH_WIDTH);
    if (auto r = check_all_rows(L::EVENT_MARKER_STYLES, n,
                                {{L::ICON_NAME, field_rows(icon, ICON_NAME_WIDTH)},
                                 {L::COLOR_HEX, field_rows(color, COLOR_WIDTH)}});
        !r) {
        return std::unexpected(r.error());
    }
    for (std::uint64_t i = 0; i < n; ++i) {
        auto p = field_text(path, VARIANT_PATH_WIDTH, i, L::EVENT_MARKER_STYLES, L::VARIANT_PATH);
        if (!p) return std::unexpected(p.error());
        auto icon_name = field_text(icon, ICON_NAME_WIDTH, i, L::EVENT_MARKER_STYLES, L::ICON_NAME);
        if (!icon_name) return std::unexpected(icon_name.error());
        auto c = field_text(color, COLOR_WIDTH, i, L::EVENT_MARKER_STYLES, L::COLOR_HEX);
        if (!c) return std::unexpected(c.error());
        if (p->empty()) return std::unexpected(empty_record(L::EVENT_MARKER_STYLES, i));
        if (!icon_name->empty() && !find_marker_icon(*icon_name)) {
            NAVOLITH_LOG(LOG_READ, LogLevel::Warning,
                         "unrecognized event_marker_styles/icon_name value " + quoted(*icon_name) +
                             ", preserving it as-is");
        }
        if (!c->empty() && !is_hex_color(*c)) {
            NAVOLITH_LOG(
                LOG_READ, LogLevel::Warning,
                "unrecognized event_marker_styles/color_hex value " + quoted(*c) + ", preserving it as-is");
        }
        styles.push_back(EventMarkerStyle{std::move(*p), empty_as_absent(std::move(*icon_name)),
                                          empty_as_absent(std::move(*c))});
    }
    return styles;
}

}  // namespace navolith::read
