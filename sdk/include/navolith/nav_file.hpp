#pragma once
// The finished content of a navigation data file: what finish() produces, the writer
// stores and the reader returns. It is held as columns shaped like the file's datasets:
// one contiguous array per field, absent values as the file's sentinels plus a presence
// mask, variable-length parts (a point's satellites, texts) as offsets into flat
// columns. Immutable once built; shared by reference count (std::shared_ptr<const
// NavFile>), so a span handed out stays valid while any owner holds the content.
// Elements (a point with its report, a marker, ...) are built on demand from the columns.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "navolith/channel.hpp"
#include "navolith/event_marker.hpp"
#include "navolith/records.hpp"

namespace navolith {

// ---- Elements ------------------------------------------------------------------------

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

// ---- Columns ---------------------------------------------------------------------------

// The all-ones value of a uint64 time column: no timestamp.
inline constexpr std::uint64_t ABSENT_TIME_BITS = 0xFFFF'FFFF'FFFF'FFFFULL;

// Which rows of an optional column hold a value: one byte per row, 1 for present. An
// empty mask means every row is present.
struct PresenceMask {
    std::vector<std::uint8_t> bytes;
    bool has(std::size_t row) const { return bytes.empty() || bytes[row] != 0; }
    bool all_present() const { return bytes.empty(); }
};

// An optional value per row. Absent rows hold the file's sentinel (NaN for numbers, the
// all-ones bit pattern for times), so the values are exactly the stored dataset; the mask
// tells a present NaN from an absent value.
template <class T>
struct OptionalColumn {
    std::vector<T> values;
    PresenceMask presence;
    std::size_t size() const { return values.size(); }
    std::optional<T> at(std::size_t row) const {
        if (!presence.has(row)) return std::nullopt;
        return values[row];
    }
};

// Microsecond counts as the file's uint64 time columns hold them (the bit pattern of
// the signed count).
using TimeColumn = OptionalColumn<std::uint64_t>;

// The timestamp of a stored count; counts come from the content's producers, which keep
// them in range.
std::optional<Timestamp> time_of_bits(std::uint64_t bits);
std::optional<Timestamp> time_at(const TimeColumn& column, std::size_t row);

// One text per row: row i is bytes[offsets[i], offsets[i + 1]). Absent rows are empty and
// marked absent in the mask.
struct TextColumn {
    std::vector<std::uint64_t> offsets{0};
    std::string bytes;
    PresenceMask presence;

