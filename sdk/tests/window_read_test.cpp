// Reading a time window: the rows found by searching the sorted columns' chunks equal the
// whole read cut to the window; only the chunks holding them are inflated; a file whose
// time column is out of order is read whole and cut.

#include <fcntl.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <limits>
#include <random>
#include <span>

#include "navolith/storage.hpp"
#include "read/part_read.hpp"
#include "storage/hdf5/file.hpp"
#include "storage/posix_file.hpp"
#include "support/nav_file_images.hpp"

namespace navolith {
namespace {

using hdf5::ElementType;
using testing::at_micros;
using testing::image_of;

constexpr std::int64_t BASE = 1'700'000'000'000'000;
constexpr std::int64_t STEP = 100'000;  // 10 Hz
constexpr std::size_t POINTS = 40'000;  // five chunks of each point column

// A 10 Hz track over several chunks: every fifth point with a report of three
// satellites (some sent a little later than their point), a marker every 1000 points, an
// event marker every 3000 (added out of time order), a 20 Hz channel.
NavFileRows long_track() {
    NavFileRows file = testing::plain_nav_file(0);
    for (std::size_t i = 0; i < POINTS; ++i) {
        const auto t = at_micros(BASE + static_cast<std::int64_t>(i) * STEP);
        NavPoint point{
            NavFix{50.0 + 1e-5 * static_cast<double>(i), 8.0, t, std::nullopt, 1.5, 3.0, std::nullopt},
            std::nullopt};
        if (i % 5 == 0) {
            SatelliteReport report;
            report.gps_time = at_micros(BASE + static_cast<std::int64_t>(i) * STEP + 40'000);
            for (std::uint32_t prn = 1; prn <= 3; ++prn) {
                report.tracked.push_back(Satellite{Constellation::Gps,
                                                   prn + static_cast<std::uint32_t>(i % 7), prn == 2, 10.0f,
                                                   20.0f, std::nullopt});
            }
            point.satellites = report;
        }
        file.points.push_back(point);
        if (i % 1000 == 0) file.markers.push_back(Marker{std::to_string(i), t, 0, 50.0, 8.0});
    }
    for (std::size_t i = POINTS; i > 0; i -= 3000) {
        file.event_markers.push_back(EventMarkerPoint{
            "a/b", at_micros(BASE + static_cast<std::int64_t>(i) * STEP), std::nullopt, 50.0, 8.0});
        if (i < 3000) break;
    }
    Channel channel;
    channel.name = "wheel";
    for (std::size_t i = 0; i < 2 * POINTS; ++i) {
        channel.times.push_back(at_micros(BASE - 5 * STEP + static_cast<std::int64_t>(i) * STEP / 2));
        channel.values.push_back(static_cast<double>(i));
    }
    file.channels.push_back(channel);
    return file;
}

ReadOptions window(std::optional<std::int64_t> start, std::optional<std::int64_t> end) {
    ReadOptions options;
    if (start) options.start = at_micros(*start);
    if (end) options.end = at_micros(*end);
    return options;
}

std::vector<std::uint8_t> bytes_of(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<std::uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void write_bytes(const std::filesystem::path& path, std::span<const std::uint8_t> bytes) {
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

std::uint64_t chunks_of(const ReadStats& stats, std::string_view path) {
    for (const DatasetReadCost& cost : stats.datasets) {
        if (cost.path == path) return cost.chunks;
    }
    return 0;
}

class WindowRead : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        image_ = new std::vector<std::uint8_t>(image_of(long_track()));
        auto read = read_nav_file_bytes(*image_);
        ASSERT_TRUE(read.has_value());
        whole_ = new NavFile(std::move(*read));
    }
    static void TearDownTestSuite() {
        delete image_;
        delete whole_;
    }
    static std::vector<std::uint8_t>* image_;
    static NavFile* whole_;
};
std::vector<std::uint8_t>* WindowRead::image_ = nullptr;
NavFile* WindowRead::whole_ = nullptr;

TEST_F(WindowRead, EqualsTheWholeReadCut) {
    const std::int64_t last = BASE + static_cast<std::int64_t>(POINTS - 1) * STEP;
    const std::pair<std::optional<std::int64_t>, std::optional<std::int64_t>> windows[] = {
        {BASE + 600 * STEP, BASE + 1200 * STEP},                   // one minute
        {BASE + 600 * STEP + 1, BASE + 1200 * STEP - 1},           // between points
        {BASE + 8191 * STEP, BASE + 8193 * STEP},                  // across a chunk boundary
        {BASE + 100 * STEP + 20'000, BASE + 100 * STEP + 50'000},  // between a point and its report: empty
        {BASE - 100 * STEP, BASE - 10 * STEP},                     // before the track (channel samples only)
        {last + STEP, last + 100 * STEP},                          // after it
        {BASE + 500 * STEP, BASE + 500 * STEP},                    // empty
        {BASE + 900 * STEP, BASE + 500 * STEP},                    // reversed
        {std::nullopt, BASE + 3 * STEP},                           // open start
        {BASE + 39'000 * STEP, std::nullopt},                      // open end
        {BASE - STEP, last + STEP},                                // the whole track
        {BASE + 20'000 * STEP, BASE + 31'000 * STEP},              // several chunks
    };
    for (const auto& [start, end] : windows) {
        const ReadOptions options = window(start, end);
        auto part = read_nav_file_bytes_part(*image_, options);
        ASSERT_TRUE(part.has_value()) << part.error().message();
        EXPECT_EQ(part->file, cut_to_window(*whole_, options)) << start.value_or(0) << " " << end.value_or(0);
    }
    std::mt19937_64 random(7);
    std::uniform_int_distribution<std::int64_t> at(BASE - 50 * STEP, last + 50 * STEP);
    for (int i = 0; i < 20; ++i) {
        auto [a, b] = std::pair{at(random), at(random)};
        if (a > b) std::swap(a, b);
        const ReadOptions options = window(a, b);
        auto part = read_nav_file_bytes_part(*image_, options);
        ASSERT_TRUE(part.has_value()) << part.error().message();
        EXPECT_EQ(part->file, cut_to_window(*whole_, options)) << a << " " << b;
        EXPECT_FALSE(part->stats.read_whole);
    }
}

TEST_F(WindowRead, AMinuteInflatesOnlyTheChunksHoldingIt) {
    auto part = read_nav_file_bytes_part(*image_, window(BASE + 20'000 * STEP, BASE + 20'600 * STEP));
    ASSERT_TRUE(part.has_value()) << part.error().message();
    EXPECT_EQ(part->file.point_count(), 600u);
    EXPECT_EQ(part->file.reports().size(), 120u);
    EXPECT_FALSE(part->stats.read_whole);
    for (const char* path : {"nav_points/lat", "nav_points/gps_time_us", "sat_reports/gps_time_us",
                             "tracked_sats/prn", "channels/wheel/value"}) {
        EXPECT_GE(chunks_of(part->stats, path), 1u) << path;
        EXPECT_LE(chunks_of(part->stats, path), 2u) << path;
    }
    // The search looks at a few chunks of each sorted column, never all of them.
    EXPECT_LT(chunks_of(part->stats, "nav_points/time"), 5u);
    EXPECT_LT(chunks_of(part->stats, "channels/wheel/time"), 10u);
}

TEST_F(WindowRead, AWindowBesideTheTrackSearchesTheChannels) {
    // The channel's first ten samples come before the track's first point.
    auto part = read_nav_file_bytes_part(*image_, window(BASE - 100 * STEP, BASE));
    ASSERT_TRUE(part.has_value()) << part.error().message();
    EXPECT_TRUE(part->stats.misses_track);
    EXPECT_EQ(part->file.point_count(), 0u);
    ASSERT_EQ(part->file.channels().size(), 1u);
    EXPECT_EQ(part->file.channels()[0].time_us.size(), 10u);
    EXPECT_EQ(chunks_of(part->stats, "channels/wheel/value"), 1u);
    EXPECT_LT(chunks_of(part->stats, "channels/wheel/time"), 10u);
}

TEST_F(WindowRead, AWindowCoveringTheTrackReadsTheFileWhole) {
    auto part = read_nav_file_bytes_part(*image_, window(BASE - 10 * STEP, std::nullopt));
    ASSERT_TRUE(part.has_value());
    EXPECT_TRUE(part->stats.read_whole);
    EXPECT_EQ(part->file.point_count(), POINTS);
    EXPECT_EQ(chunks_of(part->stats, "nav_points/lat"), 5u);
}

ReadOptions boxed(std::optional<std::int64_t> start, std::optional<std::int64_t> end, GeoBox box) {
    ReadOptions options = window(start, end);
    options.box = box;
    return options;
}

// The track's latitude is 50 + 1e-5 i at point i, its longitude 8.
double lat_of(std::size_t point) {
    return 50.0 + 1e-5 * static_cast<double>(point);
}

TEST_F(WindowRead, ABoxEqualsTheWholeReadCut) {
    const std::int64_t last = BASE + static_cast<std::int64_t>(POINTS - 1) * STEP;
    const std::pair<std::optional<std::int64_t>, std::optional<std::int64_t>> windows[] = {
        {std::nullopt, std::nullopt},
        {BASE + 20'000 * STEP, BASE + 31'000 * STEP},
        {BASE - STEP, last + STEP}};
    const GeoBox boxes[] = {
        {-180.0, -90.0, 180.0, 90.0},                // everything
        {9.0, 51.0, 7.0, 49.0},                      // empty: its minimum past its maximum
        {0.0, 0.0, 1.0, 1.0},                        // nowhere near the track
        {7.0, lat_of(1000), 9.0, lat_of(1100)},      // within one chunk
        {7.0, lat_of(8100), 9.0, lat_of(8300)},      // across a chunk boundary
        {7.0, lat_of(25'000), 9.0, lat_of(39'990)},  // the last chunks
        {8.0, lat_of(100), 8.0, lat_of(100)},        // one point, on the borders
    };
    for (const auto& [start, end] : windows) {
        for (const GeoBox& box : boxes) {
            const ReadOptions options = boxed(start, end, box);
            auto part = read_nav_file_bytes_part(*image_, options);
            ASSERT_TRUE(part.has_value()) << part.error().message();
            EXPECT_EQ(part->file, cut_to_window(*whole_, options)) << box.min_lat << " " << box.max_lat;
            EXPECT_FALSE(part->stats.read_whole);
        }
    }
    std::mt19937_64 random(11);
    std::uniform_int_distribution<std::int64_t> at(BASE - 50 * STEP, last + 50 * STEP);
    std::uniform_int_distribution<std::size_t> row(0, POINTS + 100);
    for (int i = 0; i < 20; ++i) {
        auto [a, b] = std::pair{at(random), at(random)};
        auto [p, q] = std::pair{row(random), row(random)};
        if (a > b) std::swap(a, b);
        if (p > q) std::swap(p, q);
        const ReadOptions options = boxed(a, b, GeoBox{7.9, lat_of(p), 8.1, lat_of(q)});
        auto part = read_nav_file_bytes_part(*image_, options);
        ASSERT_TRUE(part.has_value()) << part.error().message();
        EXPECT_EQ(part->file, cut_to_window(*whole_, options)) << a << " " << b << " " << p << " " << q;
    }
}

TEST_F(WindowRead, ABoxInflatesOnlyTheChunksHoldingItsPoints) {
    auto part = read_nav_file_bytes_part(
        *image_, boxed(std::nullopt, std::nullopt, GeoBox{7.0, lat_of(20'000), 9.0, lat_of(20'599)}));
    ASSERT_TRUE(part.has_value()) << part.error().message();
    EXPECT_EQ(part->file.point_count(), 600u);
    EXPECT_EQ(part->file.reports().size(), 120u);
    // The positions are read whole to find the points; the other columns in one chunk.
    EXPECT_EQ(chunks_of(part->stats, "nav_points/lat"), 5u);
    EXPECT_EQ(chunks_of(part->stats, "nav_points/lon"), 5u);
    for (const char* path :
         {"nav_points/gps_time_us", "nav_points/speed_mps", "sat_reports/gps_time_us", "tracked_sats/prn"}) {
        EXPECT_EQ(chunks_of(part->stats, path), 1u) << path;
    }
    EXPECT_LE(chunks_of(part->stats, "nav_points/time"), 3u);  // its first and last chunks, and the box's
}

TEST(WindowReadBox, ATrackLeavingAndReenteringTheBoxIsReadInItsChunks) {
    // Eight chunks of points, each with a report of one satellite; the second and the
    // sixth hold points inside the box, some of them without a position; the points of
    // the others lie east of it.
    constexpr std::size_t CHUNK = 8192;
    NavFileRows rows = testing::plain_nav_file(8 * CHUNK);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    for (std::size_t i = 0; i < rows.points.size(); ++i) {
        NavFix& fix = rows.points[i].fix;
        const std::size_t chunk = i / CHUNK;
        fix.lat = 45.0;
        fix.lon = (chunk == 1 || chunk == 5) && i % 7 != 0 ? 7.0 : 9.0;
        if (i % 11 == 0) fix.lat = nan;
        if (i % 13 == 0) fix.lon = nan;
        SatelliteReport report;
        report.gps_time = fix.gps_time;
        report.tracked.push_back(Satellite{Constellation::Gps, 3, true, 10.0f, 20.0f, std::nullopt});
        rows.points[i].satellites = report;
    }
    const auto image = image_of(rows);
    auto whole = read_nav_file_bytes(image);
    ASSERT_TRUE(whole.has_value()) << whole.error().message();
    ReadOptions options;
    options.box = GeoBox{6.5, 44.5, 7.5, 45.5};
    auto part = read_nav_file_bytes_part(image, options);
    ASSERT_TRUE(part.has_value()) << part.error().message();
    EXPECT_EQ(part->file, cut_to_window(*whole, options));
    EXPECT_GT(part->file.point_count(), CHUNK);
    for (std::size_t i = 0; i < part->file.point_count(); ++i) {
        EXPECT_EQ(part->file.points().lon[i], 7.0);
        EXPECT_EQ(part->file.points().lat[i], 45.0);
    }
    for (const char* path :
         {"nav_points/gps_time_us", "nav_points/heading", "sat_reports/gps_time_us", "tracked_sats/snr"})
        EXPECT_EQ(chunks_of(part->stats, path), 2u) << path;
    // A box holding no point inflates no chunk beyond the positions and the time's ends.
    options.box = GeoBox{0.0, 0.0, 1.0, 1.0};
    auto none = read_nav_file_bytes_part(image, options);
    ASSERT_TRUE(none.has_value()) << none.error().message();
    EXPECT_EQ(none->file.point_count(), 0u);
    EXPECT_EQ(chunks_of(none->stats, "nav_points/heading"), 0u);
    EXPECT_EQ(chunks_of(none->stats, "sat_reports/gps_time_us"), 0u);
}

TEST(WindowReadOrder, ATimeColumnOutOfOrderIsReadWholeAndCut) {
    NavFileRows rows = testing::plain_nav_file(20'000);
    testing::ImageEditor editor(image_of(rows));
    // As another tool might write it: the points in reverse order.
    std::vector<std::int64_t> time;
    std::vector<std::uint64_t> gps;
    std::vector<double> lat;
    for (std::size_t i = rows.points.size(); i-- > 0;) {
        const std::int64_t t = BASE + static_cast<std::int64_t>(i) * 1'000'000;
        time.push_back(t);
        gps.push_back(static_cast<std::uint64_t>(t));
        lat.push_back(1.0 + static_cast<double>(i));
    }
    editor.replace_column("nav_points", "time", ElementType::Int64, time);
    editor.replace_column("nav_points", "gps_time_us", ElementType::Uint64, gps);
    editor.replace_column("nav_points", "lat", ElementType::Float64, lat);
    const auto image = editor.finish();
    auto whole = read_nav_file_bytes(image);
    ASSERT_TRUE(whole.has_value()) << whole.error().message();
    const ReadOptions options = window(BASE + 100'000'000, BASE + 160'000'000);
    auto part = read_nav_file_bytes_part(image, options);
    ASSERT_TRUE(part.has_value()) << part.error().message();
    EXPECT_TRUE(part->stats.read_whole);
    EXPECT_EQ(part->file.point_count(), 60u);
    EXPECT_EQ(part->file, cut_to_window(*whole, options));
}

TEST(WindowReadChecks, ValueChecksApplyToTheRowsRead) {
    NavFileRows rows = testing::plain_nav_file(20'000);
    testing::ImageEditor editor(image_of(rows));
    std::vector<std::uint64_t> gps;
    for (std::size_t i = 0; i < rows.points.size(); ++i)
        gps.push_back(static_cast<std::uint64_t>(BASE) + i * 1'000'000);
    gps[19'000] = std::uint64_t{1} << 63;  // out of range
    editor.replace_column("nav_points", "gps_time_us", ElementType::Uint64, gps);
    const auto image = editor.finish();
    EXPECT_FALSE(read_nav_file_bytes(image).has_value());
    // A window away from the bad row does not read it.
    EXPECT_TRUE(read_nav_file_bytes(image, window(BASE, BASE + 60'000'000)).has_value());
    auto bad = read_nav_file_bytes(image, window(BASE + 18'990'000'000, BASE + 19'010'000'000));
    ASSERT_FALSE(bad.has_value());
    EXPECT_EQ(bad.error().message(), read_nav_file_bytes(image).error().message());
}

// A windowed read of a path that the library's own read of the file leaves to the file's
// image maps a large file rather than reading it: each reproducer, padded past that size
// (the library ignores bytes past a file's end), read from its path through a covering
// window must end as a whole read of its bytes does.
TEST(WindowReadMapped, ReproducersEndAsAWholeRead) {
    namespace fs = std::filesystem;
    const fs::path padded = fs::temp_directory_path() / "navolith-window-mapped.nvl";
    int files = 0;
    for (const auto& entry : fs::directory_iterator(NAVOLITH_FUZZ_REGRESSIONS_DIR)) {
        if (entry.path().has_extension() || !entry.is_regular_file()) continue;
        std::vector<std::uint8_t> image = bytes_of(entry.path());
        image.resize(image.size() + (std::size_t{5} << 20), 0);
        write_bytes(padded, image);
        const auto whole = read_nav_file_bytes(image);
        auto part = read_nav_file_part(padded.string(), window(MIN_MICROS, std::nullopt));
        ASSERT_EQ(part.has_value(), whole.has_value()) << entry.path();
        if (whole) {
            EXPECT_EQ(part->file, *whole) << entry.path();
        } else {
            EXPECT_EQ(part.error().message(), whole.error().message()) << entry.path();
        }
        ++files;
    }
    fs::remove(padded);
    EXPECT_GT(files, 10);
}

// Each fuzzing seed and reproducer the whole read accepts, read through a box holding
// every position and through one round its first point (each with a window covering every
// time, and without), gives the whole read cut to the box.
TEST(WindowReadBox, FilesReadWholeGiveTheirRowsInsideTheBox) {
    namespace fs = std::filesystem;
    int files = 0;
    for (const char* folder : {NAVOLITH_FUZZ_SEEDS_DIR, NAVOLITH_FUZZ_REGRESSIONS_DIR}) {
        for (const auto& entry : fs::directory_iterator(folder)) {
            if (entry.path().has_extension() || !entry.is_regular_file()) continue;
            const std::vector<std::uint8_t> image = bytes_of(entry.path());
            const auto whole = read_nav_file_bytes(image);
            if (!whole) continue;
            std::vector<GeoBox> boxes{{-180.0, -90.0, 180.0, 90.0}};
            if (whole->point_count() > 0) {
                const double lat = whole->points().lat[0], lon = whole->points().lon[0];
                boxes.push_back(GeoBox{lon - 1e-3, lat - 1e-3, lon + 1e-3, lat + 1e-3});
            }
            for (const GeoBox& box : boxes) {
                for (ReadOptions options : {window(MIN_MICROS, std::nullopt), ReadOptions{}}) {
                    options.box = box;
                    auto part = read_nav_file_bytes_part(image, options);
                    ASSERT_TRUE(part.has_value()) << entry.path() << ": " << part.error().message();
                    EXPECT_EQ(part->file, cut_to_window(*whole, options)) << entry.path();
                }
            }
            ++files;
        }
    }
    EXPECT_GT(files, 10);
}

// The windows each file is read through: covering every time, and from its middle point
// to its last when it reads whole and has points.
std::vector<ReadOptions> windows_of(const std::expected<NavFile, FileError>& whole) {
    std::vector<ReadOptions> windows{window(MIN_MICROS, std::nullopt)};
    if (!whole || whole->point_count() == 0) return windows;
    const PointColumns& p = whole->points();
    const auto time = [&](std::size_t i) {
        return static_cast<std::int64_t>(p.gps_time_us.presence.has(i) ? p.gps_time_us.values[i]
                                                                       : p.sys_time_us.values[i]);
    };
    windows.push_back(window(time(p.size() / 2), time(p.size() - 1) + 1));
    return windows;
}

// The library reading a file itself (by pread, the checks too) gives what a read of the
// file's bytes gives: the same rows and cost, the same error, or the slow path, which the
// read of the bytes takes as well. Each seed and reproducer, unpadded.
TEST(WindowReadFromDisk, SeedsAndReproducersReadAsTheirBytes) {
    namespace fs = std::filesystem;
    int files = 0, found = 0;
    for (const char* folder : {NAVOLITH_FUZZ_SEEDS_DIR, NAVOLITH_FUZZ_REGRESSIONS_DIR}) {
        for (const auto& entry : fs::directory_iterator(folder)) {
            if (entry.path().has_extension() || !entry.is_regular_file()) continue;
            const std::vector<std::uint8_t> image = bytes_of(entry.path());
            auto fd = posix::open_file(entry.path().string(), O_RDONLY);
            ASSERT_TRUE(fd.has_value());
            const auto file = hdf5::ImageSource::file(fd->get(), image.size());
            for (const ReadOptions& options : windows_of(read_nav_file_bytes(image))) {
                const auto disk = read::read_disk_part(entry.path().string(), file, options);
                const auto held = read_nav_file_bytes_part(image, options);
                if (!disk) {
                    ASSERT_FALSE(held.has_value()) << entry.path() << ": " << disk.error().message();
                    EXPECT_EQ(disk.error().message(), held.error().message()) << entry.path();
                } else if (*disk) {
                    ASSERT_TRUE(held.has_value()) << entry.path() << ": " << held.error().message();
                    EXPECT_EQ((*disk)->file, held->file) << entry.path();
                    EXPECT_EQ((*disk)->stats.datasets, held->stats.datasets) << entry.path();
                    ++found;
                } else {
                    EXPECT_TRUE(!held || held->stats.read_whole) << entry.path();
                }
            }
            ++files;
        }
    }
    EXPECT_GT(files, 20);
    EXPECT_GT(found, 5);
}

TEST_F(WindowRead, TheLibraryReadsAMinuteOfTheFileItself) {
    namespace fs = std::filesystem;
    const fs::path path = fs::temp_directory_path() / "navolith-window-disk.nvl";
    write_bytes(path, *image_);
    auto fd = posix::open_file(path.string(), O_RDONLY);
    ASSERT_TRUE(fd.has_value());
    const ReadOptions options = window(BASE + 20'000 * STEP, BASE + 20'600 * STEP);
    auto disk =
        read::read_disk_part(path.string(), hdf5::ImageSource::file(fd->get(), image_->size()), options);
    fs::remove(path);
    auto held = read_nav_file_bytes_part(*image_, options);
    ASSERT_TRUE(disk.has_value()) << disk.error().message();
    ASSERT_TRUE(*disk && held.has_value());
    EXPECT_EQ((*disk)->file, held->file);
    EXPECT_EQ((*disk)->stats.datasets, held->stats.datasets);
}

// The library opens a file by its path; a path that leads to another file than the one
// checked by then is refused.
TEST_F(WindowRead, TheLibraryOpensOnlyTheFileChecked) {
    namespace fs = std::filesystem;
    const fs::path checked = fs::temp_directory_path() / "navolith-window-checked.nvl";
    const fs::path other = fs::temp_directory_path() / "navolith-window-other.nvl";
    for (const fs::path& path : {checked, other}) write_bytes(path, *image_);
    auto fd = posix::open_file(checked.string(), O_RDONLY);
    ASSERT_TRUE(fd.has_value());
    const auto file = hdf5::ImageSource::file(fd->get(), image_->size());
    const hdf5::LibraryGuard guard;
    EXPECT_TRUE(hdf5::open_disk_file(checked.string(), file).has_value());
    auto refused = hdf5::open_disk_file(other.string(), file);
    fs::remove(checked);
    fs::remove(other);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().message(), "HDF5 error: the file was replaced while it was read");
}

// A large file read from its path, by a window (the library reading the file) or by a
// choice of datasets (the file mapped), reads as its bytes do.
TEST_F(WindowRead, ALargeFileReadsAsItsBytes) {
    namespace fs = std::filesystem;
    std::vector<std::uint8_t> image = *image_;
    image.resize(image.size() + (std::size_t{5} << 20), 0);  // past the size from which files are mapped
    const fs::path path = fs::temp_directory_path() / "navolith-window-large.nvl";
    write_bytes(path, image);
    ReadOptions selection;
    selection.datasets = std::vector<std::string>{"nav_points/lat", "channels"};
    for (const ReadOptions& options : {window(BASE + 20'000 * STEP, BASE + 20'600 * STEP), selection}) {
        auto from_path = read_nav_file_part(path.string(), options);
        auto held = read_nav_file_bytes_part(image, options);
        ASSERT_TRUE(from_path.has_value() && held.has_value());
        EXPECT_EQ(from_path->file, held->file);
        EXPECT_EQ(from_path->stats.datasets, held->stats.datasets);
    }
    fs::remove(path);
}

}  // namespace
}  // namespace navolith
