// Fix quality from the satellite reports; the rules are in navolith/quality.hpp.
#include "navolith/quality.hpp"

#include <cmath>
#include <cstdint>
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

// The sines and cosines of the whole degrees 0..360, from the same computation.
const std::array<SinCos, 361> WHOLE_DEGREES = [] {
    std::array<SinCos, 361> table{};
    for (std::size_t d = 0; d < table.size(); ++d) table[d] = sin_cos_of(static_cast<double>(d));
    return table;
}();

// The sine and cosine of `degrees` within a million degrees, without a library call: the
// angle less the nearest multiple of 90 degrees (exact) in radians, |x| <= pi/4, into the
// minimax polynomials of the classic kernels (within an ulp or two of the library's
// values), then the quarter turn applied by swapping and signs, without branches.
SinCos sin_cos_reduced(double degrees) {
    const auto quarters = static_cast<std::int64_t>(degrees * (1.0 / 90.0) + (degrees < 0.0 ? -0.5 : 0.5));
    const double x = (degrees - 90.0 * static_cast<double>(quarters)) * RADIANS_PER_DEGREE;
    const double z = x * x;
    const double sine =
        x + z * x *
                (-1.66666666666666324348e-01 +
                 z * (8.33333333332248946124e-03 +
                      z * (-1.98412698298579493134e-04 +
                           z * (2.75573137070700676789e-06 +
                                z * (-2.50507602534068634195e-08 + z * 1.58969099521155010221e-10)))));
    const double r =
        z * (4.16666666666666019037e-02 +
             z * (-1.38888888888741095749e-03 +
                  z * (2.48015872894767294178e-05 +
                       z * (-2.75573143513906633035e-07 +
                            z * (2.08757232129817482790e-09 + z * -1.13596475577881948265e-11)))));
    const double half = 0.5 * z;
    const double w = 1.0 - half;
    const double cosine = w + (((1.0 - w) - half) + z * r);
    const bool swap = (quarters & 1) != 0;
    const double sin_sign = (quarters & 2) != 0 ? -1.0 : 1.0;
    const double cos_sign = ((quarters + 1) & 2) != 0 ? -1.0 : 1.0;
    return {sin_sign * (swap ? cosine : sine), cos_sign * (swap ? sine : cosine)};
}

// The sine and cosine of an angle in degrees. NMEA gives whole degrees, whose values
// come from the table; others from the polynomials: the trigonometry is most of the cost
// of a fix's quality.
[[gnu::always_inline]] inline SinCos sin_cos(double degrees) {
    if (degrees >= 0.0 && degrees <= 360.0) {
        // An int's conversion is one instruction; a size_t's, without AVX-512, several.
        const int whole = static_cast<int>(degrees);
        if (static_cast<double>(whole) == degrees) return WHOLE_DEGREES[static_cast<std::size_t>(whole)];
    }
    if (std::abs(degrees) < 1e6) return sin_cos_reduced(degrees);
    return sin_cos_of(degrees);
}

