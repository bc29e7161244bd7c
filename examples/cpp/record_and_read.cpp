// Records a short drive with the C++ core alone, journaling every item as it goes (a
// recorder killed half way keeps what it had added), writes it as an .nvl file, reads it
// back and prints a summary. Usage: record_and_read [OUT.nvl]

#include <navolith/journaled_builder.hpp>
#include <navolith/records.hpp>
#include <navolith/storage.hpp>
#include <navolith/timestamp.hpp>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

namespace {

constexpr std::int64_t START_US = 1'714'552'200'000'000;  // 2024-05-01T08:30:00Z
constexpr int SECONDS = 60;

navolith::Timestamp at(int second) {
    return *navolith::from_unix_micros(START_US + second * 1'000'000LL);
}

int fail(const std::string& what) {
    std::fprintf(stderr, "record_and_read: %s\n", what.c_str());
    return 1;
}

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
        // About 12 m/s north-east out of central London.
        auto fix = navolith::make_nav_fix(51.5074 + s * 8e-5, -0.1278 + s * 1.2e-4, at(s), std::nullopt, 45.0,
                                          12.0, 3.5);
        if (!fix) return fail(fix.error().message());
        if (auto added = builder.add_fix(*fix); !added) return fail(added.error().message());
    }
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
