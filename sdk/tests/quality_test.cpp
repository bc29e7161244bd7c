// Fix quality: the dilutions of precision on geometries solved by hand, and the per-fix
// columns of a small file.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <numbers>
#include <random>
#include <utility>
#include <vector>

#include "analysis/sin_cos_degrees.hpp"
#include "navolith/quality.hpp"

namespace navolith {
namespace {

constexpr std::uint8_t GPS = 0;
constexpr std::uint8_t GLONASS = 1;

TEST(DilutionOfPrecision, ZenithAndThreeOnTheHorizon) {
    // G^T G = diag(1.5, 1.5) beside [[1, -1], [-1, 4]] for up and clock: Q_ee = Q_nn = 2/3,
    // Q_uu = 4/3, Q_tt = 1/3.
    const std::vector<SkyDirection> sky = {{90, 0, GPS}, {0, 0, GPS}, {0, 120, GPS}, {0, 240, GPS}};
    const Dops d = dilution_of_precision(sky);
    EXPECT_NEAR(d.hdop, std::sqrt(4.0 / 3.0), 1e-12);
    EXPECT_NEAR(d.vdop, std::sqrt(4.0 / 3.0), 1e-12);
    EXPECT_NEAR(d.pdop, std::sqrt(8.0 / 3.0), 1e-12);
    EXPECT_NEAR(d.tdop, std::sqrt(1.0 / 3.0), 1e-12);
    EXPECT_NEAR(d.gdop, 3.0 / std::sqrt(3.0), 1e-12);
}

TEST(DilutionOfPrecision, UndefinedGeometriesGiveNaN) {
    const std::vector<std::vector<SkyDirection>> cases = {
        {},
        {{90, 0, GPS}, {0, 0, GPS}, {0, 120, GPS}},                     // three for four unknowns
        {{90, 0, GPS}, {0, 0, GPS}, {0, 120, GPS}, {0, 240, GLONASS}},  // two clocks need five
        {{30, 0, GPS}, {30, 90, GPS}, {30, 180, GPS}, {30, 270, GPS}, {30, 45, GPS}},  // one cone
        {{45, 10, GPS}, {45, 10, GPS}, {45, 10, GPS}, {45, 10, GPS}},                  // one direction
    };
    for (const auto& sky : cases) {
        const Dops d = dilution_of_precision(sky);
        EXPECT_TRUE(std::isnan(d.hdop) && std::isnan(d.vdop) && std::isnan(d.pdop) && std::isnan(d.gdop) &&
                    std::isnan(d.tdop))
            << sky.size();
    }
}

// The table turned by the remainder's series against extended precision, for every float
// of ranges around whole degrees, quarter and half turns and the end of a turn (whole
// degrees exactly from the table, halves where the remainder is largest).
TEST(SinCosDegrees, EveryFloatOfRangesWithinAnUlp) {
    const long double radians_per_degree = std::numbers::pi_v<long double> / 180;
    const std::vector<std::pair<float, float>> ranges = {
        {7.5f, 8.5f}, {44.5f, 45.5f}, {-90.5f, -89.5f}, {89.5f, 90.5f}, {179.5f, 180.5f}, {359.0f, 361.0f},
    };
    double worst = 0.0;
    for (const auto& [low, high] : ranges) {
        for (float x = low; x <= high; x = std::nextafter(x, high + 1.0f)) {
            const auto got = analysis::detail::sin_cos_degrees(x);
            const long double radians = static_cast<long double>(x) * radians_per_degree;
            worst = std::max({worst, std::abs(static_cast<double>(got.sin - std::sin(radians))),
                              std::abs(static_cast<double>(got.cos - std::cos(radians)))});
        }
    }
    // An ulp of the values near 1 (the library's sine of x * pi / 180 is five off near 360).
    EXPECT_LE(worst, 1.2e-16);
    // Many turns: whole degrees reduced exactly; beyond 1e9 the library, whose radians
    // round by about 1e-8 there.
    for (const auto& [far, tolerance] :
         {std::pair{1e6 + 0.25, 1.2e-16}, {-1e7 - 0.5, 1.2e-16}, {3e9 + 0.5, 1e-7}}) {
        const auto got = analysis::detail::sin_cos_degrees(far);
        const long double radians = std::fmod(static_cast<long double>(far), 360.0L) * radians_per_degree;
        EXPECT_NEAR(got.sin, static_cast<double>(std::sin(radians)), tolerance) << far;
        EXPECT_NEAR(got.cos, static_cast<double>(std::cos(radians)), tolerance) << far;
    }
    EXPECT_TRUE(std::isnan(analysis::detail::sin_cos_degrees(std::nan("")).sin));
}

TEST(FixQuality, ColumnsPerPoint) {
    const auto t = [](std::int64_t s) { return *Timestamp::from_parts(1'700'000'000 + s, 0); };
    const auto sat = [](Constellation c, std::uint32_t prn, bool used, float el, float az,
                        std::optional<float> snr) { return Satellite{c, prn, used, el, az, snr}; };
    NavFileRows rows;
    rows.points.push_back({NavFix{1, 1, t(0), std::nullopt, {}, {}, {}}, std::nullopt});
    rows.points.push_back({NavFix{1, 1, t(1), std::nullopt, {}, {}, {}},
                           SatelliteReport{{sat(Constellation::Gps, 1, true, 90, 0, 40),
                                            sat(Constellation::Gps, 2, true, 0, 0, 30),
                                            sat(Constellation::Gps, 3, true, 0, 120, 99),  // sentinel
                                            sat(Constellation::Gps, 4, true, 0, 240, std::nullopt),
                                            sat(Constellation::Galileo, 5, false, 10, 10, 50)},
                                           t(1),
                                           std::nullopt}});
    const QualityColumns q = fix_quality(NavFile::from_rows(rows));
    ASSERT_EQ(q.size(), 2u);
    EXPECT_EQ(q.has_report, (std::vector<std::uint8_t>{0, 1}));
    EXPECT_EQ(q.tracked, (std::vector<std::uint32_t>{0, 5}));
    EXPECT_EQ(q.used, (std::vector<std::uint32_t>{0, 4}));
    EXPECT_EQ(q.tracked_by[2], (std::vector<std::uint32_t>{0, 1}));
    EXPECT_EQ(q.used_by[0], (std::vector<std::uint32_t>{0, 4}));
    EXPECT_EQ(q.used_by[2], (std::vector<std::uint32_t>{0, 0}));
    EXPECT_TRUE(std::isnan(q.cn0_mean[0]) && std::isnan(q.hdop[0]));
    EXPECT_EQ(q.cn0_mean[1], 35.0);
    EXPECT_EQ(q.cn0_min[1], 30.0);
    EXPECT_EQ(q.cn0_max[1], 40.0);
    EXPECT_NEAR(q.hdop[1], std::sqrt(4.0 / 3.0), 1e-6);  // float32 directions
}

// Reports of every size the kernel treats apart (empty; fewer than, exactly and more
// than 16 satellites; over 255 in one report; a batch of over 2048): every column
// against the satellites counted one by one, and the dilutions of precision equal bit for
// bit to those of the report's used directions alone.
TEST(FixQuality, EqualsEachReportTakenAlone) {
    std::mt19937 random(30);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    NavFileRows rows;
    const std::vector<std::size_t> sizes = {0, 1, 5, 15, 16, 17, 33, 300, 2100, 7, 12};
    for (std::size_t r = 0; r < sizes.size(); ++r) {
        std::vector<Satellite> sats(sizes[r]);
        for (std::size_t k = 0; k < sats.size(); ++k) {
            Satellite& s = sats[k];
            s.constellation = ALL_CONSTELLATIONS[k % 5 == 0 ? 4 : static_cast<std::size_t>(unit(random) * 4)];
            s.prn = static_cast<std::uint32_t>(k + 1);
            s.in_fix = unit(random) < 0.8f;
            s.elevation = k % 11 == 3 ? std::nullopt : std::optional(-5.0f + 95.0f * unit(random));
            s.azimuth = k % 13 == 5 ? 700.5f : 360.0f * unit(random);  // one beyond the table
            s.snr =
                k % 7 == 2 ? std::nullopt : std::optional(k % 9 == 4 ? 99.0f : 15.0f + 40.0f * unit(random));
        }
        const auto t = *Timestamp::from_parts(1'700'000'000 + static_cast<std::int64_t>(r), 0);
        rows.points.push_back(
            {NavFix{1, 1, t, std::nullopt, {}, {}, {}}, SatelliteReport{sats, t, std::nullopt}});
    }
    const QualityColumns q = fix_quality(NavFile::from_rows(rows));
    const auto same = [](double a, double b) {
        return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b);
    };
    for (std::size_t p = 0; p < sizes.size(); ++p) {
        const auto& sats = rows.points[p].satellites->tracked;
        std::array<std::uint32_t, CONSTELLATION_COUNT> tracked_by{}, used_by{};
        std::vector<SkyDirection> sky;
        double sum = 0.0;
        float low = INFINITY, high = -INFINITY;
        std::uint32_t used = 0, counted = 0;
        for (const Satellite& s : sats) {
            const auto c = static_cast<std::size_t>(s.constellation);
            ++tracked_by[c];
            if (!s.in_fix) continue;
            ++used_by[c];
            ++used;
            if (s.elevation && s.azimuth)
                sky.push_back({*s.elevation, *s.azimuth, static_cast<std::uint8_t>(c)});
            if (s.snr && is_snr_measurement(*s.snr)) {
                sum += *s.snr;
                low = std::min(low, *s.snr);
                high = std::max(high, *s.snr);
                ++counted;
            }
        }
        EXPECT_EQ(q.tracked[p], sats.size()) << p;
        EXPECT_EQ(q.used[p], used) << p;
        for (std::size_t c = 0; c < CONSTELLATION_COUNT; ++c) {
            EXPECT_EQ(q.tracked_by[c][p], tracked_by[c]) << p;
            EXPECT_EQ(q.used_by[c][p], used_by[c]) << p;
        }
        const double nan = std::nan("");
        EXPECT_TRUE(same(q.cn0_mean[p], counted ? sum / counted : nan)) << p;
        EXPECT_TRUE(same(q.cn0_min[p], counted ? low : nan)) << p;
        EXPECT_TRUE(same(q.cn0_max[p], counted ? high : nan)) << p;
        const Dops d = dilution_of_precision(sky);
        EXPECT_TRUE(same(q.hdop[p], d.hdop) && same(q.vdop[p], d.vdop) && same(q.pdop[p], d.pdop) &&
                    same(q.gdop[p], d.gdop) && same(q.tdop[p], d.tdop))
            << p;
        if (sky.size() >= 12) {
            EXPECT_FALSE(std::isnan(d.hdop)) << p;  // the large random skies fix a position
        }
    }
}

}  // namespace
}  // namespace navolith
