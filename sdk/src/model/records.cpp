/*
 * Builds record elements from caller values and reports bad input as a RecordError value. Fixes
 * and satellite reports need at least one of their two times, annotation labels must fit the
 * stored text field, and metadata texts must be free of nul bytes. Labels and metadata are checked
 * here, early, so the caller learns of the problem when the element is made and not when a file is
 * written.
 */
#include "navolith/records.hpp"

#include <utility>

#include "navolith/text_field.hpp"
#include "result.hpp"

namespace navolith {
namespace {

// Where the writer stores annotation labels; a label is refused when made with the
// same error the writer would give.
constexpr std::string_view LABEL_GROUP = "markers";
constexpr std::string_view LABEL_DATASET = "label";

// Keeps a missing value missing, so it never turns into 0.
std::optional<float> to_f32(std::optional<double> value) {
    if (!value) return std::nullopt;
    return static_cast<float>(*value);  // round to nearest; out-of-range values become infinite
}

}  // namespace

std::string RecordError::message() const {
    // One overload per alternative of the error detail; std::visit will not compile if an
    // alternative is added without a matching overload. The nul offset counts bytes from zero.
    struct Render {
        std::string operator()(const record_error::MissingTime&) const {
            return "provide gps_time or sys_time";
        }
        std::string operator()(const record_error::NulByte& e) const {
            return "the " + e.field + " value has a nul byte at offset " + std::to_string(e.offset);
        }
        std::string operator()(const record_error::Label& e) const { return e.error.message(); }
    };
    return std::visit(Render{}, detail);
}

std::expected<NavFix, RecordError> make_nav_fix(double lat, double lon, std::optional<Timestamp> gps_time,
                                                std::optional<Timestamp> sys_time,
                                                std::optional<double> heading,
                                                std::optional<double> speed_mps,
                                                std::optional<double> eph_m) {
    // One time is enough, and neither is derived from the other: a fix made with only sys_time
    // keeps gps_time empty.
    if (!gps_time && !sys_time) return std::unexpected(RecordError{record_error::MissingTime{}});
    return NavFix{lat, lon, gps_time, sys_time, heading, speed_mps, eph_m};
}

// Cannot fail, unlike its neighbours. The three measurements are narrowed to float, so they may
// differ slightly from the doubles passed in: 0.1 comes back as the nearest float.
Satellite make_satellite(Constellation constellation, std::uint32_t prn, bool in_fix,
                         std::optional<double> elevation, std::optional<double> azimuth,
                         std::optional<double> snr) {
    return Satellite{constellation, prn, in_fix, to_f32(elevation), to_f32(azimuth), to_f32(snr)};
}

std::expected<SatelliteReport, RecordError> make_satellite_report(std::vector<Satellite> tracked,
                                                                  std::optional<Timestamp> gps_time,
                                                                  std::optional<Timestamp> sys_time) {
    if (!gps_time && !sys_time) return std::unexpected(RecordError{record_error::MissingTime{}});
    return SatelliteReport{std::move(tracked), gps_time, sys_time};
}

std::expected<Annotation, RecordError> make_annotation(Timestamp time, std::optional<std::string> label,
                                                       MarkerIcon icon) {
    // An empty label is treated as no label. This runs before the width check, so an empty string
    // is not tested against the field.
    if (label && label->empty()) label.reset();
    if (label) {
        // Uses the same check as the field encoder, so the label may take at most LABEL_WIDTH - 1
        // bytes and may not contain a nul. The error is wrapped twice, first with the group and
        // dataset names and then as a record error.
        if (auto fits = check_text_field(*label, LABEL_WIDTH); !fits) {
            FileError error{file_error::FieldWrite{std::string(LABEL_GROUP), std::string(LABEL_DATASET),
                                                   std::move(fits.error())}};
            return std::unexpected(RecordError{record_error::Label{std::move(error)}});
        }
    }
    return std::expected<Annotation, RecordError>(std::in_place, time, std::move(label),
                                                  static_cast<std::uint8_t>(icon));
}

// The word names the field in the error message; the offset is that of the first nul byte.
std::expected<void, RecordError> check_meta_text(std::string_view word, std::string_view text) {
    if (const auto nul = find_nul(text)) {
        return std::unexpected(RecordError{record_error::NulByte{std::string(word), *nul}});
    }
    return {};
}

std::expected<Meta, RecordError> make_meta(std::optional<std::string> title,
                                           std::optional<std::string> device,
                                           std::optional<std::string> notes,
                                           std::optional<std::string> identity,
                                           std::optional<TravelMode> travel_mode) {
    std::optional<std::string_view> mode_name;
    if (travel_mode) mode_name = travel_mode->name();
    // The table holds views of the parameters, not copies, so the checks must finish before the
    // strings are moved into meta below. Reading a view after its string was moved would see a
    // changed or emptied text.
    const std::pair<std::string_view, std::optional<std::string_view>> fields[] = {
        {"title", title},       {"device", device},         {"notes", notes},
        {"identity", identity}, {"travel mode", mode_name},
    };
    for (const auto& [word, text] : fields) {
        // A missing text is skipped, while an empty one is checked and passes, so the two stay
        // distinct in the result.
        if (!text) continue;
        NAVOLITH_TRY(check_meta_text(word, *text));
    }
    Meta meta;
    meta.title = std::move(title);
    meta.device = std::move(device);
    meta.notes = std::move(notes);
    meta.identity = std::move(identity);
    meta.travel_mode = std::move(travel_mode);
    return meta;
}

}  // namespace navolith
