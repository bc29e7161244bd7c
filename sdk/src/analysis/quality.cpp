// Fix quality from the satellite reports; the rules are in navolith/quality.hpp.
#include "navolith/quality.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>
#include <optional>
#include <vector>

#include "sin_cos_degrees.hpp"

namespace navolith {

namespace analysis::detail {
// In extended precision, so that each value is the exact one rounded.
const std::array<SinCos, 360> WHOLE_DEGREE_SINES = [] {
    std::array<SinCos, 360> table{};
    for (std::size_t d = 0; d < table.size(); ++d) {
        const long double radians = static_cast<long double>(d) * (std::numbers::pi_v<long double> / 180);
        table[d] = {static_cast<double>(std::sin(radians)), static_cast<double>(std::cos(radians))};
    }
    return table;
}();
}  // namespace analysis::detail

namespace {

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
constexpr Dops NO_DOPS{NaN, NaN, NaN, NaN, NaN};
// An S (the position block once the clocks are eliminated) whose determinant is this small
// against its scale is singular: the geometry fixes no position.
constexpr double SINGULAR = 1e-12;
// An S whose determinant is at least this against its scale has a condition number below
// 3e4: inverting S itself loses no more than about 1e-12 of a figure.
constexpr double WELL_CONDITIONED = 1e-3;

using analysis::detail::sin_cos_degrees;
using Vector = std::array<double, 3>;
using Matrix = std::array<double, 9>;  // symmetric, row-major

// 1 / n without a division for the counts a sky has.
const std::array<double, 64> RECIPROCALS = [] {
    std::array<double, 64> table{};
    for (std::size_t n = 1; n < table.size(); ++n) table[n] = 1.0 / static_cast<double>(n);
    return table;
}();

double reciprocal(std::size_t n) {
    return n < RECIPROCALS.size() ? RECIPROCALS[n] : 1.0 / static_cast<double>(n);
}

// The geometry row of a direction (the unit vector from receiver to satellite, negated).
Vector row_of(double elevation_deg, double azimuth_deg) {
    const auto el = sin_cos_degrees(elevation_deg);
    const auto az = sin_cos_degrees(azimuth_deg);
    return {-el.cos * az.sin, -el.cos * az.cos, -el.sin};
}

// R of the QR factors of `a` (n x 3, overwritten) by Householder reflections, row-major
// with zeros below the diagonal; a zero column leaves a zero on the diagonal.
Matrix householder_r(std::span<Vector> a) {
    Matrix r{};
    const std::size_t n = a.size();
    for (std::size_t k = 0; k < 3 && k < n; ++k) {
        double norm = 0.0;
        for (std::size_t i = k; i < n; ++i) norm += a[i][k] * a[i][k];
        norm = std::sqrt(norm);
        if (norm == 0.0) continue;
        const double alpha = a[k][k] > 0 ? -norm : norm;
        // v = x - alpha e1, kept in column k of a.
        a[k][k] -= alpha;
        double vv = 0.0;
        for (std::size_t i = k; i < n; ++i) vv += a[i][k] * a[i][k];
        for (std::size_t j = k + 1; j < 3; ++j) {
            double dot = 0.0;
            for (std::size_t i = k; i < n; ++i) dot += a[i][k] * a[i][j];
            const double f = 2.0 * dot / vv;
            for (std::size_t i = k; i < n; ++i) a[i][j] -= f * a[i][k];
        }
        r[3 * k + k] = alpha;
        for (std::size_t j = k + 1; j < 3; ++j) r[3 * k + j] = a[k][j];
    }
    return r;
}

// S^-1 for S = A^T A (`scale` = trace S / 3), or nothing when S is singular. A
// well-conditioned S (the usual sky) is inverted from its adjugate, accurate far beyond
// the figures' use; otherwise from A's QR factors (S = R^T R), which keep the accuracy of
// A itself where S squares its condition.
std::optional<Matrix> position_inverse(const Matrix& s, std::span<Vector> a, double scale) {
    const double adj00 = s[4] * s[8] - s[5] * s[5];
    const double adj01 = s[2] * s[5] - s[1] * s[8];
    const double adj02 = s[1] * s[5] - s[2] * s[4];
    const double det = s[0] * adj00 + s[1] * adj01 + s[2] * adj02;
    const double volume = scale * scale * scale;
    if (det > WELL_CONDITIONED * volume) {
        const double inverse_det = 1.0 / det;
        const double q01 = adj01 * inverse_det;
        const double q02 = adj02 * inverse_det;
        const double q12 = (s[2] * s[1] - s[0] * s[5]) * inverse_det;
        return Matrix{adj00 * inverse_det,
                      q01,
                      q02,
                      q01,
                      (s[0] * s[8] - s[2] * s[2]) * inverse_det,
                      q12,
                      q02,
                      q12,
                      (s[0] * s[4] - s[1] * s[1]) * inverse_det};
    }
    const Matrix r = householder_r(a);
    const double det_r = r[0] * r[4] * r[8];
    if (!(det_r * det_r > SINGULAR * volume)) return std::nullopt;
    // R^-1 (upper triangular); S^-1 = R^-1 R^-T, entry (i, j) the product of rows i and j.
    Matrix inv{};
    inv[0] = 1.0 / r[0];
    inv[4] = 1.0 / r[4];
    inv[8] = 1.0 / r[8];
    inv[1] = -r[1] * inv[4] * inv[0];
    inv[5] = -r[5] * inv[8] * inv[4];
    inv[2] = -(r[1] * inv[5] + r[2] * inv[8]) * inv[0];
    Matrix q{};
    for (std::size_t i = 0; i < 3; ++i) {
        for (std::size_t j = 0; j < 3; ++j) {
            q[3 * i + j] =
                inv[3 * i] * inv[3 * j] + inv[3 * i + 1] * inv[3 * j + 1] + inv[3 * i + 2] * inv[3 * j + 2];
        }
    }
    return q;
}

// The dilutions of precision of the geometry rows `a` (overwritten), row i of the
// constellation `constellation[i]` (each below CONSTELLATION_COUNT). Two passes keep S
// as accurate as the rows: the constellations' mean rows, then S from the rows less them.
Dops dops_of_rows(std::span<Vector> a, std::span<const std::uint8_t> constellation) {
    // By coordinate: small arrays are zeroed by a few stores, a larger one by a slow loop.
    std::array<std::uint32_t, CONSTELLATION_COUNT> count{};
    std::array<double, CONSTELLATION_COUNT> mean_e{}, mean_n{}, mean_u{};
    for (std::size_t i = 0; i < a.size(); ++i) {
        const std::uint8_t c = constellation[i];
        ++count[c];
        mean_e[c] += a[i][0];
        mean_n[c] += a[i][1];
        mean_u[c] += a[i][2];
    }
    std::size_t clocks = 0;
    double clock = 0.0;  // the sum of the clocks' 1 / n_c; their m_c^T Q m_c follow below
    for (std::size_t c = 0; c < CONSTELLATION_COUNT; ++c) {
        if (count[c] == 0) continue;
        ++clocks;
        const double inverse = reciprocal(count[c]);
        clock += inverse;
        mean_e[c] *= inverse;
        mean_n[c] *= inverse;
        mean_u[c] *= inverse;
    }
    if (a.size() < 3 + clocks) return NO_DOPS;
    double s00 = 0.0, s01 = 0.0, s02 = 0.0, s11 = 0.0, s12 = 0.0, s22 = 0.0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const std::uint8_t c = constellation[i];
        Vector& row = a[i];
        const double x = row[0] - mean_e[c], y = row[1] - mean_n[c], z = row[2] - mean_u[c];
        row = {x, y, z};
        s00 += x * x;
        s01 += x * y;
        s02 += x * z;
        s11 += y * y;
        s12 += y * z;
        s22 += z * z;
    }
    const Matrix scatter{s00, s01, s02, s01, s11, s12, s02, s12, s22};
    const auto q = position_inverse(scatter, a, (s00 + s11 + s22) / 3.0);
    if (!q) return NO_DOPS;
    // Q_cc = 1 / n_c + m_c^T Q_pos m_c for each constellation's clock.
    const Matrix& p = *q;
    for (std::size_t c = 0; c < CONSTELLATION_COUNT; ++c) {
        if (count[c] == 0) continue;
        const double e = mean_e[c], n = mean_n[c], u = mean_u[c];
        clock +=
            e * (p[0] * e + 2.0 * (p[1] * n + p[2] * u)) + n * (p[4] * n + 2.0 * p[5] * u) + u * p[8] * u;
    }
    const double horizontal = p[0] + p[4];
    const double position = horizontal + p[8];
    return Dops{std::sqrt(position + clock), std::sqrt(position), std::sqrt(horizontal), std::sqrt(p[8]),
                std::sqrt(clock)};
}

// A report's geometry rows, grown to the largest sky seen and reused from fix to fix.
struct SkyRows {
    std::vector<double> elevation;
    std::vector<double> azimuth;
    std::vector<std::uint8_t> constellation;
    std::vector<Vector> rows;
    void reserve(std::size_t n) {
        if (n <= rows.size()) return;
        elevation.resize(n);
        azimuth.resize(n);
        constellation.resize(n);
        rows.resize(n);
    }
    // The dilutions of precision of the first n directions.
    Dops dops(std::size_t n) {
        for (std::size_t i = 0; i < n; ++i) rows[i] = row_of(elevation[i], azimuth[i]);
        return dops_of_rows(std::span(rows).first(n), std::span(constellation).first(n));
    }
};

}  // namespace

