// Times NavFileBuilder::finish on one million fixes and 200 000 satellite reports,
// half of which become ghost fixes, plus annotations and event markers. Prints the
// median of a few runs.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "navolith/builder.hpp"

namespace {

using namespace navolith;

constexpr std::size_t FIXES = 1'000'000;
constexpr std::size_t REPORTS = 200'000;
constexpr std::size_t ITEMS = 10'000;
constexpr int RUNS = 5;
constexpr std::int64_t S = 1'000'000;
constexpr std::int64_t T0 = 1'709'287'200 * S;

Timestamp at(std::int64_t micros) {
    return *from_unix_micros(T0 + micros);
}

SatelliteReport report(std::optional<Timestamp> gps, std::optional<Timestamp> sys) {
    std::vector<Satellite> tracked;
    for (std::uint32_t prn = 1; prn <= 8; ++prn)
        tracked.push_back(Satellite{Constellation::Gps, prn, true, 45.0f, 180.0f, 40.0f});
    return SatelliteReport{std::move(tracked), gps, sys};
}

// Fixes 2 s apart with the host clock 0.25 s ahead; reports every fifth fix, half of
// them within the window, the other half (host time only) midway to the next fix: ghosts.
NavFileBuilder make_builder() {
    NavFileBuilder builder;
    for (std::size_t i = 0; i < FIXES; ++i) {
        const auto gps = static_cast<std::int64_t>(i) * 2 * S;
        builder.add_fix(NavFix{static_cast<double>(i) * 1e-5, 8.0, at(gps), at(gps + S / 4), 90.0, 3.0, 5.0});
    }
    for (std::size_t i = 0; i < REPORTS; ++i) {
        const auto fix_time = static_cast<std::int64_t>(5 * i) * 2 * S;
        if (i % 2 == 0) {
            builder.add_report(report(at(fix_time + S / 10), std::nullopt));
        } else {
            builder.add_report(report(std::nullopt, at(fix_time + S / 4 + S)));
        }
    }
    for (std::size_t i = 0; i < ITEMS; ++i) {
        const auto t = static_cast<std::int64_t>(i) * 197 * S + S;
        builder.add_annotation(Annotation{at(t), std::nullopt, 0});
        builder.add_event_marker(EventMarker{std::string("run/lap"), at(t), std::nullopt});
    }
    return builder;
}

}  // namespace

int main() {
    std::vector<double> seconds;
    std::size_t points = 0;
    for (int run = 0; run < RUNS; ++run) {
        NavFileBuilder builder = make_builder();
        const auto start = std::chrono::steady_clock::now();
        auto file = std::move(builder).finish();
        const auto stop = std::chrono::steady_clock::now();
        if (!file) {
            std::printf("finish failed: %s\n", file.error().message().c_str());
            return 1;
        }
        points = file->point_count();
        seconds.push_back(std::chrono::duration<double>(stop - start).count());
    }
    std::sort(seconds.begin(), seconds.end());
    std::printf("finish: %zu fixes, %zu reports, %zu annotations, %zu event markers -> %zu nav points\n",
                FIXES, REPORTS, ITEMS, ITEMS, points);
    std::printf("finish: median %.3f s over %d runs (min %.3f s, max %.3f s)\n", seconds[seconds.size() / 2],
                RUNS, seconds.front(), seconds.back());
    return 0;
}
