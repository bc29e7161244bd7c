#pragma once
// Appending elements to a NavFile's columns, row by row: what finish() and
// NavFile::from_rows share. Absent values go in as the file's sentinels with the row
// marked absent; a mask stays empty while every row is present.

#include <cstdint>
#include <limits>
#include <optional>

#include "navolith/nav_file.hpp"

namespace navolith::columns {

// Marks row `row` (the next one) present or absent.
inline void push_presence(PresenceMask& mask, std::size_t row, bool present) {
    if (mask.bytes.empty()) {
        if (present) return;
        mask.bytes.assign(row, 1);
    }
    mask.bytes.push_back(present ? 1 : 0);
}

template <class T>
void push_optional(OptionalColumn<T>& column, const std::optional<T>& value) {
    push_presence(column.presence, column.values.size(), value.has_value());
    column.values.push_back(value ? *value : std::numeric_limits<T>::quiet_NaN());
}

inline std::uint64_t time_bits(Timestamp t) {
    return static_cast<std::uint64_t>(to_unix_micros(t));
}

inline void push_time(TimeColumn& column, const std::optional<Timestamp>& time) {
    push_presence(column.presence, column.values.size(), time.has_value());
    column.values.push_back(time ? time_bits(*time) : ABSENT_TIME_BITS);
}

// Report `report` of nav point `point` (which must come after those of earlier reports).
inline void append_report(ReportColumns& reports, SatelliteColumns& satellites, std::uint64_t point,
                          const SatelliteReport& report) {
    reports.nav_point_idx.push_back(point);
    push_time(reports.gps_time_us, report.gps_time);
    push_time(reports.sys_time_us, report.sys_time);
    for (const Satellite& sat : report.tracked) {
        satellites.constellation.push_back(static_cast<std::uint8_t>(sat.constellation));
        satellites.prn.push_back(sat.prn);
        satellites.in_fix.push_back(sat.in_fix ? 1 : 0);
        push_optional(satellites.elevation, sat.elevation);
        push_optional(satellites.azimuth, sat.azimuth);
        push_optional(satellites.snr, sat.snr);
    }
    reports.first_satellite.push_back(satellites.size());
}

// The next nav point: `fix`, with `report` when it carries one.
inline void append_point(NavFileColumns& c, const NavFix& fix, const SatelliteReport* report) {
    PointColumns& p = c.points;
    const std::size_t row = p.size();
    push_time(p.gps_time_us, fix.gps_time);
    push_time(p.sys_time_us, fix.sys_time);
    p.lat.push_back(fix.lat);
    p.lon.push_back(fix.lon);
    push_optional(p.heading, fix.heading);
    push_optional(p.speed_mps, fix.speed_mps);
    push_optional(p.eph_m, fix.eph_m);
    if (report != nullptr) append_report(c.reports, c.satellites, row, *report);
}

inline std::optional<std::string_view> view_of(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    return std::string_view(*text);
}

inline void append_marker(MarkerColumns& c, const Marker& m) {
    c.time_us.push_back(to_unix_micros(m.time));
    c.lat.push_back(m.lat);
    c.lon.push_back(m.lon);
    c.icon.push_back(m.icon_code);
    c.label.push_back(view_of(m.label));
}

inline void append_event_marker(EventMarkerColumns& c, const EventMarkerPoint& e) {
    c.sys_time_us.push_back(time_bits(e.sys_time));
    c.lat.push_back(e.lat);
    c.lon.push_back(e.lon);
    c.variant_path.push_back(std::string_view(e.variant_path));
    c.annotation.push_back(view_of(e.annotation));
}

inline void append_style(StyleColumns& c, const EventMarkerStyle& s) {
    c.variant_path.push_back(std::string_view(s.variant_path));
    c.icon_name.push_back(view_of(s.icon_name));
    c.color.push_back(view_of(s.color));
}

}  // namespace navolith::columns