Dops dilution_of_precision(std::span<const SkyDirection> sky) {
    SkyRows sky_rows;
    sky_rows.reserve(sky.size());
    for (std::size_t i = 0; i < sky.size(); ++i) {
        if (sky[i].constellation >= CONSTELLATION_COUNT) return NO_DOPS;
        sky_rows.elevation[i] = sky[i].elevation_deg;
        sky_rows.azimuth[i] = sky[i].azimuth_deg;
        sky_rows.constellation[i] = sky[i].constellation;
    }
    return sky_rows.dops(sky.size());
}

namespace {

// `value` where `keep`, and where not 0 and NaN (which the comparisons of a minimum or
// maximum pass over): masks, where a condition would compile to a jump that the
// satellites' values decide.
struct Kept {
    float or_zero;
    float or_nan;
};
Kept kept(float value, bool keep) {
    const std::uint32_t mask = 0u - static_cast<std::uint32_t>(keep);
    const std::uint32_t bits = std::bit_cast<std::uint32_t>(value) & mask;
    return {std::bit_cast<float>(bits),
            std::bit_cast<float>(
                bits | (std::bit_cast<std::uint32_t>(std::numeric_limits<float>::quiet_NaN()) & ~mask))};
}

// The satellite columns the quality reads. Absent values hold NaN, which every test
// refuses, so the presence masks are not read.
struct SatelliteInputs {
    const std::uint8_t* constellation;
    const std::uint8_t* in_fix;
    const float* snr;
    const float* elevation;
    const float* azimuth;
};

// One report's C/N0 and number of used satellites.
struct ReportTally {
    double snr_sum = 0.0;
    double snr_min = std::numeric_limits<double>::infinity();
    double snr_max = -std::numeric_limits<double>::infinity();
    std::uint32_t snr_count = 0;
    std::uint32_t used = 0;
    std::size_t directions = 0;  // the used satellites with a direction, written to the sky
};

// Satellites counted per constellation in one word, a byte per constellation (an unknown
// code in the last): a register where an array in memory would cost each satellite a
// load and a store. The bytes hold this many.
constexpr std::size_t PACKED_COUNT_LIMIT = 255;
static_assert(CONSTELLATION_COUNT + 1 <= sizeof(std::uint64_t));

// Adds the packed counts to row p of `counts` (the tracked or the used by constellation).
void add_packed_counts(std::array<std::vector<std::uint32_t>, CONSTELLATION_COUNT>& counts, std::size_t p,
                       std::uint64_t packed) {
    for (std::size_t c = 0; c < CONSTELLATION_COUNT; ++c) {
        counts[c][p] += static_cast<std::uint32_t>((packed >> (8 * c)) & 0xff);
    }
}

// The tally of satellites [first, last), their counts by constellation added to row p of
// `out`, each used one with a direction written to the next free place of `sky` (grown to
// hold them all). Every satellite is written and only one that gives a geometry row takes
// the place: the satellites' values decide sums and selections, never a jump.
ReportTally tally_report(const SatelliteInputs& in, std::size_t first, std::size_t last, SkyRows& sky,
                         QualityColumns& out, std::size_t p) {
    sky.reserve(last - first);
    ReportTally tally;
    double snr_sum = 0.0;
    float snr_min = std::numeric_limits<float>::infinity();  // the values are floats: exact
    float snr_max = -std::numeric_limits<float>::infinity();
    std::uint32_t snr_count = 0;
    std::uint32_t used_count = 0;
    std::size_t directions = 0;
    for (std::size_t chunk = first; chunk < last; chunk += PACKED_COUNT_LIMIT) {
        const std::size_t chunk_end = std::min(last, chunk + PACKED_COUNT_LIMIT);
        std::uint64_t tracked_by = 0;
        std::uint64_t used_by = 0;
        for (std::size_t i = chunk; i < chunk_end; ++i) {
            const std::size_t slot = std::min<std::size_t>(in.constellation[i], CONSTELLATION_COUNT);
            const bool used = in.in_fix[i] != 0;
            tracked_by += std::uint64_t{1} << (8 * slot);
            used_by += std::uint64_t{used} << (8 * slot);
            used_count += used ? 1 : 0;
            const float snr = in.snr[i];
            const bool counted = (unsigned{used} & unsigned{is_snr_measurement(snr)}) != 0;
            const Kept v = kept(snr, counted);
            snr_sum += static_cast<double>(v.or_zero);
            snr_min = v.or_nan < snr_min ? v.or_nan : snr_min;
            snr_max = v.or_nan > snr_max ? v.or_nan : snr_max;
            snr_count += counted ? 1 : 0;
        }
        add_packed_counts(out.tracked_by, p, tracked_by);
        add_packed_counts(out.used_by, p, used_by);
    }
    // The directions in a loop of their own: fewer values live at once.
    double* elevation = sky.elevation.data();
    double* azimuth = sky.azimuth.data();
    std::uint8_t* constellation = sky.constellation.data();
    for (std::size_t i = first; i < last; ++i) {
        const std::uint8_t c = in.constellation[i];
        const float el = in.elevation[i];
        const float az = in.azimuth[i];
        // 0 or 1, from bitwise ands where && would branch.
        const unsigned gives_row = unsigned{in.in_fix[i] != 0} & unsigned{c < CONSTELLATION_COUNT} &
                                   unsigned{std::isfinite(el)} & unsigned{std::isfinite(az)};
        elevation[directions] = el;
        azimuth[directions] = az;
        constellation[directions] = c;
        directions += gives_row;
    }
    tally.snr_sum = snr_sum;
    tally.snr_min = snr_min;
    tally.snr_max = snr_max;
    tally.snr_count = snr_count;
    tally.used = used_count;
    tally.directions = directions;
    return tally;
}

// Row p of every column but the counts by constellation, from a report's `tally` of
// `tracked` satellites and `dops`.
void write_row(QualityColumns& out, std::size_t p, const ReportTally& tally, std::size_t tracked,
               const Dops& dops) {
    out.has_report[p] = 1;
    out.tracked[p] = static_cast<std::uint32_t>(tracked);
    out.used[p] = tally.used;
    if (tally.snr_count > 0) {
        out.cn0_mean[p] = tally.snr_sum / static_cast<double>(tally.snr_count);
        out.cn0_min[p] = tally.snr_min;
        out.cn0_max[p] = tally.snr_max;
    }
    out.hdop[p] = dops.hdop;
    out.vdop[p] = dops.vdop;
    out.pdop[p] = dops.pdop;
    out.gdop[p] = dops.gdop;
    out.tdop[p] = dops.tdop;
}

// Every column grown to `rows` rows, the new ones those of a point without a report.
void grow(QualityColumns& out, std::size_t rows) {
    out.has_report.resize(rows, 0);
    out.tracked.resize(rows, 0);
    out.used.resize(rows, 0);
    for (auto& column : out.tracked_by) column.resize(rows, 0);
    for (auto& column : out.used_by) column.resize(rows, 0);
    for (auto* column :
         {&out.cn0_mean, &out.cn0_min, &out.cn0_max, &out.hdop, &out.vdop, &out.pdop, &out.gdop, &out.tdop}) {
        column->resize(rows, NaN);
    }
}

// Points whose rows are grown at a time: the defaults are still in the cache when a
// report's values replace them, so that each row goes out to memory once.
constexpr std::size_t POINT_BLOCK = 4096;

}  // namespace

