// The writer's bytes do not change: each image committed under fixtures/writer was made
// by an earlier writer from the content below, and today's writer gives it byte for byte.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>

#include "navolith/storage.hpp"
#include "support/nav_file_images.hpp"

namespace navolith {
namespace {

using testing::at_micros;

std::vector<std::uint8_t> committed_image(const std::string& name) {
    const auto path = std::filesystem::path(NAVOLITH_WRITER_FIXTURES_DIR) / (name + ".nvl");
    std::ifstream in(path, std::ios::binary);
    EXPECT_TRUE(in.good()) << path;
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Every optional group, absent values, unicode texts, a vector channel.
NavFileRows rich() {
    return testing::rich_nav_file();
}

// A full chunk and a partial one of every point column, sparse speeds, and one report
// without satellites (so tracked_sats exists with zero rows).
NavFileRows multi_chunk() {
    NavFileRows file = testing::plain_nav_file(8'300);
    for (std::size_t i = 0; i < file.points.size(); i += 5) {
        file.points[i].fix.speed_mps = 0.5 * static_cast<double>(i % 40);
    }
    file.points[3].fix.sys_time = at_micros(-7);
    file.points[8'200].satellites = SatelliteReport{{}, std::nullopt, at_micros(12)};
    file.meta.title = "chunks";
    return file;
}

TEST(WriterFixtures, TodaysWriterReproducesTheCommittedImages) {
    const std::pair<std::string, std::function<NavFileRows()>> cases[] = {
        {"empty", [] { return NavFileRows{}; }},
        {"rich", rich},
        {"multi_chunk", multi_chunk},
    };
    for (const auto& [name, make] : cases) {
        const auto image = testing::image_of(make());
        EXPECT_TRUE(image == committed_image(name)) << name;
    }
}

}  // namespace
}  // namespace navolith
