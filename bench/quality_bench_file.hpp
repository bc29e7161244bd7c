#pragma once
// The file the fix-quality benches time: one million fixes, each with its report at the
// same instant, 8 to 12 satellites of four constellations (80% used), skies drawn afresh
// for each fix; directions in whole degrees as NMEA gives them, or arbitrary.

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <utility>
#include <vector>

#include "navolith/builder.hpp"

namespace navolith::bench {

inline constexpr std::size_t QUALITY_FIXES = 1'000'000;

inline NavFile quality_bench_file(bool whole_degrees) {
    std::mt19937_64 random(3);
    std::uniform_int_distribution<std::uint32_t> count(8, 12);
    std::uniform_int_distribution<int> constellation(0, 3);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    const auto direction = [&](double degrees) {
        return static_cast<float>(whole_degrees ? std::floor(degrees) : degrees);
    };
    NavFileBuilder builder;
    for (std::size_t i = 0; i < QUALITY_FIXES; ++i) {
        const Timestamp t = *from_unix_micros(1'709'287'200'000'000 + static_cast<std::int64_t>(i) * 100'000);
        builder.add_fix(NavFix{48.0, 11.0, t, std::nullopt, std::nullopt, std::nullopt, std::nullopt});
        std::vector<Satellite> tracked(count(random));
        std::uint32_t prn = 1;
        for (Satellite& satellite : tracked) {
            satellite = Satellite{static_cast<Constellation>(constellation(random)),
                                  prn++,
                                  unit(random) < 0.8,
                                  direction(5.0 + 85.0 * unit(random)),
                                  direction(359.9 * unit(random)),
                                  static_cast<float>(15.0 + 35.0 * unit(random))};
        }
        builder.add_report(SatelliteReport{std::move(tracked), t, std::nullopt});
    }
    auto file = std::move(builder).finish();
    if (!file) {
        std::printf("finish failed: %s\n", file.error().message().c_str());
        std::exit(1);
    }
    return std::move(*file);
}

}  // namespace navolith::bench