QualityColumns fix_quality(const NavFile& file) {
    const std::size_t points = file.point_count();
    QualityColumns out;
    out.has_report.reserve(points);
    for (auto* column : {&out.tracked, &out.used}) column->reserve(points);
    for (auto& column : out.tracked_by) column.reserve(points);
    for (auto& column : out.used_by) column.reserve(points);
    for (auto* column :
         {&out.cn0_mean, &out.cn0_min, &out.cn0_max, &out.hdop, &out.vdop, &out.pdop, &out.gdop, &out.tdop}) {
        column->reserve(points);
    }
    const ReportColumns& reports = file.reports();
    const SatelliteColumns& sats = file.satellites();
    const SatelliteInputs in{sats.constellation.data(), sats.in_fix.data(), sats.snr.values.data(),
                             sats.elevation.values.data(), sats.azimuth.values.data()};
    SkyRows sky;
    // The reports' points ascend: each block of points takes the reports that follow.
    std::size_t r = 0;
    for (std::size_t begin = 0; begin < points; begin += POINT_BLOCK) {
        const std::size_t end = std::min(points, begin + POINT_BLOCK);
        grow(out, end);
        for (; r < reports.size() && reports.nav_point_idx[r] < end; ++r) {
            const std::size_t first = reports.first_satellite[r];
            const std::size_t last = reports.first_satellite[r + 1];
            const std::size_t p = reports.nav_point_idx[r];
            const ReportTally tally = tally_report(in, first, last, sky, out, p);
            write_row(out, p, tally, last - first, sky.dops(tally.directions));
        }
    }
    return out;
}

