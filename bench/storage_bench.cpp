// Times serialize_nav_file and read_nav_file_bytes on one million fixes, a satellite
// report with eight satellites on every fifth fix, 10 000 markers and event markers and
// a channel of one million samples. Prints the medians of a few runs.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "navolith/storage.hpp"

namespace {

using namespace navolith;

constexpr std::size_t FIXES = 1'000'000;
constexpr std::size_t ITEMS = 10'000;
constexpr int RUNS = 5;
constexpr std::int64_t S = 1'000'000;
constexpr std::int64_t T0 = 1'709'287'200 * S;

Timestamp at(std::int64_t micros) {
    return *from_unix_micros(T0 + micros);
}

// Builds the content as rows and converts it to a NavFile once, before any timing starts. Points
// lie one second apart, so the track spans 999,999 s.
NavFile make_file() {
    NavFileRows file;
    file.points.reserve(FIXES);
    for (std::size_t i = 0; i < FIXES; ++i) {
        const auto t = static_cast<std::int64_t>(i) * S;
        NavPoint point{
            NavFix{47.0 + static_cast<double>(i) * 1e-6, 8.0, at(t), at(t + S / 4), 90.0, 3.0, 5.0},
            std::nullopt};
        // Points 0, 5, 10 and so on carry a report: 200,000 reports and 1.6 million satellites in
        // all, with the even prn values, four of eight, flagged true.
        if (i % 5 == 0) {
            std::vector<Satellite> tracked;
            for (std::uint32_t prn = 1; prn <= 8; ++prn) {
                tracked.push_back(Satellite{Constellation::Gps, prn, prn % 2 == 0, 45.0f, 180.0f, 40.0f});
            }
            point.satellites = SatelliteReport{std::move(tracked), at(t), std::nullopt};
        }
        file.points.push_back(std::move(point));
    }
    for (std::size_t i = 0; i < ITEMS; ++i) {
        // Steps of 97 s put the last item at 9,999 * 97 = 969,903 s, still within the track.
        const auto t = static_cast<std::int64_t>(i) * 97 * S;
        file.markers.push_back(Marker{"marker", at(t), 3, 47.0, 8.0});
        file.event_markers.push_back(EventMarkerPoint{"engine/start", at(t), std::nullopt, 47.0, 8.0});
    }
    Channel channel{"wheel_speed", {}, {}, std::nullopt, std::nullopt, std::nullopt, std::nullopt};
    for (std::size_t i = 0; i < FIXES; ++i) {
        // Multiplying before dividing keeps the tenths: i = 15 gives 1,500,000 microseconds. The
        // samples therefore cover only about the first tenth of the track.
        channel.times.push_back(at(static_cast<std::int64_t>(i) * S / 10));
        channel.values.push_back(static_cast<double>(i % 1000) * 0.01);
    }
    file.channels.push_back(std::move(channel));
    return NavFile::from_rows(file);
}

// Takes its argument by value because it sorts; the caller's vector keeps its run order. The
// vector must not be empty.
double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Times a single call. Results that f keeps in local variables are destroyed before the clock is
// read again, so their release is counted too.
template <class F>
double seconds(F&& f) {
    const auto start = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main() {
    const NavFile file = make_file();
    std::vector<double> write_times, read_times;
    std::size_t image_size = 0;
    for (int run = 0; run < RUNS; ++run) {
        std::vector<std::uint8_t> image;
        // The image is declared outside the lambda because the read below needs the bytes after
        // result is gone.
        write_times.push_back(seconds([&] {
            auto result = serialize_nav_file(file);
            if (!result) {
                std::fprintf(stderr, "serialize failed: %s\n", result.error().message().c_str());
                std::exit(1);
            }
            image = std::move(*result);
        }));
        image_size = image.size();
        read_times.push_back(seconds([&] {
            auto result = read_nav_file_bytes(image);
            // Comparing the point count stops the bench on a short read as well as on a reported
            // error, so no time is printed for partial work.
            if (!result || result->point_count() != FIXES) {
                std::fprintf(stderr, "read failed\n");
                std::exit(1);
            }
        }));
    }
    // Megabytes here are 1e6 bytes, and the size is that of the last run's image.
    std::printf("storage_bench: %zu fixes, image %.1f MB\n", FIXES, static_cast<double>(image_size) / 1e6);
    std::printf("  serialize_nav_file   median %.3f s\n", median(write_times));
    std::printf("  read_nav_file_bytes  median %.3f s\n", median(read_times));
    return 0;
}
