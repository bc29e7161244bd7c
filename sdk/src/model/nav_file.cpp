// Elements of a NavFile built from its columns, and columns built from element lists.

#include "navolith/nav_file.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "model/column_fill.hpp"

namespace navolith {

// The counts are signed microseconds kept as unsigned bits, so a time before 1970 has its top bit
// set; all 64 bits set reads back as -1, one microsecond before the epoch. A count outside the
// range that from_unix_micros accepts gives nullopt.
std::optional<Timestamp> time_of_bits(std::uint64_t bits) {
    return from_unix_micros(static_cast<std::int64_t>(bits));
}

// There are two ways to get nullopt here: the row is marked missing, or its stored count is out of
// range. Callers cannot tell the two apart.
std::optional<Timestamp> time_at(const TimeColumn& column, std::size_t row) {
    if (!column.presence.has(row)) return std::nullopt;
    return time_of_bits(column.values[row]);
}

void TextColumn::push_back(std::optional<std::string_view> text) {
    columns::push_presence(presence, size(), text.has_value());
    // A missing text adds an offset but no bytes, so later rows stay lined up. Pushing "ab",
    // nothing and "c" onto an empty column leaves the bytes "abc" and appends the offsets 2, 2, 3.
    // An empty text also adds no bytes, and only the presence entry tells it from a missing one.
    if (text) bytes.append(*text);
    offsets.push_back(bytes.size());
}

// ---- Elements --------------------------------------------------------------------------

NavFix NavFile::fix(std::size_t i) const {
    const PointColumns& c = columns_.points;
    return NavFix{c.lat[i],
                  c.lon[i],
                  time_at(c.gps_time_us, i),
                  time_at(c.sys_time_us, i),
                  c.heading.at(i),
                  c.speed_mps.at(i),
                  c.eph_m.at(i)};
}

// Binary search, so nav_point_idx must be in ascending order. With indices {0, 3, 7}, point 3
// gives report 1, while point 4 lands on the entry 7, which is not equal, and gives nullopt.
std::optional<std::size_t> NavFile::report_of_point(std::size_t i) const {
    const auto& idx = columns_.reports.nav_point_idx;
    const auto found = std::lower_bound(idx.begin(), idx.end(), std::uint64_t{i});
    if (found == idx.end() || *found != i) return std::nullopt;
    return static_cast<std::size_t>(found - idx.begin());
}

SatelliteReport NavFile::report(std::size_t r) const {
    const ReportColumns& rc = columns_.reports;
    const SatelliteColumns& s = columns_.satellites;
    SatelliteReport report{{}, time_at(rc.gps_time_us, r), time_at(rc.sys_time_us, r)};
    // Satellites of report r are the rows from first_satellite[r] up to, not including,
    // first_satellite[r + 1], so that column needs one entry more than there are reports. With {0,
    // 3, 3, 5}, report 1 is empty and report 2 owns rows 3 and 4.
    const std::uint64_t first = rc.first_satellite[r];
    const std::uint64_t end = rc.first_satellite[r + 1];
    report.tracked.reserve(end - first);
    for (std::uint64_t j = first; j < end; ++j) {
        report.tracked.push_back(Satellite{static_cast<Constellation>(s.constellation[j]), s.prn[j],
                                           s.in_fix[j] != 0, s.elevation.at(j), s.azimuth.at(j),
                                           s.snr.at(j)});
    }
    return report;
}

NavPoint NavFile::point(std::size_t i) const {
    NavPoint point{fix(i), std::nullopt};
    if (const auto r = report_of_point(i)) point.satellites = report(*r);
    return point;
}

Marker NavFile::marker(std::size_t i) const {
    const MarkerColumns& c = columns_.markers;
    // Marker has no way to say that its time is missing, so a count that cannot be converted
    // becomes a default Timestamp instead of an error.
    return Marker{c.label.at(i), from_unix_micros(c.time_us[i]).value_or(Timestamp{}), c.icon[i], c.lat[i],
                  c.lon[i]};
}

EventMarkerPoint NavFile::event_marker(std::size_t i) const {
    const EventMarkerColumns& c = columns_.event_markers;
    return EventMarkerPoint{std::string(c.variant_path.view(i)),
                            time_of_bits(c.sys_time_us[i]).value_or(Timestamp{}), c.annotation.at(i),
                            c.lat[i], c.lon[i]};
}

EventMarkerStyle NavFile::event_marker_style(std::size_t i) const {
    const StyleColumns& c = columns_.styles;
    return EventMarkerStyle{std::string(c.variant_path.view(i)), c.icon_name.at(i), c.color.at(i)};
}

// Inverse of channel_columns, except that counts out of range turn into a default Timestamp. They
// are replaced, not skipped, so that each time keeps the index of its value.
Channel channel_of(const ChannelColumns& c) {
    Channel channel{c.name, {}, c.values, c.unit, c.period_deg, c.description, c.components};
    channel.times.reserve(c.time_us.size());
    for (const std::int64_t micros : c.time_us)
        channel.times.push_back(from_unix_micros(micros).value_or(Timestamp{}));
    return channel;
}

// Takes the channel by value so its strings and values can be moved out; a caller holding a const
// channel pays for one copy. Times lose any part below a microsecond.
ChannelColumns channel_columns(Channel channel) {
    ChannelColumns c{std::move(channel.name),      {},
                     std::move(channel.values),    std::move(channel.unit),
                     channel.period_deg,           std::move(channel.description),
                     std::move(channel.components)};
    c.time_us.reserve(channel.times.size());
    for (const Timestamp t : channel.times) c.time_us.push_back(to_unix_micros(t));
    return c;
}

Channel NavFile::channel(std::size_t i) const {
    return channel_of(columns_.channels[i]);
}

NavFileRows NavFile::rows() const {
    NavFileRows rows;
    rows.points.reserve(point_count());
    // Points are built without satellites first and the reports are attached afterwards by index.
    // This avoids the binary search that point() makes for each call.
    for (std::size_t i = 0; i < point_count(); ++i) rows.points.push_back(NavPoint{fix(i), std::nullopt});
    for (std::size_t r = 0; r < columns_.reports.size(); ++r) {
        // Each nav_point_idx entry must be below point_count(), since it is used directly as an
        // index into the points just built.
        rows.points[columns_.reports.nav_point_idx[r]].satellites = report(r);
    }
    for (std::size_t i = 0; i < marker_count(); ++i) rows.markers.push_back(marker(i));
    for (std::size_t i = 0; i < event_marker_count(); ++i) rows.event_markers.push_back(event_marker(i));
    for (std::size_t i = 0; i < style_count(); ++i) rows.event_marker_styles.push_back(event_marker_style(i));
    for (std::size_t i = 0; i < channel_count(); ++i) rows.channels.push_back(channel(i));
    rows.meta = columns_.meta;
    return rows;
}

// ---- Columns from elements ----------------------------------------------------------------

NavFile NavFile::from_rows(const NavFileRows& rows) {
    using namespace columns;
    NavFileColumns c;
    for (const NavPoint& point : rows.points) {
        // The pointer refers into rows and a null one means that the point has no satellite
        // report, which differs from a report with an empty satellite list.
        append_point(c, point.fix, point.satellites ? &*point.satellites : nullptr);
    }
    for (const Marker& m : rows.markers) append_marker(c.markers, m);
    for (const EventMarkerPoint& e : rows.event_markers) append_event_marker(c.event_markers, e);
    for (const EventMarkerStyle& s : rows.event_marker_styles) append_style(c.styles, s);
    for (const Channel& channel : rows.channels) c.channels.push_back(channel_columns(channel));
    c.meta = rows.meta;
    return NavFile(std::move(c));
}

}  // namespace navolith
