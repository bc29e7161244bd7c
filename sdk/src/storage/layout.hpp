#pragma once
// The tree of a navigation data file: every group, dataset and attribute name, the
// attribute texts, element types, chunk shapes and compression. Shared by the writer
// and the reader, so that the two can never disagree.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "navolith/text_field.hpp"
#include "storage/hdf5/file.hpp"

namespace navolith::layout {

using hdf5::ElementType;
using hdf5::TextAttribute;

// ---- Version -------------------------------------------------------------------------

inline constexpr std::string_view VERSION_WRITTEN = "2";
inline constexpr std::uint32_t OLDEST_VERSION = 1;
inline constexpr std::uint32_t NEWEST_VERSION = 2;

// ---- Storage settings ------------------------------------------------------------------

inline constexpr std::uint64_t CHUNK_ROWS = 8192;   // rows per chunk of a one-dimensional dataset
inline constexpr std::uint64_t CHUNK_BYTES = 8192;  // bytes per chunk of a text field
inline constexpr unsigned DEFLATE_LEVEL = 6;
// Numeric columns are byte-shuffled before DEFLATE; uint8 columns (codes, flags, text
// fields) are not.
constexpr bool shuffled(ElementType type) {
    return type != ElementType::Uint8;
}
// The all-ones value of a uint64 time column: no timestamp.
inline constexpr std::uint64_t ABSENT_SENTINEL = 18446744073709551615ULL;
// No dataset may declare more bytes than this many times the file's length.
inline constexpr std::uint64_t MAX_EXPANSION = 1032;

// Rows of a vector channel's value chunk with `components` columns.
constexpr std::uint64_t vector_chunk_rows(std::uint64_t components) {
    return components == 0 ? CHUNK_ROWS : std::max<std::uint64_t>(CHUNK_ROWS / components, 1);
}
// Rows of a text field chunk of `width` bytes.
constexpr std::uint64_t text_chunk_rows(std::uint64_t width) {
    return CHUNK_BYTES / width;
}

// ---- Root attributes, in the order they are written -------------------------------------

inline constexpr std::string_view NAVOLITH_VERSION = "navolith_version";
inline constexpr std::string_view SDK_VERSION = "sdk_version";
inline constexpr std::string_view SDK_GIT_COMMIT = "sdk_git_commit";
inline constexpr std::string_view SDK_COMMIT_TIME = "sdk_commit_time";
inline constexpr std::string_view META_TITLE = "meta_title";
inline constexpr std::string_view META_DEVICE = "meta_device";
inline constexpr std::string_view META_NOTES = "meta_notes";
inline constexpr std::string_view META_IDENTITY = "meta_identity";
inline constexpr std::string_view META_TRAVEL_MODE = "meta_travel_mode";

// ---- Groups, in the order they are created --------------------------------------------------

inline constexpr std::string_view NAV_POINTS = "nav_points";
inline constexpr std::string_view SAT_REPORTS = "sat_reports";
inline constexpr std::string_view TRACKED_SATS = "tracked_sats";
inline constexpr std::string_view MARKERS = "markers";
inline constexpr std::string_view EVENT_MARKERS = "event_markers";
inline constexpr std::string_view EVENT_MARKER_STYLES = "event_marker_styles";
inline constexpr std::string_view CHANNELS = "channels";

// ---- Dataset names ----------------------------------------------------------------------------

inline constexpr std::string_view TIME = "time";
inline constexpr std::string_view GPS_TIME_US = "gps_time_us";
inline constexpr std::string_view SYS_TIME_US = "sys_time_us";
inline constexpr std::string_view LAT = "lat";
inline constexpr std::string_view LON = "lon";
inline constexpr std::string_view HEADING = "heading";
inline constexpr std::string_view SPEED_MPS = "speed_mps";
inline constexpr std::string_view EPH_M = "eph_m";
inline constexpr std::string_view NAV_POINT_IDX = "nav_point_idx";
inline constexpr std::string_view SAT_REPORT_IDX = "sat_report_idx";
inline constexpr std::string_view CONSTELLATION = "constellation";
inline constexpr std::string_view PRN = "prn";
inline constexpr std::string_view IN_FIX = "in_fix";
inline constexpr std::string_view ELEVATION = "elevation";
inline constexpr std::string_view AZIMUTH = "azimuth";
inline constexpr std::string_view SNR = "snr";
inline constexpr std::string_view ICON = "icon";
inline constexpr std::string_view LABEL = "label";
inline constexpr std::string_view VARIANT_PATH = "variant_path";
inline constexpr std::string_view ANNOTATION = "annotation";
inline constexpr std::string_view ICON_NAME = "icon_name";
inline constexpr std::string_view COLOR_HEX = "color_hex";
inline constexpr std::string_view VALUE = "value";

// The dataset path named by the constellation error.
inline constexpr std::string_view CONSTELLATION_PATH = "tracked_sats/constellation";

// ---- Channel group attributes, in the order they are written ----------------------------------

inline constexpr std::string_view UNIT = "unit";
inline constexpr std::string_view PERIOD_DEG = "period_deg";
inline constexpr std::string_view DESCRIPTION = "description";
inline constexpr std::string_view COMPONENTS = "components";

// ---- Dataset attributes -------------------------------------------------------------------------

inline constexpr std::string_view UNITS = "units";
inline constexpr std::string_view ABSENT_SENTINEL_ATTR = "absent_sentinel";
inline constexpr std::string_view NAN_MEANS = "nan_means";
inline constexpr std::string_view ENCODING = "encoding";

inline constexpr std::string_view MICROS_UNITS = "microseconds since 1970-01-01T00:00:00Z";
inline constexpr std::string_view SENTINEL_TEXT = "u64::MAX";
inline constexpr std::string_view ABSENT_TEXT = "absent";

inline constexpr std::array<TextAttribute, 1> TIME_ATTRS{{{UNITS, MICROS_UNITS}}};
inline constexpr std::array<TextAttribute, 2> OPTIONAL_TIME_ATTRS{
    {{UNITS, MICROS_UNITS}, {ABSENT_SENTINEL_ATTR, SENTINEL_TEXT}}};
inline constexpr std::array<TextAttribute, 1> DEGREES_ATTRS{{{UNITS, "degrees"}}};
inline constexpr std::array<TextAttribute, 2> HEADING_ATTRS{{{UNITS, "degrees"}, {NAN_MEANS, ABSENT_TEXT}}};
inline constexpr std::array<TextAttribute, 2> SPEED_ATTRS{{{UNITS, "m/s"}, {NAN_MEANS, ABSENT_TEXT}}};
inline constexpr std::array<TextAttribute, 2> EPH_ATTRS{{{UNITS, "metres"}, {NAN_MEANS, ABSENT_TEXT}}};
inline constexpr std::array<TextAttribute, 1> CONSTELLATION_ATTRS{
    {{ENCODING, "0=GPS,1=GLONASS,2=Galileo,3=BeiDou,4=NavIC,5=QZSS"}}};
inline constexpr std::array<TextAttribute, 1> IN_FIX_ATTRS{{{ENCODING, "0=not_in_fix,1=in_fix"}}};
inline constexpr std::array<TextAttribute, 2> ANGLE32_ATTRS{{{UNITS, "degrees"}, {NAN_MEANS, ABSENT_TEXT}}};
inline constexpr std::array<TextAttribute, 2> SNR_ATTRS{{{UNITS, "dB-Hz"}, {NAN_MEANS, ABSENT_TEXT}}};
inline constexpr std::array<TextAttribute, 1> ICON_ATTRS{
    {{ENCODING,
      "0=pin,1=cross,2=circle,3=lightning,4=warning,5=error,6=check,7=satellite,8=satellite_lost,9=gear,"
      "10=refresh,11=download,12=upload,13=wrench"}}};
inline constexpr std::array<TextAttribute, 1> TEXT_256_ATTRS{
    {{ENCODING, "UTF-8 null-padded to 256 bytes, max 255 content bytes"}}};
inline constexpr std::array<TextAttribute, 1> ANNOTATION_ATTRS{
    {{ENCODING, "UTF-8 null-padded to 512 bytes, empty = no annotation"}}};
inline constexpr std::array<TextAttribute, 1> ICON_NAME_ATTRS{
    {{ENCODING, "lowercase MarkerIcon variant name, null-padded"}}};
inline constexpr std::array<TextAttribute, 1> COLOR_ATTRS{{{ENCODING, "#RRGGBB null-padded to 8 bytes"}}};

// ---- Datasets of each group, in table order ------------------------------------------------------

// One dataset: its name, element type, text field width (0 for a column) and attributes.
struct DatasetLayout {
    std::string_view name;
    ElementType type;
    std::size_t width;
    std::span<const TextAttribute> attributes;
};

// A dataset whose elements are `T`: the writer hands it a column of `T` and the reader
// reads it into one, so neither can pick another type or another dataset's name.
template <class T>
struct Dataset : DatasetLayout {
    using Element = T;
    constexpr Dataset(std::string_view dataset_name, std::span<const TextAttribute> dataset_attributes,
                      std::size_t row_width = 0)
        : DatasetLayout{dataset_name, hdf5::ElementOf<T>::type, row_width, dataset_attributes} {}
};

using TextDataset = Dataset<std::uint8_t>;

namespace nav_points {
inline constexpr Dataset<std::int64_t> time{TIME, TIME_ATTRS};
inline constexpr Dataset<std::uint64_t> gps_time_us{GPS_TIME_US, OPTIONAL_TIME_ATTRS};
inline constexpr Dataset<std::uint64_t> sys_time_us{SYS_TIME_US, OPTIONAL_TIME_ATTRS};
inline constexpr Dataset<double> lat{LAT, DEGREES_ATTRS};
inline constexpr Dataset<double> lon{LON, DEGREES_ATTRS};
inline constexpr Dataset<double> heading{HEADING, HEADING_ATTRS};
inline constexpr Dataset<double> speed_mps{SPEED_MPS, SPEED_ATTRS};
inline constexpr Dataset<double> eph_m{EPH_M, EPH_ATTRS};
}  // namespace nav_points

namespace sat_reports {
inline constexpr Dataset<std::uint64_t> nav_point_idx{NAV_POINT_IDX, {}};
inline constexpr Dataset<std::uint64_t> gps_time_us{GPS_TIME_US, OPTIONAL_TIME_ATTRS};
inline constexpr Dataset<std::uint64_t> sys_time_us{SYS_TIME_US, OPTIONAL_TIME_ATTRS};
// Receiver times of older files that have no gps_time_us.
inline constexpr Dataset<std::int64_t> time{TIME, TIME_ATTRS};
}  // namespace sat_reports

namespace tracked_sats {
inline constexpr Dataset<std::uint64_t> sat_report_idx{SAT_REPORT_IDX, {}};
inline constexpr Dataset<std::uint8_t> constellation{CONSTELLATION, CONSTELLATION_ATTRS};
inline constexpr Dataset<std::uint32_t> prn{PRN, {}};
inline constexpr Dataset<std::uint8_t> in_fix{IN_FIX, IN_FIX_ATTRS};
inline constexpr Dataset<float> elevation{ELEVATION, ANGLE32_ATTRS};
inline constexpr Dataset<float> azimuth{AZIMUTH, ANGLE32_ATTRS};
inline constexpr Dataset<float> snr{SNR, SNR_ATTRS};
}  // namespace tracked_sats

namespace markers {
inline constexpr Dataset<std::int64_t> time{TIME, TIME_ATTRS};
inline constexpr Dataset<double> lat{LAT, DEGREES_ATTRS};
inline constexpr Dataset<double> lon{LON, DEGREES_ATTRS};
inline constexpr Dataset<std::uint8_t> icon{ICON, ICON_ATTRS};
inline constexpr TextDataset label{LABEL, TEXT_256_ATTRS, LABEL_WIDTH};
}  // namespace markers

namespace event_markers {
inline constexpr Dataset<std::uint64_t> sys_time_us{SYS_TIME_US, OPTIONAL_TIME_ATTRS};
inline constexpr Dataset<double> lat{LAT, DEGREES_ATTRS};
inline constexpr Dataset<double> lon{LON, DEGREES_ATTRS};
inline constexpr TextDataset variant_path{VARIANT_PATH, TEXT_256_ATTRS, VARIANT_PATH_WIDTH};
inline constexpr TextDataset annotation{ANNOTATION, ANNOTATION_ATTRS, ANNOTATION_WIDTH};
}  // namespace event_markers

namespace event_marker_styles {
inline constexpr TextDataset variant_path{VARIANT_PATH, {}, VARIANT_PATH_WIDTH};
inline constexpr TextDataset icon_name{ICON_NAME, ICON_NAME_ATTRS, ICON_NAME_WIDTH};
inline constexpr TextDataset color_hex{COLOR_HEX, COLOR_ATTRS, COLOR_WIDTH};
}  // namespace event_marker_styles

namespace channel {
inline constexpr Dataset<std::int64_t> time{TIME, TIME_ATTRS};
inline constexpr Dataset<double> value{VALUE, {}};
}  // namespace channel

// Each group's datasets in the order they are written.
inline constexpr std::array<DatasetLayout, 8> NAV_POINTS_DATASETS{
    nav_points::time, nav_points::gps_time_us, nav_points::sys_time_us, nav_points::lat,
    nav_points::lon,  nav_points::heading,     nav_points::speed_mps,   nav_points::eph_m,
};
inline constexpr std::array<DatasetLayout, 3> SAT_REPORTS_DATASETS{
    sat_reports::nav_point_idx, sat_reports::gps_time_us, sat_reports::sys_time_us};
inline constexpr std::array<DatasetLayout, 7> TRACKED_SATS_DATASETS{
    tracked_sats::sat_report_idx, tracked_sats::constellation, tracked_sats::prn, tracked_sats::in_fix,
    tracked_sats::elevation,      tracked_sats::azimuth,       tracked_sats::snr,
};
inline constexpr std::array<DatasetLayout, 5> MARKERS_DATASETS{markers::time, markers::lat, markers::lon,
                                                               markers::icon, markers::label};
inline constexpr std::array<DatasetLayout, 5> EVENT_MARKERS_DATASETS{
    event_markers::sys_time_us, event_markers::lat, event_markers::lon, event_markers::variant_path,
    event_markers::annotation};
inline constexpr std::array<DatasetLayout, 3> EVENT_MARKER_STYLES_DATASETS{
    event_marker_styles::variant_path, event_marker_styles::icon_name, event_marker_styles::color_hex};

inline constexpr DatasetLayout CHANNEL_TIME = channel::time;
inline constexpr DatasetLayout CHANNEL_VALUE = channel::value;

}  // namespace navolith::layout