std::vector<QualityColumnView> quality_column_views(const QualityColumns& c) {
    std::vector<QualityColumnView> views;
    views.push_back({"has_report", c.has_report.data(), '?'});
    views.push_back({"tracked", c.tracked.data(), 'I'});
    views.push_back({"used", c.used.data(), 'I'});
    for (const Constellation constellation : ALL_CONSTELLATIONS) {
        const auto code = static_cast<std::size_t>(constellation);
        views.push_back(
            {"tracked_" + std::string(constellation_name(constellation)), c.tracked_by[code].data(), 'I'});
    }
    for (const Constellation constellation : ALL_CONSTELLATIONS) {
        const auto code = static_cast<std::size_t>(constellation);
        views.push_back(
            {"used_" + std::string(constellation_name(constellation)), c.used_by[code].data(), 'I'});
    }
    views.push_back({"cn0_mean", c.cn0_mean.data(), 'd'});
    views.push_back({"cn0_min", c.cn0_min.data(), 'd'});
    views.push_back({"cn0_max", c.cn0_max.data(), 'd'});
    views.push_back({"hdop", c.hdop.data(), 'd'});
    views.push_back({"vdop", c.vdop.data(), 'd'});
    views.push_back({"pdop", c.pdop.data(), 'd'});
    views.push_back({"gdop", c.gdop.data(), 'd'});
    views.push_back({"tdop", c.tdop.data(), 'd'});
    return views;
}

}  // namespace navolith
