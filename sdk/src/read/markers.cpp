// Markers, event markers and event marker styles.

#include "navolith/log.hpp"
#include "navolith/quote.hpp"
#include "navolith/text_field.hpp"
#include "read/steps.hpp"
#include "result.hpp"
#include "storage/layout.hpp"

namespace navolith::read {
namespace {

namespace L = layout;

// Compares the counts in the order given and stops at the first mismatch, so the order of the list
// decides which dataset the error names.
[[nodiscard]] Status check_all_rows(
    std::string_view group, std::uint64_t expected,
    std::initializer_list<std::pair<std::string_view, std::uint64_t>> counts) {
    for (auto [name, count] : counts) NAVOLITH_TRY(check_rows(group, name, expected, count));
    return {};
}

// An empty text of an optional field means none.
void push_optional_text(TextColumn& column, const std::string& text) {
    if (text.empty()) {
        column.push_back(std::nullopt);
    } else {
        column.push_back(std::string_view(text));
    }
}

// The dataset in the error is fixed to the variant path, so this fits only groups keyed by that
// column; `record` is the row's index.
FileError empty_record(std::string_view group, std::uint64_t record) {
    return FileError{file_error::EmptyRecord{std::string(group), std::string(L::VARIANT_PATH), record}};
}

}  // namespace

// A file without the group gives empty columns, not an error. The numeric columns are read whole
// and moved into the result at the end; only the labels are built row by row.
Result<MarkerColumns> read_markers(const Source& source) {
    namespace D = L::markers;
    auto group = optional_group(source, L::MARKERS);
    NAVOLITH_TRY(group);
    MarkerColumns markers;
    if (!*group) return markers;
    const GroupReader& g = **group;
    auto time = g.read(D::time);
    NAVOLITH_TRY(time);
    auto lat = g.read(D::lat);
    NAVOLITH_TRY(lat);
    auto lon = g.read(D::lon);
    NAVOLITH_TRY(lon);
    auto icon = g.read(D::icon);
    NAVOLITH_TRY(icon);
    auto label = g.read(D::label);
    NAVOLITH_TRY(label);
    // `time` sets the row count the others must match, which lets the loop index them all by `i`:
    // with 3 times and 2 icons, row 2 would read past the end of `icon`.
    const std::uint64_t n = time->size();
    NAVOLITH_TRY(check_all_rows(L::MARKERS, n,
                                {{L::LAT, lat->size()},
                                 {L::LON, lon->size()},
                                 {L::ICON, icon->size()},
                                 {L::LABEL, field_rows(*label, D::label.width)}}));
    for (std::uint64_t i = 0; i < n; ++i) {
        auto text = field_text(*label, D::label.width, i, L::MARKERS, L::LABEL);
        NAVOLITH_TRY(text);
        // Codes run from 0, so one equal to MARKER_ICON_COUNT is the first to be warned about. The
        // row still passes, and its code reaches the result with the whole column.
        if ((*icon)[i] >= MARKER_ICON_COUNT) {
            NAVOLITH_LOG(
                LOG_READ, LogLevel::Warning,
                "unrecognized markers/icon code " + std::to_string((*icon)[i]) + ", preserving it as-is");
        }
        // Called only for its error: the value kept is the raw one in `time`. A row whose label
        // also fails reports the label, checked first.
        NAVOLITH_TRY(stored_time((*time)[i], L::MARKERS, L::TIME, i));
        push_optional_text(markers.label, *text);
    }
    // Moved only after the loop, which still reads `time` and `icon`.
    markers.time_us = std::move(*time);
    markers.lat = std::move(*lat);
    markers.lon = std::move(*lon);
    markers.icon = std::move(*icon);
    return markers;
}

// Works as read_markers does, but a row here also needs a time that is present and, where the
// paths are decoded, a path that is not empty.
Result<EventMarkerColumns> read_event_markers(const Source& source) {
    namespace D = L::event_markers;
    auto group = optional_group(source, L::EVENT_MARKERS);
    NAVOLITH_TRY(group);
    EventMarkerColumns markers;
    if (!*group) return markers;
    const GroupReader& g = **group;
    auto time = g.read(D::sys_time_us);
    NAVOLITH_TRY(time);
    auto lat = g.read(D::lat);
    NAVOLITH_TRY(lat);
    auto lon = g.read(D::lon);
    NAVOLITH_TRY(lon);
    auto path = g.read(D::variant_path);
    NAVOLITH_TRY(path);
    auto annotation = g.read(D::annotation);
    NAVOLITH_TRY(annotation);
    // An empty path is an error only when the reader decodes that dataset; otherwise the rows are
    // kept with their empty paths.
    const bool paths_decoded = g.decodes(D::variant_path);
    const std::uint64_t n = time->size();
    NAVOLITH_TRY(check_all_rows(L::EVENT_MARKERS, n,
                                {{L::LAT, lat->size()},
                                 {L::LON, lon->size()},
                                 {L::VARIANT_PATH, field_rows(*path, D::variant_path.width)},
                                 {L::ANNOTATION, field_rows(*annotation, D::annotation.width)}}));
    for (std::uint64_t i = 0; i < n; ++i) {
        auto p = field_text(*path, D::variant_path.width, i, L::EVENT_MARKERS, L::VARIANT_PATH);
        NAVOLITH_TRY(p);
        auto a = field_text(*annotation, D::annotation.width, i, L::EVENT_MARKERS, L::ANNOTATION);
        NAVOLITH_TRY(a);
        // Two failures are told apart: a stored time that is refused, passed on as it is, and an
        // absent one, which becomes EventMarkerWithoutTime.
        auto t = stored_optional_time((*time)[i], L::EVENT_MARKERS, L::SYS_TIME_US, i);
        NAVOLITH_TRY(t);
        if (!*t) return std::unexpected(FileError{file_error::EventMarkerWithoutTime{i}});
        // Tested after the time, so a row lacking both reports the missing time.
        if (p->empty() && paths_decoded) return std::unexpected(empty_record(L::EVENT_MARKERS, i));
        // Pushed as it stands, even when empty, while an empty annotation becomes none.
        markers.variant_path.push_back(std::string_view(*p));
        push_optional_text(markers.annotation, *a);
    }
    markers.sys_time_us = std::move(*time);
    markers.lat = std::move(*lat);
    markers.lon = std::move(*lon);
    return markers;
}

// All three columns are text, so each is built row by row and nothing is moved in at the end.
Result<StyleColumns> read_event_marker_styles(const Source& source) {
    namespace D = L::event_marker_styles;
    auto group = optional_group(source, L::EVENT_MARKER_STYLES);
    NAVOLITH_TRY(group);
    StyleColumns styles;
    if (!*group) return styles;
    const GroupReader& g = **group;
    auto path = g.read(D::variant_path);
    NAVOLITH_TRY(path);
    auto icon = g.read(D::icon_name);
    NAVOLITH_TRY(icon);
    auto color = g.read(D::color_hex);
    NAVOLITH_TRY(color);
    const bool paths_decoded = g.decodes(D::variant_path);
    // With no time column here, the paths set the row count, worked out from the field width.
    const std::uint64_t n = field_rows(*path, D::variant_path.width);
    NAVOLITH_TRY(check_all_rows(L::EVENT_MARKER_STYLES, n,
                                {{L::ICON_NAME, field_rows(*icon, D::icon_name.width)},
                                 {L::COLOR_HEX, field_rows(*color, D::color_hex.width)}}));
    for (std::uint64_t i = 0; i < n; ++i) {
        auto p = field_text(*path, D::variant_path.width, i, L::EVENT_MARKER_STYLES, L::VARIANT_PATH);
        NAVOLITH_TRY(p);
        auto icon_name = field_text(*icon, D::icon_name.width, i, L::EVENT_MARKER_STYLES, L::ICON_NAME);
        NAVOLITH_TRY(icon_name);
        auto c = field_text(*color, D::color_hex.width, i, L::EVENT_MARKER_STYLES, L::COLOR_HEX);
        NAVOLITH_TRY(c);
        // Comes before the warnings, so a row refused for its empty path logs none.
        if (p->empty() && paths_decoded) return std::unexpected(empty_record(L::EVENT_MARKER_STYLES, i));
        // An empty name means no icon and is not warned about; an unknown one is logged and kept.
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
        styles.variant_path.push_back(std::string_view(*p));
        push_optional_text(styles.icon_name, *icon_name);
        push_optional_text(styles.color, *c);
    }
    return styles;
}

}  // namespace navolith::read
