// Times fix_quality on one million fixes, each with a report of 8 to 12 satellites of four
// constellations (80% used), directions in whole degrees as NMEA gives them and then
// arbitrary ones: the core's share of `track.quality`, without Python. Prints the best of a
// few runs, per fix and per satellite.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>

#include "navolith/quality.hpp"
#include "quality_bench_file.hpp"

namespace {

using namespace navolith;

constexpr int RUNS = 5;

}  // namespace

int main() {
    for (const bool whole_degrees : {true, false}) {
        const NavFile file = bench::quality_bench_file(whole_degrees);
        const std::size_t satellites = file.satellites().constellation.size();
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
