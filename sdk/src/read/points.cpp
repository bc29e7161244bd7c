// Nav points, satellite reports and tracked satellites.

#include "memory/large_buffer.hpp"
#include "read/steps.hpp"
#include "storage/layout.hpp"

namespace navolith::read {
namespace {

namespace L = layout;

// The signed counts of `time` as the bit patterns of a receiver time column.
std::vector<std::uint64_t> as_sentinel_column(const std::vector<std::int64_t>& time) {
    std::vector<std::uint64_t> column(time.size());
    for (std::size_t i = 0; i < time.size(); ++i) column[i] = static_cast<std::uint64_t>(time[i]);
    return column;
}

struct PointColumns {
    std::vector<std::int64_t> time;
    std::vector<double> lat, lon, heading, speed;
    std::vector<std::uint64_t> gps, sys;
    std::vector<double> eph;
};

Result<PointColumns> point_columns(const GroupReader& g) {
    PointColumns c;
    auto time = g.column<std::int64_t>(L::TIME);
    if (!time) return std::unexpected(time.error());
    c.time = std::move(*time);
    for (auto [name, target] :
         {std::pair{L::LAT, &c.lat}, {L::LON, &c.lon}, {L::HEADING, &c.heading}, {L::SPEED_MPS, &c.speed}}) {
        auto column = g.column<double>(name);
        if (!column) return std::unexpected(column.error());
        *target = std::move(*column);
    }
    auto gps = g.optional_column<std::uint64_t>(L::GPS_TIME_US);
    if (!gps) return std::unexpected(gps.error());
    auto sys = g.optional_column<std::uint64_t>(L::SYS_TIME_US);
    if (!sys) return std::unexpected(sys.error());
    auto eph = g.optional_column<double>(L::EPH_M);
    if (!eph) return std::unexpected(eph.error());
    const std::uint64_t n = c.time.size();
    const std::pair<std::string_view, std::uint64_t> counts[] = {{L::GPS_TIME_US, *gps ? (*gps)->size() : n},
                                                                 {L::SYS_TIME_US, *sys ? (*sys)->size() : n},
                                                                 {L::LAT, c.lat.size()},
                                                                 {L::LON, c.lon.size()},
                                                                 {L::HEADING, c.heading.size()},
                                                                 {L::SPEED_MPS, c.speed.size()},
                                                                 {L::EPH_M, *eph ? (*eph)->size() : n}};
    for (auto [name, count] : counts) {
        if (auto r = check_rows(L::NAV_POINTS, name, n, count); !r) return std::unexpected(r.error());
    }
    // Older files: receiver times from `time`, no host times, no accuracies.
    c.gps = *gps ? std::move(**gps) : as_sentinel_column(c.time);
    c.sys = *sys ? std::move(**sys) : std::vector<std::uint64_t>(n, L::ABSENT_SENTINEL);
    c.eph = *eph ? std::move(**eph) : std::vector<double>(n, std::numeric_limits<double>::quiet_NaN());
    return c;
}

struct ReportColumns {
    std::vector<std::uint64_t> nav_point_idx, gps, sys;
};

Result<ReportColumns> report_columns(const GroupReader& g) {
    ReportColumns c;
    auto idx = g.column<std::uint64_t>(L::NAV_POINT_IDX);
    if (!idx) return std::unexpected(idx.error());
    c.nav_point_idx = std::move(*idx);
    const std::uint64_t r = c.nav_point_idx.size();
    auto gps = g.optional_column<std::uint64_t>(L::GPS_TIME_US);
    if (!gps) return std::unexpected(gps.error());
    if (!*gps) {
        // Older files: receiver times in a signed `time` column, no host times.
        auto time = g.column<std::int64_t>(L::TIME);
        if (!time) return std::unexpected(time.error());
        if (auto m = check_rows(L::SAT_REPORTS, L::TIME, r, time->size()); !m)
            return std::unexpected(m.error());
        c.gps = as_sentinel_column(*time);
        c.sys.assign(r, L::ABSENT_SENTINEL);
        return c;
    }
    auto sys = g.optional_column<std::uint64_t>(L::SYS_TIME_US);
    if (!sys) return std::unexpected(sys.error());
    if (auto m = check_rows(L::SAT_REPORTS, L::GPS_TIME_US, r, (*gps)->size()); !m) {
        return std::unexpected(m.error());
    }
    if (*sys) {
        if (auto m = check_rows(L::SAT_REPORTS, L::SYS_TIME_US, r, (*sys)->size()); !m) {
            return std::unexpected(m.error());
        }
    }
    c.gps = std::move(**gps);
    c.sys = *sys ? std::move(**sys) : std::vector<std::uint64_t>(r, L::ABSENT_SENTINEL);
    return c;
}

struct SatelliteColumns {
    std::vector<std::uint64_t> sat_report_idx;
    std::vector<std::uint8_t> constellation, in_fix;
    std::vector<std::uint32_t> prn;
    std::vector<float> elevation, azimuth, snr;
};

Result<SatelliteColumns> satellite_columns(const GroupReader& g) {
    SatelliteColumns c;
    auto idx = g.column<std::uint64_t>(L::SAT_REPORT_IDX);
    if (!idx) return std::unexpected(idx.error());
    c.sat_report_idx = std::move(*idx);
    auto constellation = g.column<std::uint8_t>(L::CONSTELLATION);
    if (!constellation) return std::unexpected(constellation.error());
    c.constellation = std::move(*constellation);
    auto prn = g.column<std::uint32_t>(L::PRN);
    if (!prn) return std::unexpected(prn.error());
    c.prn = std::move(*prn);
    auto in_fix = g.column<std::uint8_t>(L::IN_FIX);
    if (!in_fix) return std::unexpected(in_fix.error());
    c.in_fix = std::move(*in_fix);
    for (auto [name, target] :
         {std::pair{L::ELEVATION, &c.elevation}, {L::AZIMUTH, &c.azimuth}, {L::SNR, &c.snr}}) {
        auto column = g.column<float>(name);
        if (!column) return std::unexpected(column.error());
        *target = std::move(*column);
    }
    const std::uint64_t s = c.sat_report_idx.size();
    const std::pair<std::string_view, std::uint64_t> counts[] = {{L::CONSTELLATION, c.constellation.size()},
                                                                 {L::PRN, c.prn.size()},
                                                                 {L::IN_FIX, c.in_fix.size()},
                                                                 {L::ELEVATION, c.elevation.size()},
                                                                 {L::AZIMUTH, c.azimuth.size()},
                                                                 {L::SNR, c.snr.size()}};
    for (auto [name, count] : counts) {
        if (auto r = check_rows(L::TRACKED_SATS, name, s, count); !r) return std::unexpected(r.error());
    }
    return c;
}

Result<std::vector<std::vector<Satellite>>> satellite_lists(const SatelliteColumns& c,
                                                            std::uint64_t reports) {
    std::vector<std::vector<Satellite>> lists(reports);
    // Each list allocated once at its final size; a bad index is reported below, in row order.
    std::vector<std::size_t> sizes(reports, 0);
    for (const std::uint64_t report : c.sat_report_idx) {
        if (report < reports) ++sizes[report];
    }
    for (std::uint64_t r = 0; r < reports; ++r) lists[r].reserve(sizes[r]);
    for (std::uint64_t j = 0; j < c.sat_report_idx.size(); ++j) {
        const auto constellation = constellation_from_code(c.constellation[j]);
        if (!constellation) {
            return std::unexpected(FileError{file_error::UnknownConstellationCode{
                c.constellation[j], std::string(L::CONSTELLATION_PATH)}});
        }
        const std::uint64_t report = c.sat_report_idx[j];
        if (report >= reports) {
            return std::unexpected(FileError{
                file_error::IndexOutOfRange{std::string(L::TRACKED_SATS), std::string(L::SAT_REPORT_IDX), j,
                                            report, std::string(L::SAT_REPORTS), reports}});
        }
        lists[report].push_back(Satellite{*constellation, c.prn[j], c.in_fix[j] != 0,
                                          nan_as_absent(c.elevation[j]), nan_as_absent(c.azimuth[j]),
                                          nan_as_absent(c.snr[j])});
    }
    return lists;
}

}  // namespace

Result<std::vector<NavPoint>> read_nav_points(const Source& source) {
    auto group = required_group(source, L::NAV_POINTS);
    if (!group) return std::unexpected(group.error());
    auto c = point_columns(*group);
    if (!c) return std::unexpected(c.error());
    std::vector<NavPoint> points;
    memory::reserve_large(points, c->time.size());
    for (std::uint64_t i = 0; i < c->time.size(); ++i) {
        auto gps = stored_optional_time(c->gps[i], L::NAV_POINTS, L::GPS_TIME_US, i);
        if (!gps) return std::unexpected(gps.error());
        auto sys = stored_optional_time(c->sys[i], L::NAV_POINTS, L::SYS_TIME_US, i);
        if (!sys) return std::unexpected(sys.error());
        if (!*gps && !*sys) return std::unexpected(FileError{file_error::NavPointWithoutTime{i}});
        NavFix fix{c->lat[i],
                   c->lon[i],
                   *gps,
                   *sys,
                   nan_as_absent(c->heading[i]),
                   nan_as_absent(c->speed[i]),
                   nan_as_absent(c->eph[i])};
        points.push_back(NavPoint{std::move(fix), std::nullopt});
    }
    return points;
}

Result<void> read_sat_reports(const Source& source, std::vector<NavPoint>& points) {
    auto reports = optional_group(source, L::SAT_REPORTS);
    if (!reports) return std::unexpected(reports.error());
    if (!*reports) return {};
    auto rc = report_columns(**reports);
    if (!rc) return std::unexpected(rc.error());
    auto sats = required_group(source, L::TRACKED_SATS);
    if (!sats) return std::unexpected(sats.error());
    auto sc = satellite_columns(*sats);
    if (!sc) return std::unexpected(sc.error());
    const std::uint64_t r_count = rc->nav_point_idx.size();
    auto lists = satellite_lists(*sc, r_count);
    if (!lists) return std::unexpected(lists.error());
    for (std::uint64_t r = 0; r < r_count; ++r) {
        auto gps = stored_optional_time(rc->gps[r], L::SAT_REPORTS, L::GPS_TIME_US, r);
        if (!gps) return std::unexpected(gps.error());
        auto sys = stored_optional_time(rc->sys[r], L::SAT_REPORTS, L::SYS_TIME_US, r);
        if (!sys) return std::unexpected(sys.error());
        if (!*gps && !*sys) return std::unexpected(FileError{file_error::SatReportWithoutTime{r}});
        const std::uint64_t point = rc->nav_point_idx[r];
        if (point >= points.size()) {
            return std::unexpected(FileError{
                file_error::IndexOutOfRange{std::string(L::SAT_REPORTS), std::string(L::NAV_POINT_IDX), r,
                                            point, std::string(L::NAV_POINTS), points.size()}});
        }
        points[point].satellites = SatelliteReport{std::move((*lists)[r]), *gps, *sys};
    }
    return {};
}

}  // namespace navolith::read