    std::size_t size() const { return offsets.size() - 1; }
    std::string_view view(std::size_t row) const {
        return std::string_view(bytes).substr(offsets[row], offsets[row + 1] - offsets[row]);
    }
    std::optional<std::string> at(std::size_t row) const {
        if (!presence.has(row)) return std::nullopt;
        return std::string(view(row));
    }
    void push_back(std::optional<std::string_view> text);
};

// One row per nav point, in the order of the content (by primary time).
struct PointColumns {
    TimeColumn gps_time_us;  // receiver (GNSS) time
    TimeColumn sys_time_us;  // host clock time
    std::vector<double> lat;
    std::vector<double> lon;
    OptionalColumn<double> heading;
    OptionalColumn<double> speed_mps;
    OptionalColumn<double> eph_m;
    std::size_t size() const { return lat.size(); }
};

// One row per satellite report, in the order of the points that carry them.
struct ReportColumns {
    std::vector<std::uint64_t> nav_point_idx;  // strictly increasing
    TimeColumn gps_time_us;
    TimeColumn sys_time_us;
    // Report r's satellites are rows first_satellite[r] .. first_satellite[r + 1] - 1 of
    // the satellite columns; one more entry than there are reports.
    std::vector<std::uint64_t> first_satellite{0};
    std::size_t size() const { return nav_point_idx.size(); }
};

// One row per tracked satellite, report by report.
struct SatelliteColumns {
    std::vector<std::uint8_t> constellation;  // a Constellation code
    std::vector<std::uint32_t> prn;
    std::vector<std::uint8_t> in_fix;  // 0 or 1
    OptionalColumn<float> elevation;
    OptionalColumn<float> azimuth;
    OptionalColumn<float> snr;
    std::size_t size() const { return prn.size(); }
};

struct MarkerColumns {
    std::vector<std::int64_t> time_us;
    std::vector<double> lat;
    std::vector<double> lon;
    std::vector<std::uint8_t> icon;  // a MarkerIcon code; one from a file may be unknown
    TextColumn label;
    std::size_t size() const { return time_us.size(); }
};

struct EventMarkerColumns {
    std::vector<std::uint64_t> sys_time_us;  // never the all-ones pattern once read
    std::vector<double> lat;
    std::vector<double> lon;
    TextColumn variant_path;
    TextColumn annotation;
    std::size_t size() const { return sys_time_us.size(); }
};

struct StyleColumns {
    TextColumn variant_path;
    TextColumn icon_name;
    TextColumn color;
    std::size_t size() const { return variant_path.size(); }
};

// A channel with its samples as columns.
struct ChannelColumns {
    std::string name;
    std::vector<std::int64_t> time_us;
    std::vector<double> values;  // row-major: time_us.size() rows by column_count()
    std::optional<ChannelUnit> unit;
    std::optional<double> period_deg;
    std::optional<std::string> description;
    std::optional<std::vector<std::string>> components;  // present: a vector channel
    bool is_vector() const { return components.has_value(); }
    std::size_t column_count() const { return components ? components->size() : 1; }
    // Equal when every field and sample is equal (a NaN value is unequal to itself).
    friend bool operator==(const ChannelColumns&, const ChannelColumns&) = default;
};

// A channel's samples as columns, and the channel of such columns (the times of columns
// come from the content's producers, which keep them in range).
ChannelColumns channel_columns(Channel channel);
Channel channel_of(const ChannelColumns& columns);

// Everything a NavFile holds, as its producers fill it in.
struct NavFileColumns {
    PointColumns points;
    ReportColumns reports;
    SatelliteColumns satellites;
    MarkerColumns markers;
    EventMarkerColumns event_markers;
    StyleColumns styles;
    std::vector<ChannelColumns> channels;  // by name
    Meta meta;                             // with provenance
};

// The content as lists of elements: a copy built from the columns, or the input of
// NavFile::from_rows for content made by hand.
struct NavFileRows {
    std::vector<NavPoint> points;                       // by primary time
    std::vector<Marker> markers;                        // by annotation time
    std::vector<EventMarkerPoint> event_markers;        // in the order added
    std::vector<EventMarkerStyle> event_marker_styles;  // by variant path
    std::vector<Channel> channels;                      // by name
    Meta meta;                                          // with provenance
    friend bool operator==(const NavFileRows&, const NavFileRows&) = default;
};

// ---- The content ---------------------------------------------------------------------------

class NavFile {
  public:
    NavFile() = default;
    explicit NavFile(NavFileColumns columns) : columns_(std::move(columns)) {}

    // The same content from element lists.
    [[nodiscard]] static NavFile from_rows(const NavFileRows& rows);

    const NavFileColumns& columns() const { return columns_; }
    const PointColumns& points() const { return columns_.points; }
    const ReportColumns& reports() const { return columns_.reports; }
    const SatelliteColumns& satellites() const { return columns_.satellites; }
    const MarkerColumns& markers() const { return columns_.markers; }
    const EventMarkerColumns& event_markers() const { return columns_.event_markers; }
    const StyleColumns& event_marker_styles() const { return columns_.styles; }
    std::span<const ChannelColumns> channels() const { return columns_.channels; }
    const Meta& meta() const { return columns_.meta; }

    std::size_t point_count() const { return columns_.points.size(); }
    std::size_t marker_count() const { return columns_.markers.size(); }
    std::size_t event_marker_count() const { return columns_.event_markers.size(); }
    std::size_t style_count() const { return columns_.styles.size(); }
    std::size_t channel_count() const { return columns_.channels.size(); }

    // Elements, built from the columns; `i` must be below the matching count.
    NavFix fix(std::size_t i) const;
    // The report row of point `i`, if it carries one.
    std::optional<std::size_t> report_of_point(std::size_t i) const;
    SatelliteReport report(std::size_t r) const;
    NavPoint point(std::size_t i) const;
    Marker marker(std::size_t i) const;
    EventMarkerPoint event_marker(std::size_t i) const;
    EventMarkerStyle event_marker_style(std::size_t i) const;
    Channel channel(std::size_t i) const;

    // Every element, in order.
    NavFileRows rows() const;

    // Equal when every element is equal (a NaN value is unequal to itself).
    friend bool operator==(const NavFile& a, const NavFile& b) { return a.rows() == b.rows(); }

  private:
    NavFileColumns columns_;
};

// A column's elements as a pointer that keeps the content holding them alive: for
// handing a column to another owner (an array library) without a copy.
template <class T>
std::shared_ptr<const T> shared_column(const std::shared_ptr<const NavFile>& file,
                                       std::span<const T> column) {
    return std::shared_ptr<const T>(file, column.data());
}

}  // namespace navolith
