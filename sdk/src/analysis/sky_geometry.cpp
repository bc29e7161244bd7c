// The geometry rows of directions and their dilutions of precision; the rules are in
// navolith/quality.hpp.
#include "analysis/sky_geometry.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <numbers>
#include <optional>
#include <span>

#include "analysis/sin_cos_degrees.hpp"

namespace navolith {

namespace analysis::detail {
// In extended precision, so that each value is the exact one rounded.
const std::array<SinCos, TABLE_DEGREES> WHOLE_DEGREE_SINES = [] {
    std::array<SinCos, TABLE_DEGREES> table{};
    for (std::size_t i = 0; i < table.size(); ++i) {
        const long double degree = static_cast<long double>(i % 360);
        const long double radians = degree * (std::numbers::pi_v<long double> / 180);
        table[i] = {static_cast<double>(std::sin(radians)), static_cast<double>(std::cos(radians))};
    }
    return table;
}();
}  // namespace analysis::detail

namespace {

using analysis::detail::DoublePair;
using analysis::detail::RoundedPair;
using analysis::detail::sin_cos_degrees;
using analysis::detail::SinCosPair;
using analysis::detail::SkyRows;

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
constexpr Dops NO_DOPS{NaN, NaN, NaN, NaN, NaN};
// An S (the position block once the clocks are eliminated) whose determinant is this small
// against its scale is singular: the geometry fixes no position.
constexpr double SINGULAR = 1e-12;
// An S whose determinant is at least this against its scale has a condition number below
// 3e4: inverting S itself loses no more than about 1e-12 of a figure.
constexpr double WELL_CONDITIONED = 1e-3;

using Vector = std::array<double, 3>;
using Matrix = std::array<double, 9>;  // symmetric, row-major

// 1 / n without a division for the counts a sky has, and 0 for 0.
const std::array<double, 64> RECIPROCALS = [] {
    std::array<double, 64> table{};
    for (std::size_t n = 1; n < table.size(); ++n) table[n] = 1.0 / static_cast<double>(n);
    return table;
}();

double reciprocal(std::uint32_t n) {
    const double from_table = RECIPROCALS[std::min<std::size_t>(n, RECIPROCALS.size() - 1)];
    if (n >= RECIPROCALS.size()) [[unlikely]] {
        return 1.0 / static_cast<double>(n);
    }
    return from_table;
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

// S^-1 from its adjugate when S (`scale` = trace S / 3) is well conditioned, the usual
// sky: accurate far beyond the figures' use.
std::optional<Matrix> adjugate_inverse(const Matrix& s, double scale) {
    const double adj00 = s[4] * s[8] - s[5] * s[5];
    const double adj01 = s[2] * s[5] - s[1] * s[8];
    const double adj02 = s[1] * s[5] - s[2] * s[4];
    const double det = s[0] * adj00 + s[1] * adj01 + s[2] * adj02;
    if (!(det > WELL_CONDITIONED * scale * scale * scale)) return std::nullopt;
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

// S^-1 for S = A^T A from A's QR factors (S = R^T R), which keep the accuracy of A itself
// where S squares its condition; nothing when S is singular. `a` is overwritten.
std::optional<Matrix> qr_inverse(std::span<Vector> a, double scale) {
    const Matrix r = householder_r(a);
    const double det_r = r[0] * r[4] * r[8];
    if (!(det_r * det_r > SINGULAR * scale * scale * scale)) return std::nullopt;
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

}  // namespace

namespace analysis::detail {

void SkyRows::reserve(std::size_t n) {
    if (n <= elevation.size()) return;
    for (auto* column : {&elevation, &azimuth, &east, &north, &up}) column->resize(n);
    constellation.resize(n);
}

void SkyRows::turn_to_rows(std::size_t n) {
    // Plain pointers: the stores through them leave the vectors' own fields alone.
    const double* el = elevation.data();
    const double* az = azimuth.data();
    double* east_out = east.data();
    double* north_out = north.data();
    double* up_out = up.data();
    const auto set_row = [&](std::size_t i) {
        const Vector row = row_of(el[i], az[i]);
        east_out[i] = row[0];
        north_out[i] = row[1];
        up_out[i] = row[2];
    };
    std::size_t i = 0;
    for (; i + 2 <= n; i += 2) {
        DoublePair el_pair, az_pair;
        std::memcpy(&el_pair, el + i, sizeof el_pair);
        std::memcpy(&az_pair, az + i, sizeof az_pair);
        const RoundedPair el_rounded = rounded_to_degrees(el_pair);
        const RoundedPair az_rounded = rounded_to_degrees(az_pair);
        if (!within_table(el_rounded, az_rounded)) {  // the library's reduction, rarely
            set_row(i);
            set_row(i + 1);
            continue;
        }
        const SinCosPair el_sc = sin_cos_degrees(el_rounded);
        const SinCosPair az_sc = sin_cos_degrees(az_rounded);
        const DoublePair east_pair = -el_sc.cos * az_sc.sin;
        const DoublePair north_pair = -el_sc.cos * az_sc.cos;
        const DoublePair up_pair = -el_sc.sin;
        std::memcpy(east_out + i, &east_pair, sizeof east_pair);
        std::memcpy(north_out + i, &north_pair, sizeof north_pair);
        std::memcpy(up_out + i, &up_pair, sizeof up_pair);
    }
    if (i < n) set_row(i);
}

// Two passes keep S as accurate as the rows: the constellations' mean rows, then S from
// the rows less them.
Dops dops_of_rows(const SkyRows& sky, std::size_t first, std::size_t last) {
    const double* east = sky.east.data();
    const double* north = sky.north.data();
    const double* up = sky.up.data();
    const std::uint8_t* constellation = sky.constellation.data();
    std::array<std::uint32_t, CONSTELLATION_COUNT> count{};
    std::array<double, CONSTELLATION_COUNT> mean_e{}, mean_n{}, mean_u{};
    for (std::size_t i = first; i < last; ++i) {
        const std::uint8_t c = constellation[i];
        ++count[c];
        mean_e[c] += east[i];
        mean_n[c] += north[i];
        mean_u[c] += up[i];
    }
    std::size_t clocks = 0;
    double clock = 0.0;  // the sum of the clocks' 1 / n_c; their m_c^T Q m_c follow below
    for (std::size_t c = 0; c < CONSTELLATION_COUNT; ++c) {
        // Every constellation, without a jump: one not seen adds 0 and keeps a zero mean.
        clocks += (count[c] | (0u - count[c])) >> 31;  // 1 when count[c] is not 0
        const double inverse = reciprocal(count[c]);
        clock += inverse;
        mean_e[c] *= inverse;
        mean_n[c] *= inverse;
        mean_u[c] *= inverse;
    }
    const std::size_t n = last - first;
    if (n < 3 + clocks) return NO_DOPS;
    const auto centred = [&](std::size_t i) {
        const std::uint8_t c = constellation[i];
        return Vector{east[i] - mean_e[c], north[i] - mean_n[c], up[i] - mean_u[c]};
    };
    double s00 = 0.0, s01 = 0.0, s02 = 0.0, s11 = 0.0, s12 = 0.0, s22 = 0.0;
    for (std::size_t i = first; i < last; ++i) {
        const auto [x, y, z] = centred(i);
        s00 += x * x;
        s01 += x * y;
        s02 += x * z;
        s11 += y * y;
        s12 += y * z;
        s22 += z * z;
    }
    const double scale = (s00 + s11 + s22) / 3.0;
    std::optional<Matrix> q = adjugate_inverse({s00, s01, s02, s01, s11, s12, s02, s12, s22}, scale);
    if (!q) {
        std::vector<Vector> a(n);
        for (std::size_t i = first; i < last; ++i) a[i - first] = centred(i);
        q = qr_inverse(a, scale);
        if (!q) return NO_DOPS;
    }
    // Q_cc = 1 / n_c + m_c^T Q_pos m_c for each constellation's clock (0 for one not seen).
    const Matrix& p = *q;
    for (std::size_t c = 0; c < CONSTELLATION_COUNT; ++c) {
        const double e = mean_e[c], nn = mean_n[c], u = mean_u[c];
        clock +=
            e * (p[0] * e + 2.0 * (p[1] * nn + p[2] * u)) + nn * (p[4] * nn + 2.0 * p[5] * u) + u * p[8] * u;
    }
    const double horizontal = p[0] + p[4];
    const double position = horizontal + p[8];
    return Dops{std::sqrt(position + clock), std::sqrt(position), std::sqrt(horizontal), std::sqrt(p[8]),
                std::sqrt(clock)};
}

}  // namespace analysis::detail

Dops dilution_of_precision(std::span<const SkyDirection> sky) {
    analysis::detail::SkyRows rows;
    rows.reserve(sky.size());
    for (std::size_t i = 0; i < sky.size(); ++i) {
        if (sky[i].constellation >= CONSTELLATION_COUNT) return NO_DOPS;
        rows.elevation[i] = sky[i].elevation_deg;
        rows.azimuth[i] = sky[i].azimuth_deg;
        rows.constellation[i] = sky[i].constellation;
    }
    rows.turn_to_rows(sky.size());
    return analysis::detail::dops_of_rows(rows, 0, sky.size());
}

}  // namespace navolith
