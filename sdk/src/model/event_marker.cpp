/*
 * Validates event markers and their styles before they are built, and collects styles by variant
 * path. Both make functions check the path first through check_path, then their optional texts,
 * and return the first error found. Empty annotations and colors are turned into absent ones.
 * EventMarkerError wraps the error of whichever part failed, and its message() adds the context to
 * that part's own text. StyleMap holds one style per path until into_list hands them all over.
 */
#include "navolith/event_marker.hpp"

#include <array>

#include "navolith/quote.hpp"
#include "navolith/text_field.hpp"
#include "result.hpp"

namespace navolith {
namespace {

// One byte less than the field's width, which leaves room for the terminating nul.
constexpr std::size_t VARIANT_PATH_LIMIT = VARIANT_PATH_WIDTH - 1;

// The bytes a variant path may hold, as a table: a path is checked byte by byte on every
// marker a recorder adds.
constexpr std::array<bool, 256> PATH_BYTES = [] {
    std::array<bool, 256> table{};
    for (std::size_t c = 0; c < table.size(); ++c) {
        table[c] = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                   c == '_' || c == '/';
    }
    return table;
}();

bool is_path_byte(char c) {
    // Plain char may be signed, and the cast keeps the index within the table: byte 0xE9 reads
    // entry 233 instead of entry -23.
    return PATH_BYTES[static_cast<unsigned char>(c)];
}

bool is_hex_digit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Returns one fault even when a path has several, so the order of the tests is the order of
// precedence: empty, slash faults, length, then characters.
std::optional<VariantPathError::Kind> first_path_fault(std::string_view path) {
    using Kind = VariantPathError::Kind;
    if (path.empty()) return Kind::Empty;
    if (path.front() == '/') return Kind::LeadingSlash;
    // Must stay ahead of the loop, which reads path[i + 1] after each '/'. Once the last byte is
    // known not to be a slash, that read stays inside the path.
    if (path.back() == '/') return Kind::TrailingSlash;
    // One pass finds both later faults; a doubled slash is reported before the length.
    bool bad_character = false;
    for (std::size_t i = 0; i < path.size(); ++i) {
        if (path[i] == '/' && path[i + 1] == '/') return Kind::DoubleSlash;  // the last byte is no '/'
        // The flag is only remembered here, because a doubled slash further on takes precedence:
        // "a b//c" is reported as DoubleSlash, not BadCharacter.
        bad_character |= !is_path_byte(path[i]);
    }
    if (path.size() > VARIANT_PATH_LIMIT) return Kind::TooLong;
    if (bad_character) return Kind::BadCharacter;
    return std::nullopt;
}

std::string path_fault_text(const VariantPathError& e) {
    switch (e.kind) {
        case VariantPathError::Kind::Empty:
            return "path is empty";
        case VariantPathError::Kind::LeadingSlash:
            return "starts with '/'";
        case VariantPathError::Kind::TrailingSlash:
            return "ends with '/'";
        case VariantPathError::Kind::DoubleSlash:
            return "contains '//'";
        case VariantPathError::Kind::TooLong:
            return std::to_string(e.length) + " bytes, past the " + std::to_string(VARIANT_PATH_LIMIT) +
                   " bytes the field holds";
        case VariantPathError::Kind::BadCharacter:
            return "contains characters outside ASCII alphanumeric, hyphen, underscore, and slash";
    }
    return "invalid";  // unreachable for a valid kind
}

// Wraps a path error in the EventMarkerError that both make functions return.
[[nodiscard]] std::expected<void, EventMarkerError> check_path(std::string_view path) {
    if (auto valid = validate_variant_path(path); !valid) {
        return std::unexpected(EventMarkerError{std::move(valid.error())});
    }
    return {};
}

}  // namespace

std::string VariantPathError::message() const {
    return "invalid event marker variant path " + quoted(path) + ": " + path_fault_text(*this);
}

std::string EventMarkerError::message() const {
    struct Render {
        std::string operator()(const VariantPathError& e) const { return e.message(); }
        std::string operator()(const event_marker_error::Annotation& e) const {
            return "invalid event marker annotation: " + e.field.message();
        }
        std::string operator()(const event_marker_error::IconName& e) const {
            return "invalid event marker icon name: " + e.field.message();
        }
        std::string operator()(const event_marker_error::Color& e) const {
            return "invalid event marker color " + quoted(e.color) + ": expected the #RRGGBB form";
        }
    };
    return std::visit(Render{}, detail);
}

std::expected<void, VariantPathError> validate_variant_path(std::string_view path) {
    const auto fault = first_path_fault(path);
    if (!fault) return {};
    // The length is filled in for TooLong alone, the one kind whose text in path_fault_text prints
    // it; the other kinds carry 0.
    const std::uint64_t length = *fault == VariantPathError::Kind::TooLong ? path.size() : 0;
    return std::unexpected(VariantPathError{*fault, std::string(path), length});
}

std::expected<EventMarker, EventMarkerError> make_event_marker(std::optional<std::string> variant_path,
                                                               Timestamp sys_time,
                                                               std::optional<std::string> annotation) {
    // A skipped marker is never recorded, so nothing about it is checked.
    if (!variant_path) return EventMarker{std::nullopt, sys_time, std::move(annotation)};
    NAVOLITH_TRY(check_path(*variant_path));
    // An empty annotation and a missing one give the same marker. The reset comes before the width
    // check, so that check only sees real text.
    if (annotation && annotation->empty()) annotation.reset();
    if (annotation) {
        if (auto fits = check_text_field(*annotation, ANNOTATION_WIDTH); !fits) {
            return std::unexpected(EventMarkerError{event_marker_error::Annotation{std::move(fits.error())}});
        }
    }
    // Built in its place: a recorder makes one per event.
    return std::expected<EventMarker, EventMarkerError>(std::in_place, std::move(variant_path), sys_time,
                                                        std::move(annotation));
}

bool is_hex_color(std::string_view color) {
    // Seven bytes are '#' and six digits, in either case: "#1a2B3c" passes, while the short form
    // "#fff" fails on its length.
    if (color.size() != 7 || color.front() != '#') return false;
    for (char c : color.substr(1)) {
        if (!is_hex_digit(c)) return false;
    }
    return true;
}

std::expected<EventMarkerStyle, EventMarkerError> make_event_marker_style(std::string variant_path,
                                                                          std::optional<MarkerIcon> icon,
                                                                          std::optional<std::string> color) {
    NAVOLITH_TRY(check_path(variant_path));
    std::optional<std::string> icon_name;
    if (icon) {
        // The style owns a copy of the table's name, so it is stored as text and not as an icon
        // code.
        icon_name = std::string(marker_icon_name(*icon));
        if (auto fits = check_text_field(*icon_name, ICON_NAME_WIDTH); !fits) {
            return std::unexpected(EventMarkerError{event_marker_error::IconName{std::move(fits.error())}});
        }
    }
    // Has to come before the form check, which would refuse an empty string as a bad color.
    if (color && color->empty()) color.reset();
    if (color && !is_hex_color(*color)) {
        return std::unexpected(EventMarkerError{event_marker_error::Color{std::move(*color)}});
    }
    return EventMarkerStyle{std::move(variant_path), std::move(icon_name), std::move(color)};
}

void StyleMap::insert(EventMarkerStyle style) {
    // The key is copied out first because the style that holds it is moved into the map on the
    // next line. A later style for the same path replaces the earlier one.
    std::string path = style.variant_path;
    styles_.insert_or_assign(std::move(path), std::move(style));
}

std::vector<EventMarkerStyle> StyleMap::into_list() && {
    std::vector<EventMarkerStyle> list;
    list.reserve(styles_.size());
    for (auto& [path, style] : styles_) list.push_back(std::move(style));
    // The loop leaves moved-from styles behind; clearing them leaves the map empty.
    styles_.clear();
    return list;
}

}  // namespace navolith
