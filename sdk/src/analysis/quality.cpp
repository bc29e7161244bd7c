// Fix quality from the satellite reports; the rules are in navolith/quality.hpp.
#include "navolith/quality.hpp"

#include <cmath>
#include <limits>
#include <numbers>
#include <optional>
#include <vector>

namespace navolith {
namespace {

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
constexpr Dops NO_DOPS{NaN, NaN, NaN, NaN, NaN};
constexpr double RADIANS_PER_DEGREE = std::numbers::pi / 180.0;
// An S (the position block once the clocks are eliminated) whose determinant is this small
// against its scale is singular: the geometry fixes no position.
constexpr double SINGULAR = 1e-12;
// An S whose determinant is at least this against its scale has a condition number below
// 3e4: inverting S itself loses no more than about 1e-12 of a figure.
constexpr double WELL_CONDITIONED = 1e-3;
constexpr std::size_t SMALL_SKY = 64;  // directions held on the stack

using Vector = std::array<double, 3>;
using Matrix = std::array<double, 9>;  // symmetric, row-major

struct SinCos {
    double sin;
    double cos;
};

SinCos sin_cos_of(double degrees) {
    const double radians = degrees * RADIANS_PER_DEGREE;
    return {std::sin(radians), std::cos(radians)};
}

// The sine and cosine of an angle in degrees. NMEA gives whole degrees, whose values
// come from a table of the same computation: the trigonometry is most of the cost of a
// fix's quality.
SinCos sin_cos(double degrees) {
    static const auto WHOLE_DEGREES = [] {
        std::array<SinCos, 361> table{};
        for (std::size_t d = 0; d < table.size(); ++d) table[d] = sin_cos_of(static_cast<double>(d));
        return table;
    }();
    if (degrees >= 0.0 && degrees <= 360.0) {
        const auto whole = static_cast<std::size_t>(degrees);
        if (static_cast<double>(whole) == degrees) return WHOLE_DEGREES[whole];
    }
    return sin_cos_of(degrees);
}

// The geometry row of a direction (the unit vector from receiver to satellite, negated).
Vector row_of(const SkyDirection& s) {
    const SinCos el = sin_cos(s.elevation_deg);
    const SinCos az = sin_cos(s.azimuth_deg);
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
    const Matrix adj{
        s[4] * s[8] - s[5] * s[7], s[2] * s[7] - s[1] * s[8], s[1] * s[5] - s[2] * s[4],
        s[5] * s[6] - s[3] * s[8], s[0] * s[8] - s[2] * s[6], s[2] * s[3] - s[0] * s[5],
        s[3] * s[7] - s[4] * s[6], s[1] * s[6] - s[0] * s[7], s[0] * s[4] - s[1] * s[3],
    };
    const double det = s[0] * adj[0] + s[1] * adj[3] + s[2] * adj[6];
    const double volume = scale * scale * scale;
    Matrix q{};
    if (det > WELL_CONDITIONED * volume) {
        for (std::size_t i = 0; i < 9; ++i) q[i] = adj[i] / det;
        return q;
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
    for (std::size_t i = 0; i < 3; ++i) {
        for (std::size_t j = 0; j < 3; ++j) {
            q[3 * i + j] =
                inv[3 * i] * inv[3 * j] + inv[3 * i + 1] * inv[3 * j + 1] + inv[3 * i + 2] * inv[3 * j + 2];
        }
    }
    return q;
}

}  // namespace

Dops dilution_of_precision(std::span<const SkyDirection> sky) {
    // The rows, then per constellation the count and mean row (the clock column
    // eliminates the mean). The rows less their constellation's mean make A (n x 3), whose
    // A^T A is S; Q_pos = S^-1 comes from A's QR factors (S = R^T R), which keeps the
    // accuracy of A itself where forming S would square its condition.
    std::array<Vector, SMALL_SKY> small;
    std::vector<Vector> large;
    if (sky.size() > SMALL_SKY) large.resize(sky.size());
    const std::span<Vector> a =
        large.empty() ? std::span<Vector>(small.data(), sky.size()) : std::span<Vector>(large);
    std::array<std::size_t, CONSTELLATION_COUNT> count{};
    std::array<Vector, CONSTELLATION_COUNT> mean{};
    for (std::size_t i = 0; i < sky.size(); ++i) {
        const std::uint8_t c = sky[i].constellation;
        if (c >= CONSTELLATION_COUNT) return NO_DOPS;
        a[i] = row_of(sky[i]);
        ++count[c];
        for (std::size_t k = 0; k < 3; ++k) mean[c][k] += a[i][k];
    }
    std::size_t clocks = 0;
    for (std::size_t c = 0; c < CONSTELLATION_COUNT; ++c) {
        if (count[c] == 0) continue;
        ++clocks;
        for (double& m : mean[c]) m /= static_cast<double>(count[c]);
    }
    if (sky.size() < 3 + clocks) return NO_DOPS;
    double frobenius = 0.0;
    Matrix scatter{};  // S = A^T A
    for (std::size_t i = 0; i < sky.size(); ++i) {
        const Vector& m = mean[sky[i].constellation];
        Vector& row = a[i];
        for (std::size_t k = 0; k < 3; ++k) row[k] -= m[k];
        for (std::size_t j = 0; j < 3; ++j) {
            for (std::size_t k = j; k < 3; ++k) scatter[3 * j + k] += row[j] * row[k];
        }
    }
    frobenius = scatter[0] + scatter[4] + scatter[8];
    scatter[3] = scatter[1];
    scatter[6] = scatter[2];
    scatter[7] = scatter[5];
    const double scale = frobenius / 3.0;
    const auto q = position_inverse(scatter, a, scale);
    if (!q) return NO_DOPS;

    // Q_cc = 1 / n_c + m_c^T Q_pos m_c for each constellation's clock.
    double clock = 0.0;
    for (std::size_t c = 0; c < CONSTELLATION_COUNT; ++c) {
        if (count[c] == 0) continue;
        const Vector& m = mean[c];
        double quadratic = 0.0;
        for (std::size_t i = 0; i < 3; ++i) {
            for (std::size_t j = 0; j < 3; ++j) quadratic += m[i] * (*q)[3 * i + j] * m[j];
        }
        clock += 1.0 / static_cast<double>(count[c]) + quadratic;
    }
    const double horizontal = (*q)[0] + (*q)[4];
    const double position = horizontal + (*q)[8];
    return Dops{std::sqrt(position + clock), std::sqrt(position), std::sqrt(horizontal), std::sqrt((*q)[8]),
                std::sqrt(clock)};
}

QualityColumns fix_quality(const NavFile& file) {
    const std::size_t points = file.point_count();
    QualityColumns out;
    out.has_report.assign(points, 0);
    out.tracked.assign(points, 0);
    out.used.assign(points, 0);
    for (auto& column : out.tracked_by) column.assign(points, 0);
    for (auto& column : out.used_by) column.assign(points, 0);
    for (auto* column :
         {&out.cn0_mean, &out.cn0_min, &out.cn0_max, &out.hdop, &out.vdop, &out.pdop, &out.gdop, &out.tdop}) {
        column->assign(points, NaN);
    }
    const ReportColumns& reports = file.reports();
    const SatelliteColumns& sats = file.satellites();
    std::vector<SkyDirection> sky;
    for (std::size_t r = 0; r < reports.size(); ++r) {
        const std::size_t p = reports.nav_point_idx[r];
        if (p >= points) continue;
        out.has_report[p] = 1;
        sky.clear();
        double snr_sum = 0.0, snr_min = NaN, snr_max = NaN;
        std::size_t snr_count = 0;
        for (std::size_t i = reports.first_satellite[r]; i < reports.first_satellite[r + 1]; ++i) {
            const std::uint8_t c = sats.constellation[i];
            const bool known = c < CONSTELLATION_COUNT;
            ++out.tracked[p];
            if (known) ++out.tracked_by[c][p];
            if (!sats.in_fix[i]) continue;
            ++out.used[p];
            if (known) ++out.used_by[c][p];
            if (const auto snr = sats.snr.at(i); snr && !std::isnan(*snr) && !is_snr_no_data_sentinel(*snr)) {
                const double v = *snr;
                snr_sum += v;
                snr_min = snr_count == 0 ? v : std::min(snr_min, v);
                snr_max = snr_count == 0 ? v : std::max(snr_max, v);
                ++snr_count;
            }
            const auto el = sats.elevation.at(i);
            const auto az = sats.azimuth.at(i);
            if (known && el && az && std::isfinite(*el) && std::isfinite(*az)) sky.push_back({*el, *az, c});
        }
        if (snr_count > 0) {
            out.cn0_mean[p] = snr_sum / static_cast<double>(snr_count);
            out.cn0_min[p] = snr_min;
            out.cn0_max[p] = snr_max;
        }
        const Dops dops = dilution_of_precision(sky);
        out.hdop[p] = dops.hdop;
        out.vdop[p] = dops.vdop;
        out.pdop[p] = dops.pdop;
        out.gdop[p] = dops.gdop;
        out.tdop[p] = dops.tdop;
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
