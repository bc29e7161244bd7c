// What no computation of the fix-quality columns can avoid on this machine, beside the
// core's own time (the inputs of bench/quality_bench.cpp: one million fixes of 8 to 12
// satellites, arbitrary directions):
//   - the columns written once into fresh memory and kept, as the result must be;
//   - each satellite column the quality reads, read once;
//   - the dilutions of precision at their most favourable: every fix with exactly 8
//     used satellites of one constellation, the fixes side by side in vector lanes (no
//     report bounds, no per-constellation clocks, no counting, no jumps), with the
//     table-and-series sines and cosines; written to their 5 columns only.
// Each is the best of a few runs, taken in turns so that the machine's state is shared.

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <numbers>
#include <random>
#include <vector>

#include "navolith/quality.hpp"
#include "quality_bench_file.hpp"

namespace {

using namespace navolith;

constexpr std::size_t FIXES = bench::QUALITY_FIXES;
constexpr int RUNS = 7;
constexpr std::size_t DIRECTIONS = 8;  // per fix, in the favourable case
constexpr std::size_t LANES = 4;

using Lanes = double __attribute__((vector_size(8 * LANES)));
using LaneBits = std::int64_t __attribute__((vector_size(8 * LANES)));

struct SinCos {
    double sin;
    double cos;
};

// The sines and cosines of whole degrees -360 .. 719, as the core's table holds them.
const std::array<SinCos, 1080> WHOLE_DEGREES = [] {
    std::array<SinCos, 1080> table{};
    for (std::size_t i = 0; i < table.size(); ++i) {
        const long double radians = static_cast<long double>(i % 360) * std::numbers::pi_v<long double> / 180;
        table[i] = {static_cast<double>(std::sin(radians)), static_cast<double>(std::cos(radians))};
    }
    return table;
}();

// The core's sine and cosine of degrees, lane by lane.
void sin_cos(const Lanes& x, Lanes& sin, Lanes& cos) {
    constexpr double ROUNDING = 6755399441055744.0;
    const Lanes rounded = x + ROUNDING;
    const Lanes whole = rounded - ROUNDING;
    LaneBits degree;
    std::memcpy(&degree, &rounded, sizeof degree);
    Lanes base_sin, base_cos;
    for (std::size_t l = 0; l < LANES; ++l) {
        const SinCos& t = WHOLE_DEGREES[static_cast<std::size_t>(static_cast<std::int32_t>(degree[l]) + 360)];
        base_sin[l] = t.sin;
        base_cos[l] = t.cos;
    }
    const Lanes r = (x - whole) * (std::numbers::pi / 180.0);
    const Lanes z = r * r;
    const Lanes cos_r_less_1 = z * (-0.5 + z * (1.0 / 24.0 + z * (-1.0 / 720.0)));
    const Lanes sin_r = r + r * z * (-1.0 / 6.0 + z * (1.0 / 120.0 + z * (-1.0 / 5040.0)));
    sin = base_sin + (base_sin * cos_r_less_1 + base_cos * sin_r);
    cos = base_cos + (base_cos * cos_r_less_1 - base_sin * sin_r);
}

struct FavourableSkies {
    std::vector<float> elevation;  // by block of LANES fixes, then direction, then lane
    std::vector<float> azimuth;
};

FavourableSkies favourable_skies() {
    std::mt19937_64 random(3);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    FavourableSkies skies;
    for (std::size_t i = 0; i < FIXES * DIRECTIONS; ++i) {
        skies.elevation.push_back(static_cast<float>(5.0 + 85.0 * unit(random)));
        skies.azimuth.push_back(static_cast<float>(359.9 * unit(random)));
    }
    return skies;
}

// The five dilutions of precision of every favourable sky, into fresh columns.
std::array<std::vector<double>, 5> favourable_dops(const FavourableSkies& skies) {
    std::array<std::vector<double>, 5> dops;
    for (auto& column : dops) column.resize(FIXES);
    for (std::size_t f = 0; f < FIXES; f += LANES) {
        std::array<Lanes, DIRECTIONS> east, north, up;
        Lanes mean_e{}, mean_n{}, mean_u{};
        for (std::size_t k = 0; k < DIRECTIONS; ++k) {
            Lanes el, az;
            for (std::size_t l = 0; l < LANES; ++l) {
                el[l] = skies.elevation[f * DIRECTIONS + k * LANES + l];
                az[l] = skies.azimuth[f * DIRECTIONS + k * LANES + l];
            }
            Lanes sin_el, cos_el, sin_az, cos_az;
            sin_cos(el, sin_el, cos_el);
            sin_cos(az, sin_az, cos_az);
            east[k] = -cos_el * sin_az;
            north[k] = -cos_el * cos_az;
            up[k] = -sin_el;
            mean_e += east[k];
            mean_n += north[k];
            mean_u += up[k];
        }
        constexpr double INVERSE = 1.0 / DIRECTIONS;
        mean_e *= INVERSE;
        mean_n *= INVERSE;
        mean_u *= INVERSE;
        Lanes s00{}, s01{}, s02{}, s11{}, s12{}, s22{};
        for (std::size_t k = 0; k < DIRECTIONS; ++k) {
            const Lanes x = east[k] - mean_e, y = north[k] - mean_n, z = up[k] - mean_u;
            s00 += x * x;
            s01 += x * y;
            s02 += x * z;
            s11 += y * y;
            s12 += y * z;
            s22 += z * z;
        }
        const Lanes a00 = s11 * s22 - s12 * s12, a01 = s02 * s12 - s01 * s22, a02 = s01 * s12 - s02 * s11;
        const Lanes inverse_det = 1.0 / (s00 * a00 + s01 * a01 + s02 * a02);
        const Lanes q00 = a00 * inverse_det, q01 = a01 * inverse_det, q02 = a02 * inverse_det;
        const Lanes q11 = (s00 * s22 - s02 * s02) * inverse_det, q12 = (s02 * s01 - s00 * s12) * inverse_det;
        const Lanes q22 = (s00 * s11 - s01 * s01) * inverse_det;
        const Lanes clock = INVERSE + mean_e * (q00 * mean_e + 2.0 * (q01 * mean_n + q02 * mean_u)) +
                            mean_n * (q11 * mean_n + 2.0 * q12 * mean_u) + mean_u * q22 * mean_u;
        const Lanes horizontal = q00 + q11;
        const Lanes position = horizontal + q22;
        for (std::size_t l = 0; l < LANES; ++l) {
            dops[0][f + l] = std::sqrt(position[l] + clock[l]);
            dops[1][f + l] = std::sqrt(position[l]);
            dops[2][f + l] = std::sqrt(horizontal[l]);
            dops[3][f + l] = std::sqrt(q22[l]);
            dops[4][f + l] = std::sqrt(clock[l]);
        }
    }
    return dops;
}

// Every column of the result, written once into fresh memory and kept.
QualityColumns written_columns() {
    QualityColumns out;
    out.has_report.assign(FIXES, 1);
    out.tracked.assign(FIXES, 10);
    out.used.assign(FIXES, 8);
    for (auto& column : out.tracked_by) column.assign(FIXES, 2);
    for (auto& column : out.used_by) column.assign(FIXES, 2);
    for (auto* column :
         {&out.cn0_mean, &out.cn0_min, &out.cn0_max, &out.hdop, &out.vdop, &out.pdop, &out.gdop, &out.tdop}) {
        column->assign(FIXES, 1.5);
    }
    return out;
}

// Each satellite column the quality reads, read once.
double read_inputs(const NavFile& file) {
    const SatelliteColumns& s = file.satellites();
    std::uint64_t codes = 0;
    double values = 0.0;
    for (std::size_t i = 0; i < s.constellation.size(); ++i) {
        codes += s.constellation[i] + s.in_fix[i];
        values += static_cast<double>(s.snr.values[i] + s.elevation.values[i] + s.azimuth.values[i]);
    }
    return values + static_cast<double>(codes);
}

const void* volatile escape = nullptr;

template <class Work>
double seconds(Work&& work) {
    const auto start = std::chrono::steady_clock::now();
    const auto result = work();
    const auto stop = std::chrono::steady_clock::now();
    escape = &result;  // the work's result is seen to be used
    return std::chrono::duration<double>(stop - start).count();
}

}  // namespace

int main() {
    const NavFile file = bench::quality_bench_file(false);
    const FavourableSkies skies = favourable_skies();
    std::array<double, 4> best;
    best.fill(INFINITY);
    for (int run = 0; run < RUNS; ++run) {
        best[0] = std::min(best[0], seconds([&] { return fix_quality(file); }));
        best[1] = std::min(best[1], seconds([&] { return written_columns(); }));
        best[2] = std::min(best[2], seconds([&] { return read_inputs(file); }));
        best[3] = std::min(best[3], seconds([&] { return favourable_dops(skies); }));
    }
    std::printf("fix_quality, %zu fixes: %.1f ms\n", FIXES, best[0] * 1e3);
    std::printf("  the 30 columns written once and kept: %.1f ms\n", best[1] * 1e3);
    std::printf("  the 5 satellite columns read once: %.1f ms\n", best[2] * 1e3);
    std::printf("  the DOPs of 8 directions of one constellation, fixes side by side in %zu lanes: %.1f ms\n",
                LANES, best[3] * 1e3);
}
