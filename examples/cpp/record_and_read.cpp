// Records a short drive with the C++ core alone, journaling every item as it goes (a
// recorder killed half way keeps what it had added), adds its last fixes from an Arrow
// record batch at once, writes it as an .nvl file, reads it back and prints a summary.
// Usage: record_and_read [OUT.nvl]

#include <navolith/arrow_c.hpp>
#include <navolith/arrow_import.hpp>
#include <navolith/journaled_builder.hpp>
#include <navolith/records.hpp>
#include <navolith/storage.hpp>
#include <navolith/timestamp.hpp>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace {

constexpr std::int64_t START_US = 1'714'552'200'000'000;  // 2024-05-01T08:30:00Z
constexpr int SECONDS = 60;
constexpr int ARROW_SECONDS = 10;  // the fixes after the first SECONDS, from one Arrow batch

navolith::Timestamp at(int second) {
    return *navolith::from_unix_micros(START_US + second * 1'000'000LL);
}

int fail(const std::string& what) {
    std::fprintf(stderr, "record_and_read: %s\n", what.c_str());
    return 1;
}

// About 12 m/s north-east out of central London.
double lat_at(int second) {
    return 51.5074 + second * 8e-5;
}
double lon_at(int second) {
    return -0.1278 + second * 1.2e-4;
}

// The columns of a record batch as any Arrow producer hands them over: the C data
// interface's structures over memory the producer owns (here this struct, so releasing
// them only marks them released).
struct ArrowBatch {
    std::vector<double> lats, lons;
    std::vector<std::int64_t> times;  // microseconds since the epoch, UTC

    ArrowSchema column_types[3] = {
        {"g", "lat", nullptr, 0, 0, nullptr, nullptr, release_schema, nullptr},
        {"g", "lon", nullptr, 0, 0, nullptr, nullptr, release_schema, nullptr},
        {"tsu:UTC", "gps_time", nullptr, 0, 0, nullptr, nullptr, release_schema, nullptr},
    };
    ArrowSchema* column_type_list[3] = {&column_types[0], &column_types[1], &column_types[2]};
    ArrowSchema schema{"+s", "", nullptr, 0, 3, column_type_list, nullptr, release_schema, nullptr};

    const void* lat_buffers[2] = {nullptr, nullptr};
    const void* lon_buffers[2] = {nullptr, nullptr};
    const void* time_buffers[2] = {nullptr, nullptr};
    const void* batch_buffers[1] = {nullptr};
    ArrowArray columns[3] = {};
    ArrowArray* column_list[3] = {&columns[0], &columns[1], &columns[2]};
    ArrowArray array{};

    explicit ArrowBatch(int first_second, int count) {
        for (int s = first_second; s < first_second + count; ++s) {
            lats.push_back(lat_at(s));
            lons.push_back(lon_at(s));
            times.push_back(START_US + s * 1'000'000LL);
        }
        lat_buffers[1] = lats.data();
        lon_buffers[1] = lons.data();
        time_buffers[1] = times.data();
        const void** buffers[3] = {lat_buffers, lon_buffers, time_buffers};
        for (int c = 0; c < 3; ++c)
            columns[c] = {count, 0, 0, 2, 0, buffers[c], nullptr, nullptr, release_array, nullptr};
        array = {count, 0, 0, 1, 3, batch_buffers, column_list, nullptr, release_array, nullptr};
    }
    ArrowBatch(const ArrowBatch&) = delete;
    ArrowBatch& operator=(const ArrowBatch&) = delete;

    static void release_schema(ArrowSchema* schema) { schema->release = nullptr; }
    static void release_array(ArrowArray* array) { array->release = nullptr; }
};

}  // namespace

int main(int argc, char** argv) {
    const std::string path = argc > 1 ? argv[1] : "track_cpp.nvl";

    const std::string journal = path + ".journal";
    auto meta =
        navolith::make_meta("Morning drive (C++)", std::nullopt, std::nullopt, std::nullopt, std::nullopt);
    if (!meta) return fail(meta.error().message());
    navolith::JournaledBuilder builder(navolith::BuilderOptions{.meta = *meta});
    // Every record handed to the system as it is added, synced to the device each second.
    navolith::JournalPolicy policy;
    policy.sync_interval = navolith::Duration{1, 0};
    std::filesystem::remove(journal);  // a journal left by an earlier run of this example
    if (auto started = builder.start_journal({journal, policy}); !started)
        return fail(started.error().message());
    for (int s = 0; s < SECONDS; ++s) {
        auto fix = navolith::make_nav_fix(lat_at(s), lon_at(s), at(s), std::nullopt, 45.0, 12.0, 3.5);
        if (!fix) return fail(fix.error().message());
        if (auto added = builder.add_fix(*fix); !added) return fail(added.error().message());
    }
    // The last fixes come as an Arrow record batch: every row is checked, then all are
    // journaled and added, or none.
    const ArrowBatch batch(SECONDS, ARROW_SECONDS);
    auto imported = navolith::arrow::import_fixes(batch.schema, batch.array);
    if (!imported) return fail(imported.error().message());
    if (auto added = builder.add_fixes(std::move(imported->fixes), std::move(imported->reports)); !added)
        return fail(added.error().message());
    auto report = navolith::make_satellite_report(
        {navolith::make_satellite(navolith::Constellation::Gps, 5, true, 62.0, 110.0, 44.0),
         navolith::make_satellite(navolith::Constellation::Galileo, 11, true, 48.0, 30.0, 41.0)},
        at(10), std::nullopt);
    if (!report) return fail(report.error().message());
    if (auto added = builder.add_report(*report); !added) return fail(added.error().message());
    auto crossing =
        navolith::make_annotation(at(12), std::string("School crossing"), navolith::MarkerIcon::Warning);
    if (!crossing) return fail(crossing.error().message());
    if (auto added = builder.add_annotation(*crossing); !added) return fail(added.error().message());

    // What a recorder restarted after a crash would do: the journal rebuilds the builder.
    auto recovered = navolith::JournaledBuilder::recover(journal);
    if (!recovered) return fail(recovered.error().message());

    auto finished = std::move(builder).finish();
    if (!finished) return fail(finished.error().message());
    if (auto written = navolith::write_nav_file(*finished, path); !written)
        return fail(written.error().message());
    auto from_journal = std::move(*recovered).finish();
    if (!from_journal || !(from_journal->rows() == finished->rows()))
        return fail("the builder recovered from the journal differs from the one recorded");
    std::filesystem::remove(journal);  // the file is written: the journal is done
    auto read = navolith::read_nav_file(path);
    if (!read) return fail(read.error().message());
    if (!(*read == *finished)) return fail("the file read back differs from the one written");

    // The content is held as columns; elements are built from them on demand.
    const navolith::PointColumns& points = read->points();
    std::printf("%s: %zu points, %zu markers, title \"%s\"\n", path.c_str(), read->point_count(),
                read->marker_count(), read->meta().title.value_or("").c_str());
    std::printf("first fix %s, last fix %s\n", navolith::render(read->fix(0).gps_time.value()).c_str(),
                navolith::render(read->fix(points.size() - 1).gps_time.value()).c_str());
    const navolith::Marker marker = read->marker(0);
    std::printf("marker \"%s\" placed at %.6f, %.6f\n", marker.label.value_or("").c_str(), marker.lat,
                marker.lon);
    return 0;
}