// The geometry row of a direction (the unit vector from receiver to satellite, negated).
Vector row_of(double elevation_deg, double azimuth_deg) {
    const SinCos el = sin_cos(elevation_deg);
    const SinCos az = sin_cos(azimuth_deg);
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

namespace {

// The dilutions of precision of the geometry rows `a` (overwritten), row i of the
// constellation `constellation[i]` (each below CONSTELLATION_COUNT).
Dops dops_of_rows(std::span<Vector> a, std::span<const std::uint8_t> constellation) {
    // Per constellation the count and mean row (the clock column eliminates the mean).
    // The rows less their constellation's mean make A (n x 3), whose A^T A is S.
    std::array<std::size_t, CONSTELLATION_COUNT> count{};
    std::array<Vector, CONSTELLATION_COUNT> mean{};
    for (std::size_t i = 0; i < a.size(); ++i) {
        const std::uint8_t c = constellation[i];
        ++count[c];
        for (std::size_t k = 0; k < 3; ++k) mean[c][k] += a[i][k];
    }
    std::size_t clocks = 0;
    for (std::size_t c = 0; c < CONSTELLATION_COUNT; ++c) {
        if (count[c] == 0) continue;
        ++clocks;
        for (double& m : mean[c]) m /= static_cast<double>(count[c]);
    }
    if (a.size() < 3 + clocks) return NO_DOPS;
    Matrix scatter{};  // S = A^T A
    for (std::size_t i = 0; i < a.size(); ++i) {
        const Vector& m = mean[constellation[i]];
        Vector& row = a[i];
        for (std::size_t k = 0; k < 3; ++k) row[k] -= m[k];
        for (std::size_t j = 0; j < 3; ++j) {
            for (std::size_t k = j; k < 3; ++k) scatter[3 * j + k] += row[j] * row[k];
        }
    }
    scatter[3] = scatter[1];
    scatter[6] = scatter[2];
    scatter[7] = scatter[5];
    const double scale = (scatter[0] + scatter[4] + scatter[8]) / 3.0;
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

}  // namespace

Dops dilution_of_precision(std::span<const SkyDirection> sky) {
    std::array<Vector, SMALL_SKY> small_rows;
    std::array<std::uint8_t, SMALL_SKY> small_constellations;
    std::vector<Vector> large_rows;
    std::vector<std::uint8_t> large_constellations;
    if (sky.size() > SMALL_SKY) {
        large_rows.resize(sky.size());
        large_constellations.resize(sky.size());
    }
    const std::span<Vector> rows =
        large_rows.empty() ? std::span<Vector>(small_rows.data(), sky.size()) : std::span<Vector>(large_rows);
    const std::span<std::uint8_t> constellations =
        large_rows.empty() ? std::span<std::uint8_t>(small_constellations.data(), sky.size())
                           : std::span<std::uint8_t>(large_constellations);
    for (std::size_t i = 0; i < sky.size(); ++i) {
        if (sky[i].constellation >= CONSTELLATION_COUNT) return NO_DOPS;
        rows[i] = row_of(sky[i].elevation_deg, sky[i].azimuth_deg);
        constellations[i] = sky[i].constellation;
    }
    return dops_of_rows(rows, constellations);
}

namespace {

// One fix's used directions as they are read: per constellation the count and the sum
// of the rows, and the sum of the rows' outer products, from which S follows without a
// second pass over the rows.
struct SkySums {
    std::array<std::uint32_t, CONSTELLATION_COUNT> count{};
    std::array<Vector, CONSTELLATION_COUNT> sum{};
    std::array<double, 6> outer{};  // upper triangle, row by row
};

// The dilutions of precision from `sums` of `n` rows: S = sum u u^T - sum over
// constellations of s_c s_c^T / n_c, inverted from its adjugate when that is safe for the
// sums' rounding; nothing otherwise, for the centred rows to decide (dops_of_rows).
std::optional<Dops> dops_of_sums(const SkySums& sums, std::size_t n) {
    const std::array<double, 6>& o = sums.outer;
    Matrix s{o[0], o[1], o[2], 0.0, o[3], o[4], 0.0, 0.0, o[5]};
    std::size_t clocks = 0;
    std::array<double, CONSTELLATION_COUNT> inverse_count{};  // 1 / n_c, 0 for a constellation not seen
    for (std::size_t c = 0; c < CONSTELLATION_COUNT; ++c) {
        if (sums.count[c] == 0) continue;
        ++clocks;
        const Vector& t = sums.sum[c];
        const double inverse = 1.0 / static_cast<double>(sums.count[c]);
        inverse_count[c] = inverse;
        s[0] -= t[0] * t[0] * inverse;
        s[1] -= t[0] * t[1] * inverse;
        s[2] -= t[0] * t[2] * inverse;
        s[4] -= t[1] * t[1] * inverse;
        s[5] -= t[1] * t[2] * inverse;
        s[8] -= t[2] * t[2] * inverse;
    }
    if (n < 3 + clocks) return NO_DOPS;
    const double adj00 = s[4] * s[8] - s[5] * s[5];
    const double adj01 = s[2] * s[5] - s[1] * s[8];
    const double adj02 = s[1] * s[5] - s[2] * s[4];
    const double adj11 = s[0] * s[8] - s[2] * s[2];
    const double adj12 = s[2] * s[1] - s[0] * s[5];
    const double adj22 = s[0] * s[4] - s[1] * s[1];
    const double det = s[0] * adj00 + s[1] * adj01 + s[2] * adj02;
    const double trace = s[0] + s[4] + s[8];
    // The sums round by about n^2 eps (their entries reach n). A positive definite S
    // (positive leading minors) has its smallest eigenvalue at least det / trace^2, which
    // must exceed that rounding 1e11 times for the figures to keep 1e-11 of their value.
    const double rounding = static_cast<double>(n * n) * std::numeric_limits<double>::epsilon();
    const bool positive_definite = s[0] > 0.0 && adj22 > 0.0 && det > 0.0;
    if (!(positive_definite && det > WELL_CONDITIONED * trace * trace * trace / 27.0 &&
          det > 1e11 * rounding * trace * trace)) {
        return std::nullopt;
    }
    const double inverse_det = 1.0 / det;
    const double q00 = adj00 * inverse_det, q01 = adj01 * inverse_det, q02 = adj02 * inverse_det;
    const double q11 = adj11 * inverse_det, q12 = adj12 * inverse_det, q22 = adj22 * inverse_det;
    // Q_cc = 1 / n_c + m_c^T Q_pos m_c, m_c = s_c / n_c: a constellation not seen adds 0.
    double clock = 0.0;
    for (std::size_t c = 0; c < CONSTELLATION_COUNT; ++c) {
        const double inverse = inverse_count[c];
        const Vector& t = sums.sum[c];
        const double m0 = t[0] * inverse, m1 = t[1] * inverse, m2 = t[2] * inverse;
        clock += inverse + m0 * (q00 * m0 + 2.0 * (q01 * m1 + q02 * m2)) + m1 * (q11 * m1 + 2.0 * q12 * m2) +
                 m2 * q22 * m2;
    }
    const double horizontal = q00 + q11;
    const double position = horizontal + q22;
    return Dops{std::sqrt(position + clock), std::sqrt(position), std::sqrt(horizontal), std::sqrt(q22),
                std::sqrt(clock)};
}

}  // namespace

QualityColumns fix_quality(const NavFile& file) {
    // One pass: the columns are sized once, zeros and NaN where a point has no report,
    // and each reported row written once.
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
    // Absent values hold NaN, which every test below refuses, so the presence masks are
    // not read.
    const std::uint8_t* constellation = sats.constellation.data();
    const std::uint8_t* in_fix = sats.in_fix.data();
    const float* snr_values = sats.snr.values.data();
    const float* elevations = sats.elevation.values.data();
    const float* azimuths = sats.azimuth.values.data();
    // Whether satellite i gives a geometry row.
    const auto gives_row = [&](std::size_t i) {
        return in_fix[i] != 0 && constellation[i] < CONSTELLATION_COUNT && std::isfinite(elevations[i]) &&
               std::isfinite(azimuths[i]);
    };
    std::vector<Vector> rows;  // only for a geometry the sums leave undecided
    std::vector<std::uint8_t> row_constellations;
    for (std::size_t r = 0; r < reports.size(); ++r) {
        const std::size_t p = reports.nav_point_idx[r];
        if (p >= points) continue;
        const std::size_t first = reports.first_satellite[r];
        const std::size_t last = reports.first_satellite[r + 1];
        // Counts per constellation, an unknown code in the last place.
        std::array<std::uint32_t, CONSTELLATION_COUNT + 1> tracked_by{}, used_by{};
        std::uint32_t used = 0;
        SkySums sums;
        std::size_t directions = 0;
        double snr_sum = 0.0;
        double snr_min = std::numeric_limits<double>::infinity();
        double snr_max = -std::numeric_limits<double>::infinity();
        std::size_t snr_count = 0;
        for (std::size_t i = first; i < last; ++i) {
            const std::uint8_t c = constellation[i];
            const std::size_t slot = std::min<std::size_t>(c, CONSTELLATION_COUNT);
            ++tracked_by[slot];
            if (!in_fix[i]) continue;
            ++used;
            ++used_by[slot];
            // The sentinel lies near 99: the call is made only for values that could be it.
            if (const float snr = snr_values[i];
                !std::isnan(snr) && !(snr > 98.0f && is_snr_no_data_sentinel(snr))) {
                const double v = snr;
                snr_sum += v;
                snr_min = std::min(snr_min, v);
                snr_max = std::max(snr_max, v);
                ++snr_count;
            }
            const float el = elevations[i];
            const float az = azimuths[i];
            if (slot == CONSTELLATION_COUNT || !std::isfinite(el) || !std::isfinite(az)) continue;
            const Vector u = row_of(el, az);
            ++directions;
            ++sums.count[c];
            Vector& sum = sums.sum[c];
            sum[0] += u[0];
            sum[1] += u[1];
            sum[2] += u[2];
            std::array<double, 6>& o = sums.outer;
            o[0] += u[0] * u[0];
            o[1] += u[0] * u[1];
            o[2] += u[0] * u[2];
            o[3] += u[1] * u[1];
            o[4] += u[1] * u[2];
            o[5] += u[2] * u[2];
        }
        out.has_report[p] = 1;
        out.tracked[p] = static_cast<std::uint32_t>(last - first);
        out.used[p] = used;
        for (std::size_t c = 0; c < CONSTELLATION_COUNT; ++c) {
            out.tracked_by[c][p] = tracked_by[c];
            out.used_by[c][p] = used_by[c];
        }
        if (snr_count > 0) {
            out.cn0_mean[p] = snr_sum / static_cast<double>(snr_count);
            out.cn0_min[p] = snr_min;
            out.cn0_max[p] = snr_max;
        }
        std::optional<Dops> dops = dops_of_sums(sums, directions);
        if (!dops) {
            // The rows again, for the centred sums or the QR factors.
            rows.resize(directions);
            row_constellations.resize(directions);
            std::size_t k = 0;
            for (std::size_t i = first; i < last; ++i) {
                if (!gives_row(i)) continue;
                rows[k] = row_of(elevations[i], azimuths[i]);
                row_constellations[k++] = constellation[i];
            }
            dops = dops_of_rows(rows, row_constellations);
        }
        out.hdop[p] = dops->hdop;
        out.vdop[p] = dops->vdop;
        out.pdop[p] = dops->pdop;
        out.gdop[p] = dops->gdop;
        out.tdop[p] = dops->tdop;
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
