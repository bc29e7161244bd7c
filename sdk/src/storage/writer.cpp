// serialize_nav_file: one contiguous column per dataset, handed group by group to the
// HDF5 layer, which builds the whole file in memory.

#include <cmath>
#include <limits>
#include <optional>

#include "memory/large_buffer.hpp"
#include "navolith/provenance.hpp"
#include "navolith/storage.hpp"
#include "navolith/text_field.hpp"
#include "storage/hdf5/file.hpp"
#include "storage/layout.hpp"

namespace navolith {
namespace {

using Status = std::expected<void, FileError>;
using layout::DatasetLayout;

// A one-dimensional column of `rows` elements, or a text field of `rows` rows.
Status write_column(const hdf5::Group& group, const DatasetLayout& dataset, const void* data,
                    std::uint64_t rows) {
    hdf5::DatasetPlan plan;
    plan.name = dataset.name;
    plan.type = dataset.type;
    plan.data = data;
    plan.attributes = dataset.attributes;
    plan.shuffle = layout::shuffled(dataset.type);
    plan.deflate_level = layout::DEFLATE_LEVEL;
    if (dataset.width == 0) {
        plan.dims = {rows};
        plan.chunk = {layout::CHUNK_ROWS};
    } else {
        plan.dims = {rows, dataset.width};
        plan.chunk = {layout::text_chunk_rows(dataset.width), dataset.width};
    }
    return hdf5::write_dataset(group, plan);
}

template <class T>
Status write_column(const hdf5::Group& group, const DatasetLayout& dataset, const std::vector<T>& column) {
    const std::uint64_t rows = dataset.width == 0 ? column.size() : column.size() / dataset.width;
    return write_column(group, dataset, column.data(), rows);
}

// The column value of an optional time in a sentinel column.
std::expected<std::uint64_t, FileError> sentinel_column_value(const std::optional<Timestamp>& time,
                                                              std::string_view group,
                                                              std::string_view dataset,
                                                              std::uint64_t record) {
    auto count = encode_optional(time);
    if (!count) {
        return std::unexpected(
            FileError{file_error::ReservedTimestamp{std::string(group), std::string(dataset), record}});
    }
    return static_cast<std::uint64_t>(*count);
}

template <class T>
T value_or_nan(const std::optional<T>& value) {
    return value ? *value : std::numeric_limits<T>::quiet_NaN();
}

// Appends the W-byte row of `text` to `column`.
Status append_text_row(std::vector<std::uint8_t>& column, std::string_view group,
                       const DatasetLayout& dataset, const std::optional<std::string>& text) {
    const std::size_t start = column.size();
    column.resize(start + dataset.width);
    std::optional<std::string_view> view;
    if (text) view = *text;
    return encode_text_field_into(std::span(column).subspan(start, dataset.width), group, dataset.name, view);
}

Status write_root_attributes(const hdf5::Group& root, const Meta& meta) {
    const auto text = [&](std::string_view name, const std::optional<std::string>& value) -> Status {
        return value ? hdf5::write_text_attribute(root, name, *value) : Status{};
    };
    if (auto r = hdf5::write_text_attribute(root, layout::NAVOLITH_VERSION, layout::VERSION_WRITTEN); !r)
        return r;
    if (auto r = text(layout::SDK_VERSION, meta.sdk_version); !r) return r;
    if (auto r = text(layout::SDK_GIT_COMMIT, meta.sdk_git_commit); !r) return r;
    if (meta.sdk_commit_time) {
        if (auto r = text(layout::SDK_COMMIT_TIME, format_commit_time(*meta.sdk_commit_time)); !r) return r;
    }
    if (auto r = text(layout::META_TITLE, meta.title); !r) return r;
    if (auto r = text(layout::META_DEVICE, meta.device); !r) return r;
    if (auto r = text(layout::META_NOTES, meta.notes); !r) return r;
    if (auto r = text(layout::META_IDENTITY, meta.identity); !r) return r;
    if (meta.travel_mode) {
        return hdf5::write_text_attribute(root, layout::META_TRAVEL_MODE, meta.travel_mode->name());
    }
    return {};
}

struct PointColumns {
    std::vector<std::int64_t> time;
    std::vector<std::uint64_t> gps, sys;
    std::vector<double> lat, lon, heading, speed, eph;
};

struct ReportColumns {
    std::vector<std::uint64_t> nav_point_idx, gps, sys;
    std::vector<std::uint64_t> sat_report_idx;
    std::vector<std::uint8_t> constellation, in_fix;
    std::vector<std::uint32_t> prn;
    std::vector<float> elevation, azimuth, snr;
};

// The first failure of a column in row order, kept while the pass goes on.
struct FirstFailure {
    std::optional<FileError> error;
    void keep(std::expected<std::uint64_t, FileError>& value, std::uint64_t& slot) {
        if (value) {
            slot = *value;
        } else if (!error) {
            error = std::move(value.error());
        }
    }
};

// Appends the report of point `i` and its satellites; the first failure stops the reports.
Status append_report(ReportColumns& c, std::size_t i, const SatelliteReport& report) {
    const std::uint64_t r = c.nav_point_idx.size();
    auto gps = sentinel_column_value(report.gps_time, layout::SAT_REPORTS, layout::GPS_TIME_US, r);
    if (!gps) return std::unexpected(gps.error());
    auto sys = sentinel_column_value(report.sys_time, layout::SAT_REPORTS, layout::SYS_TIME_US, r);
    if (!sys) return std::unexpected(sys.error());
    c.nav_point_idx.push_back(i);
    c.gps.push_back(*gps);
    c.sys.push_back(*sys);
    for (const Satellite& sat : report.tracked) {
        c.sat_report_idx.push_back(r);
        c.constellation.push_back(static_cast<std::uint8_t>(sat.constellation));
        c.prn.push_back(sat.prn);
        c.in_fix.push_back(sat.in_fix ? 1 : 0);
        c.elevation.push_back(value_or_nan(sat.elevation));
        c.azimuth.push_back(value_or_nan(sat.azimuth));
        c.snr.push_back(value_or_nan(sat.snr));
    }
    return {};
}

constexpr std::size_t PREFETCH_AHEAD = 8;

struct PointsAndReports {
    PointColumns points;
    ReportColumns reports;
};

// Both groups' columns from one pass over the points (they are large, and a pass is
// dear). The errors come out as writing group by group would give them: the nav_points
// receiver times, then their host times, then the reports in order.
std::expected<PointsAndReports, FileError> point_and_report_columns(const std::vector<NavPoint>& points) {
    const std::size_t n = points.size();
    PointsAndReports out;
    PointColumns& c = out.points;
    c.time = memory::large_vector<std::int64_t>(n);
    c.gps = memory::large_vector<std::uint64_t>(n);
    c.sys = memory::large_vector<std::uint64_t>(n);
    c.lat = memory::large_vector<double>(n);
    c.lon = memory::large_vector<double>(n);
    c.heading = memory::large_vector<double>(n);
    c.speed = memory::large_vector<double>(n);
    c.eph = memory::large_vector<double>(n);
    FirstFailure gps_failure, sys_failure;
    Status reports = {};
    for (std::size_t i = 0; i < n; ++i) {
        // Points are large: fetch a few ahead so the walk does not wait on each one.
        if (i + PREFETCH_AHEAD < n) __builtin_prefetch(&points[i + PREFETCH_AHEAD]);
        const NavFix& fix = points[i].fix;
        auto gps = sentinel_column_value(fix.gps_time, layout::NAV_POINTS, layout::GPS_TIME_US, i);
        gps_failure.keep(gps, c.gps[i]);
        auto sys = sentinel_column_value(fix.sys_time, layout::NAV_POINTS, layout::SYS_TIME_US, i);
        sys_failure.keep(sys, c.sys[i]);
        const std::optional<Timestamp> primary = fix.gps_time ? fix.gps_time : fix.sys_time;
        c.time[i] = primary ? to_unix_micros(*primary) : ABSENT_MICROS;
        c.lat[i] = fix.lat;
        c.lon[i] = fix.lon;
        c.heading[i] = value_or_nan(fix.heading);
        c.speed[i] = value_or_nan(fix.speed_mps);
        c.eph[i] = value_or_nan(fix.eph_m);
        if (points[i].satellites && reports) reports = append_report(out.reports, i, *points[i].satellites);
    }
    if (gps_failure.error) return std::unexpected(std::move(*gps_failure.error));
    if (sys_failure.error) return std::unexpected(std::move(*sys_failure.error));
    if (!reports) return std::unexpected(reports.error());
    return out;
}

Status write_nav_points(const hdf5::Group& root, const PointColumns& c) {
    auto group = hdf5::create_group(root, layout::NAV_POINTS);
    if (!group) return std::unexpected(group.error());
    const auto& d = layout::NAV_POINTS_DATASETS;
    const void* columns[] = {c.time.data(), c.gps.data(),     c.sys.data(),   c.lat.data(),
                             c.lon.data(),  c.heading.data(), c.speed.data(), c.eph.data()};
    for (std::size_t k = 0; k < d.size(); ++k) {
        if (auto r = write_column(*group, d[k], columns[k], c.time.size()); !r) return r;
    }
    return {};
}

Status write_sat_reports(const hdf5::Group& root, const ReportColumns& c) {
    if (c.nav_point_idx.empty()) return {};
    auto reports = hdf5::create_group(root, layout::SAT_REPORTS);
    if (!reports) return std::unexpected(reports.error());
    const auto& rd = layout::SAT_REPORTS_DATASETS;
    if (auto r = write_column(*reports, rd[0], c.nav_point_idx); !r) return r;
    if (auto r = write_column(*reports, rd[1], c.gps); !r) return r;
    if (auto r = write_column(*reports, rd[2], c.sys); !r) return r;
    auto sats = hdf5::create_group(root, layout::TRACKED_SATS);
    if (!sats) return std::unexpected(sats.error());
    const auto& sd = layout::TRACKED_SATS_DATASETS;
    if (auto r = write_column(*sats, sd[0], c.sat_report_idx); !r) return r;
    if (auto r = write_column(*sats, sd[1], c.constellation); !r) return r;
    if (auto r = write_column(*sats, sd[2], c.prn); !r) return r;
    if (auto r = write_column(*sats, sd[3], c.in_fix); !r) return r;
    if (auto r = write_column(*sats, sd[4], c.elevation); !r) return r;
    if (auto r = write_column(*sats, sd[5], c.azimuth); !r) return r;
    return write_column(*sats, sd[6], c.snr);
}

Status write_markers(const hdf5::Group& root, const std::vector<Marker>& markers) {
    if (markers.empty()) return {};
    const auto& d = layout::MARKERS_DATASETS;
    std::vector<std::int64_t> time;
    std::vector<double> lat, lon;
    std::vector<std::uint8_t> icon, label;
    for (const Marker& m : markers) {
        time.push_back(to_unix_micros(m.time));
        lat.push_back(m.lat);
        lon.push_back(m.lon);
        icon.push_back(m.icon_code);
        if (auto r = append_text_row(label, layout::MARKERS, d[4], m.label); !r) return r;
    }
    auto group = hdf5::create_group(root, layout::MARKERS);
    if (!group) return std::unexpected(group.error());
    if (auto r = write_column(*group, d[0], time); !r) return r;
    if (auto r = write_column(*group, d[1], lat); !r) return r;
    if (auto r = write_column(*group, d[2], lon); !r) return r;
    if (auto r = write_column(*group, d[3], icon); !r) return r;
    return write_column(*group, d[4], label);
}

Status write_event_markers(const hdf5::Group& root, const std::vector<EventMarkerPoint>& markers) {
    if (markers.empty()) return {};
    const auto& d = layout::EVENT_MARKERS_DATASETS;
    std::vector<std::uint64_t> time;
    std::vector<double> lat, lon;
    std::vector<std::uint8_t> path, annotation;
    for (std::size_t i = 0; i < markers.size(); ++i) {
        const EventMarkerPoint& m = markers[i];
        auto value = sentinel_column_value(m.sys_time, layout::EVENT_MARKERS, layout::SYS_TIME_US, i);
        if (!value) return std::unexpected(value.error());
        time.push_back(*value);
        lat.push_back(m.lat);
        lon.push_back(m.lon);
        if (auto r = append_text_row(path, layout::EVENT_MARKERS, d[3], m.variant_path); !r) return r;
        if (auto r = append_text_row(annotation, layout::EVENT_MARKERS, d[4], m.annotation); !r) return r;
    }
    auto group = hdf5::create_group(root, layout::EVENT_MARKERS);
    if (!group) return std::unexpected(group.error());
    if (auto r = write_column(*group, d[0], time); !r) return r;
    if (auto r = write_column(*group, d[1], lat); !r) return r;
    if (auto r = write_column(*group, d[2], lon); !r) return r;
    if (auto r = write_column(*group, d[3], path); !r) return r;
    return write_column(*group, d[4], annotation);
}

Status write_styles(const hdf5::Group& root, const std::vector<EventMarkerStyle>& styles) {
    if (styles.empty()) return {};
    const auto& d = layout::EVENT_MARKER_STYLES_DATASETS;
    std::vector<std::uint8_t> path, icon, color;
    for (const EventMarkerStyle& s : styles) {
        if (auto r = append_text_row(path, layout::EVENT_MARKER_STYLES, d[0], s.variant_path); !r) return r;
        if (auto r = append_text_row(icon, layout::EVENT_MARKER_STYLES, d[1], s.icon_name); !r) return r;
        if (auto r = append_text_row(color, layout::EVENT_MARKER_STYLES, d[2], s.color); !r) return r;
    }
    auto group = hdf5::create_group(root, layout::EVENT_MARKER_STYLES);
    if (!group) return std::unexpected(group.error());
    if (auto r = write_column(*group, d[0], path); !r) return r;
    if (auto r = write_column(*group, d[1], icon); !r) return r;
    return write_column(*group, d[2], color);
}

Status write_channel_attributes(const hdf5::Group& group, const Channel& channel) {
    if (channel.unit) {
        if (auto r = hdf5::write_text_attribute(group, layout::UNIT, channel.unit->label()); !r) return r;
    }
    if (channel.period_deg) {
        if (auto r = hdf5::write_float64_attribute(group, layout::PERIOD_DEG, *channel.period_deg); !r)
            return r;
    }
    if (channel.description) {
        if (auto r = hdf5::write_text_attribute(group, layout::DESCRIPTION, *channel.description); !r)
            return r;
    }
    if (channel.components && !channel.components->empty()) {
        return hdf5::write_text_array_attribute(group, layout::COMPONENTS, *channel.components);
    }
    return {};
}

Status write_channel(const hdf5::Group& channels, const Channel& channel) {
    const std::uint64_t n = channel.times.size();
    const std::uint64_t k = channel.column_count();
    // A channel built by hand may hold a value count that does not fit its samples.
    if (static_cast<unsigned __int128>(n) * k != channel.values.size()) {
        return std::unexpected(FileError{file_error::RowCountMismatch{
            std::string(layout::VALUE), std::string(layout::CHANNELS), n * k, channel.values.size()}});
    }
    auto group = hdf5::create_group(channels, channel.name);
    if (!group) return std::unexpected(group.error());
    if (auto r = write_channel_attributes(*group, channel); !r) return r;
    std::vector<std::int64_t> time;
    time.reserve(n);
    for (Timestamp t : channel.times) time.push_back(to_unix_micros(t));
    if (auto r = write_column(*group, layout::CHANNEL_TIME, time); !r) return r;
    hdf5::DatasetPlan value;
    value.name = layout::VALUE;
    value.type = layout::CHANNEL_VALUE.type;
    value.data = channel.values.data();
    value.shuffle = layout::shuffled(value.type);
    value.deflate_level = layout::DEFLATE_LEVEL;
    if (channel.is_vector()) {
        value.dims = {n, k};
        value.chunk = {layout::vector_chunk_rows(k), k};
    } else {
        value.dims = {n};
        value.chunk = {layout::CHUNK_ROWS};
    }
    return hdf5::write_dataset(*group, value);
}

Status write_channels(const hdf5::Group& root, const std::vector<Channel>& channels) {
    if (channels.empty()) return {};
    auto group = hdf5::create_group(root, layout::CHANNELS);
    if (!group) return std::unexpected(group.error());
    for (const Channel& channel : channels) {
        if (auto r = write_channel(*group, channel); !r) return r;
    }
    return {};
}

Status write_tree(const hdf5::MemoryFile& file, const NavFile& nav) {
    auto root = hdf5::root_group(file);
    if (!root) return std::unexpected(root.error());
    if (auto r = write_root_attributes(*root, nav.meta); !r) return r;
    {
        auto columns = point_and_report_columns(nav.points);
        if (!columns) return std::unexpected(columns.error());
        if (auto r = write_nav_points(*root, columns->points); !r) return r;
        columns->points = {};  // freed before the reports are written
        if (auto r = write_sat_reports(*root, columns->reports); !r) return r;
    }
    if (auto r = write_markers(*root, nav.markers); !r) return r;
    if (auto r = write_event_markers(*root, nav.event_markers); !r) return r;
    if (auto r = write_styles(*root, nav.event_marker_styles); !r) return r;
    return write_channels(*root, nav.channels);
}

}  // namespace

std::expected<std::vector<std::uint8_t>, FileError> serialize_nav_file(const NavFile& file) {
    const hdf5::LibraryGuard guard;
    auto memory = hdf5::create_memory_file();
    if (!memory) return std::unexpected(memory.error());
    if (auto r = write_tree(*memory, file); !r) return std::unexpected(r.error());
    return hdf5::file_image(*memory);
}

}  // namespace navolith
