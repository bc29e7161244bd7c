// Times fix_quality on one million fixes, each with a report of 8 to 12 satellites of four
// constellations (80% used), directions in whole degrees as NMEA gives them and then
// arbitrary ones: the core's share of `track.quality`, without Python. Prints the best of a
// few runs, per fix and per satellite.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

#include "navolith/builder.hpp"
#include "navolith/quality.hpp"

namespace {

using namespace navolith;

constexpr std::size_t FIXES = 1'000'000;
constexpr int RUNS = 5;
constexpr std::int64_t S = 1'000'000;
constexpr std::int64_t T0 = 1'709'287'200 * S;

Timestamp at(std::int64_t micros) {
    return *from_unix_micros(T0 + micros);
}

// Every fix with its report at the same instant, skies drawn afresh for each fix.
NavFile make_file(bool whole_degrees, std::size_t& satellites) {
    std::mt19937_64 random(3);
    std::uniform_int_distribution<std::uint32_t> count(8, 12);
    std::uniform_int_distribution<int> constellation(0, 3);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    const auto direction = [&](double degrees) {
        return static_cast<float>(whole_degrees ? std::floor(degrees) : degrees);
    };
    NavFileBuilder builder;
    satellites = 0;
    for (std::size_t i = 0; i < FIXES; ++i) {
        const Timestamp t = at(static_cast<std::int64_t>(i) * S / 10);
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
        satellites += tracked.size();
        builder.add_report(SatelliteReport{std::move(tracked), t, std::nullopt});
    }
    auto file = std::move(builder).finish();
    if (!file) {
        std::printf("finish failed: %s\n", file.error().message().c_str());
        std::exit(1);
    }
    return std::move(*file);
}

}  // namespace

int main() {
    for (const bool whole_degrees : {true, false}) {
        std::size_t satellites = 0;
        const NavFile file = make_file(whole_degrees, satellites);
        double best = INFINITY;
        for (int run = 0; run < RUNS; ++run) {
            const auto start = std::chrono::steady_clock::now();
            const QualityColumns columns = fix_quality(file);
            const auto stop = std::chrono::steady_clock::now();
            if (columns.size() != file.point_count()) return 1;
            best = std::min(best, std::chrono::duration<double>(stop - start).count());
        }
        std::printf(
            "fix_quality, %s: %zu fixes, %zu satellites: best %.1f ms of %d runs (%.0f ns a fix, %.1f ns a "
            "satellite)\n",
            whole_degrees ? "whole degrees" : "arbitrary directions", file.point_count(), satellites,
            best * 1e3, RUNS, best * 1e9 / static_cast<double>(file.point_count()),
            best * 1e9 / static_cast<double>(satellites));
    }
}
