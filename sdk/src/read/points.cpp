// Nav points, satellite reports and tracked satellites, decoded into the content's
// columns: each dataset is read straight into the column it becomes, then one pass per
// group checks its rows in order and marks the absent values.

#include <algorithm>
#include <numeric>

#include "model/column_fill.hpp"
#include "read/steps.hpp"
#include "result.hpp"

namespace navolith::read {
namespace {

namespace L = layout;

bool in_range(std::uint64_t bits) {
    const auto micros = static_cast<std::int64_t>(bits);
    return micros >= MIN_MICROS && micros <= MAX_MICROS;
}

FileError out_of_range(std::string_view group, std::string_view dataset, std::uint64_t record,
                       std::uint64_t bits) {
    return FileError{file_error::TimestampOutOfRange{std::string(group), std::string(dataset), record,
                                                     static_cast<std::int64_t>(bits)}};
}

// The signed counts of a `time` column as the bit patterns of a receiver time column.
std::vector<std::uint64_t> as_time_bits(const std::vector<std::int64_t>& time) {
    std::vector<std::uint64_t> bits(time.size());
    std::transform(time.begin(), time.end(), bits.begin(),
                   [](std::int64_t t) { return static_cast<std::uint64_t>(t); });
    return bits;
}

std::vector<std::uint64_t> all_absent(std::uint64_t rows) {
    return std::vector<std::uint64_t>(rows, L::ABSENT_SENTINEL);
}

// Marks each NaN of `column` absent.
template <class T>
void mark_nan_absent(OptionalColumn<T>& column) {
    const auto& v = column.values;
    const auto first_nan = std::find_if(v.begin(), v.end(), [](T x) { return x != x; });
    if (first_nan == v.end()) return;
    auto& mask = column.presence.bytes;
    mask.resize(v.size());
    std::transform(v.begin(), v.end(), mask.begin(), [](T x) { return x == x ? 1 : 0; });
}

// Receiver and host times of each row of a group whose rows need at least one: each is
// checked for range, the receiver time first; `both_absent` makes the group's error, and
// `check_rest` checks the rest of the row.
// Errors name the file's row: `rows` are the file rows read, when not all.
template <class BothAbsent, class CheckRest>
[[nodiscard]] Status check_times(TimeColumn& gps, TimeColumn& sys, std::string_view group,
                                 const std::optional<RowSet>& rows, BothAbsent both_absent,
                                 CheckRest check_rest) {
    const auto file_row = [&](std::uint64_t i) { return rows ? rows->file_row(i) : i; };
    for (std::uint64_t i = 0; i < gps.size(); ++i) {
        const std::uint64_t g = gps.values[i];
        const std::uint64_t s = sys.values[i];
        const bool has_gps = g != L::ABSENT_SENTINEL;
        const bool has_sys = s != L::ABSENT_SENTINEL;
        if (has_gps && !in_range(g))
            return std::unexpected(out_of_range(group, L::GPS_TIME_US, file_row(i), g));
        if (has_sys && !in_range(s))
            return std::unexpected(out_of_range(group, L::SYS_TIME_US, file_row(i), s));
        if (!has_gps && !has_sys) return std::unexpected(both_absent(file_row(i)));
        NAVOLITH_TRY(check_rest(i));
        if (!has_gps || !gps.presence.bytes.empty()) columns::push_presence(gps.presence, i, has_gps);
        if (!has_sys || !sys.presence.bytes.empty()) columns::push_presence(sys.presence, i, has_sys);
    }
    return {};
}

[[nodiscard]] Result<PointColumns> point_columns(const GroupReader& g) {
    namespace D = L::nav_points;
    PointColumns c;
    auto time = g.read(D::time);
    NAVOLITH_TRY(time);
    auto lat = g.read(D::lat);
    NAVOLITH_TRY(lat);
    auto lon = g.read(D::lon);
    NAVOLITH_TRY(lon);
    auto heading = g.read(D::heading);
    NAVOLITH_TRY(heading);
    auto speed = g.read(D::speed_mps);
    NAVOLITH_TRY(speed);
    auto gps = g.read_optional(D::gps_time_us);
    NAVOLITH_TRY(gps);
    auto sys = g.read_optional(D::sys_time_us);
    NAVOLITH_TRY(sys);
    auto eph = g.read_optional(D::eph_m);
    NAVOLITH_TRY(eph);
    const std::uint64_t n = time->size();
    const std::pair<std::string_view, std::uint64_t> counts[] = {{L::GPS_TIME_US, *gps ? (*gps)->size() : n},
                                                                 {L::SYS_TIME_US, *sys ? (*sys)->size() : n},
                                                                 {L::LAT, lat->size()},
                                                                 {L::LON, lon->size()},
                                                                 {L::HEADING, heading->size()},
                                                                 {L::SPEED_MPS, speed->size()},
                                                                 {L::EPH_M, *eph ? (*eph)->size() : n}};
    for (auto [name, count] : counts) NAVOLITH_TRY(check_rows(L::NAV_POINTS, name, n, count));
    // Older files: receiver times from `time`, no host times, no accuracies.
    c.gps_time_us.values = *gps ? std::move(**gps) : as_time_bits(*time);
    c.sys_time_us.values = *sys ? std::move(**sys) : all_absent(n);
    c.lat = std::move(*lat);
    c.lon = std::move(*lon);
    c.heading.values = std::move(*heading);
    c.speed_mps.values = std::move(*speed);
    c.eph_m.values =
        *eph ? std::move(**eph) : std::vector<double>(n, std::numeric_limits<double>::quiet_NaN());
    return c;
}

[[nodiscard]] Status report_columns(const GroupReader& g, ReportColumns& c) {
    namespace D = L::sat_reports;
    auto idx = g.read(D::nav_point_idx);
    NAVOLITH_TRY(idx);
    c.nav_point_idx = std::move(*idx);
    const std::uint64_t r = c.nav_point_idx.size();
    auto gps = g.read_optional(D::gps_time_us);
    NAVOLITH_TRY(gps);
    if (!*gps) {
        // Older files: receiver times in a signed `time` column, no host times.
        auto time = g.read(D::time);
        NAVOLITH_TRY(time);
        NAVOLITH_TRY(check_rows(L::SAT_REPORTS, L::TIME, r, time->size()));
        c.gps_time_us.values = as_time_bits(*time);
        c.sys_time_us.values = all_absent(r);
        return {};
    }
    auto sys = g.read_optional(D::sys_time_us);
    NAVOLITH_TRY(sys);
    NAVOLITH_TRY(check_rows(L::SAT_REPORTS, L::GPS_TIME_US, r, (*gps)->size()));
    if (*sys) NAVOLITH_TRY(check_rows(L::SAT_REPORTS, L::SYS_TIME_US, r, (*sys)->size()));
    c.gps_time_us.values = std::move(**gps);
    c.sys_time_us.values = *sys ? std::move(**sys) : all_absent(r);
    return {};
}

// The satellites in file row order, and each one's report row.
[[nodiscard]] Status satellite_columns(const GroupReader& g, SatelliteColumns& c,
                                       std::vector<std::uint64_t>& report_of) {
    namespace D = L::tracked_sats;
    auto idx = g.read(D::sat_report_idx);
    NAVOLITH_TRY(idx);
    report_of = std::move(*idx);
    auto constellation = g.read(D::constellation);
    NAVOLITH_TRY(constellation);
    c.constellation = std::move(*constellation);
    auto prn = g.read(D::prn);
    NAVOLITH_TRY(prn);
    c.prn = std::move(*prn);
    auto in_fix = g.read(D::in_fix);
    NAVOLITH_TRY(in_fix);
    c.in_fix = std::move(*in_fix);
    for (auto [dataset, target] :
         {std::pair{&D::elevation, &c.elevation}, {&D::azimuth, &c.azimuth}, {&D::snr, &c.snr}}) {
        auto column = g.read(*dataset);
        NAVOLITH_TRY(column);
        target->values = std::move(*column);
    }
    const std::uint64_t s = report_of.size();
    const std::pair<std::string_view, std::uint64_t> counts[] = {{L::CONSTELLATION, c.constellation.size()},
                                                                 {L::PRN, c.prn.size()},
                                                                 {L::IN_FIX, c.in_fix.size()},
                                                                 {L::ELEVATION, c.elevation.size()},
                                                                 {L::AZIMUTH, c.azimuth.size()},
                                                                 {L::SNR, c.snr.size()}};
    for (auto [name, count] : counts) NAVOLITH_TRY(check_rows(L::TRACKED_SATS, name, s, count));
    return {};
}

// Per satellite row in order: a known constellation, then a report row that exists.
[[nodiscard]] Status check_satellites(const SatelliteColumns& c, std::span<const std::uint64_t> report_of,
                                      std::uint64_t reports) {
    for (std::uint64_t j = 0; j < report_of.size(); ++j) {
        if (!constellation_from_code(c.constellation[j])) {
            return std::unexpected(FileError{file_error::UnknownConstellationCode{
                c.constellation[j], std::string(L::CONSTELLATION_PATH)}});
        }
        if (report_of[j] >= reports) {
            return std::unexpected(FileError{
                file_error::IndexOutOfRange{std::string(L::TRACKED_SATS), std::string(L::SAT_REPORT_IDX), j,
                                            report_of[j], std::string(L::SAT_REPORTS), reports}});
        }
    }
    return {};
}

// Per report row in order: its times, one of them present, a point that exists.
[[nodiscard]] Status check_reports(ReportColumns& c, std::uint64_t points,
                                   const std::optional<RowSet>& rows) {
    const auto without_time = [](std::uint64_t r) { return FileError{file_error::SatReportWithoutTime{r}}; };
    return check_times(
        c.gps_time_us, c.sys_time_us, L::SAT_REPORTS, rows, without_time, [&](std::uint64_t r) -> Status {
            if (c.nav_point_idx[r] < points) return {};
            return std::unexpected(FileError{
                file_error::IndexOutOfRange{std::string(L::SAT_REPORTS), std::string(L::NAV_POINT_IDX), r,
                                            c.nav_point_idx[r], std::string(L::NAV_POINTS), points}});
        });
}

template <class T>
std::vector<T> gathered(const std::vector<T>& column, std::span<const std::uint64_t> rows) {
    std::vector<T> out;
    out.reserve(rows.size());
    for (const std::uint64_t row : rows) out.push_back(column[row]);
    return out;
}

template <class T>
void gather(OptionalColumn<T>& column, std::span<const std::uint64_t> rows) {
    column.values = gathered(column.values, rows);
    if (!column.presence.bytes.empty()) column.presence.bytes = gathered(column.presence.bytes, rows);
}

// The reports in the order of their points, the later of two rows for one point
// winning, each followed by its satellites in row order: the form finish() gives. Files
// the writer made are in that form already and pass through untouched.
void put_in_point_order(ReportColumns& reports, SatelliteColumns& sats,
                        std::span<const std::uint64_t> report_of, std::uint64_t points) {
    const auto& idx = reports.nav_point_idx;
    const bool points_ascending =
        std::adjacent_find(idx.begin(), idx.end(), std::greater_equal<>()) == idx.end();
    const bool sats_grouped = std::is_sorted(report_of.begin(), report_of.end());
    std::vector<std::uint64_t> kept;  // report rows in point order
    if (points_ascending) {
        kept.resize(idx.size());
        std::iota(kept.begin(), kept.end(), 0);
    } else {
        std::vector<std::uint64_t> winner(points, ~std::uint64_t{0});
        for (std::uint64_t r = 0; r < idx.size(); ++r) winner[idx[r]] = r;
        for (const std::uint64_t r : winner) {
            if (r != ~std::uint64_t{0}) kept.push_back(r);
        }
    }
    // Satellites counted per report row, then laid out report by report.
    std::vector<std::uint64_t> count(idx.size() + 1, 0);
    for (const std::uint64_t r : report_of) ++count[r];
    auto& first = reports.first_satellite;
    first.assign(1, 0);
    first.reserve(kept.size() + 1);
    for (const std::uint64_t r : kept) first.push_back(first.back() + count[r]);
    if (points_ascending && sats_grouped) return;
    // Where each report row's satellites go (or nowhere for a report that lost its point).
    std::vector<std::uint64_t> next(idx.size(), ~std::uint64_t{0});
    for (std::size_t k = 0; k < kept.size(); ++k) next[kept[k]] = first[k];
    std::vector<std::uint64_t> order(first.back());
    for (std::uint64_t j = 0; j < report_of.size(); ++j) {
        std::uint64_t& slot = next[report_of[j]];
        if (slot != ~std::uint64_t{0}) order[slot++] = j;
    }
    sats.constellation = gathered(sats.constellation, order);
    sats.prn = gathered(sats.prn, order);
    sats.in_fix = gathered(sats.in_fix, order);
    gather(sats.elevation, order);
    gather(sats.azimuth, order);
    gather(sats.snr, order);
    if (points_ascending) return;
    reports.nav_point_idx = gathered(reports.nav_point_idx, kept);
    gather(reports.gps_time_us, kept);
    gather(reports.sys_time_us, kept);
}

// Indexes into the group `into`, made indexes into its rows read when it is read in
// part: one into a row not read lands past them and is refused as out of range.
void renumber(std::vector<std::uint64_t>& index, const Source& source, std::string_view into) {
    if (source.window == nullptr) return;
    const auto found = source.window->groups.find(into);
    if (found == source.window->groups.end()) return;
    const RowSet& rows = found->second;
    if (rows.runs().size() == 1) {
        // One run: an index into an earlier row wraps round.
        for (std::uint64_t& i : index) i -= rows.runs().front().first;
        return;
    }
    for (std::uint64_t& i : index) i = rows.position(i);
}

}  // namespace

Result<PointColumns> read_nav_points(const Source& source) {
    auto group = required_group(source, L::NAV_POINTS);
    NAVOLITH_TRY(group);
    auto c = point_columns(*group);
    NAVOLITH_TRY(c);
    NAVOLITH_TRY(check_times(
        c->gps_time_us, c->sys_time_us, L::NAV_POINTS, group->rows(),
        [](std::uint64_t i) { return FileError{file_error::NavPointWithoutTime{i}}; },
        [](std::uint64_t) { return Status{}; }));
    mark_nan_absent(c->heading);
    mark_nan_absent(c->speed_mps);
    mark_nan_absent(c->eph_m);
    return c;
}

Status read_sat_reports(const Source& source, std::uint64_t points, ReportColumns& reports,
                        SatelliteColumns& satellites) {
    auto group = optional_group(source, L::SAT_REPORTS);
    NAVOLITH_TRY(group);
    if (!*group) return {};
    NAVOLITH_TRY(report_columns(**group, reports));
    auto sats = required_group(source, L::TRACKED_SATS);
    NAVOLITH_TRY(sats);
    std::vector<std::uint64_t> report_of;
    NAVOLITH_TRY(satellite_columns(*sats, satellites, report_of));
    renumber(reports.nav_point_idx, source, L::NAV_POINTS);
    renumber(report_of, source, L::SAT_REPORTS);
    // Satellites reach their points through both index columns: without them, no reports.
    if (!(*group)->decodes(L::sat_reports::nav_point_idx) ||
        !sats->decodes(L::tracked_sats::sat_report_idx)) {
        reports = ReportColumns{};
        satellites = SatelliteColumns{};
        return {};
    }
    NAVOLITH_TRY(check_satellites(satellites, report_of, reports.size()));
    NAVOLITH_TRY(check_reports(reports, points, (*group)->rows()));
    for (std::uint8_t& flag : satellites.in_fix) flag = flag != 0 ? 1 : 0;
    mark_nan_absent(satellites.elevation);
    mark_nan_absent(satellites.azimuth);
    mark_nan_absent(satellites.snr);
    put_in_point_order(reports, satellites, report_of, points);
    return {};
}

}  // namespace navolith::read
