// Reading a selection of datasets: the selected ones read as in a whole read, the others
// are not decoded (so their values go unchecked) while the file's structure is checked
// as always.

#include <gtest/gtest.h>

#include "navolith/storage.hpp"
#include "support/nav_file_images.hpp"

namespace navolith {
namespace {

using hdf5::ElementType;
using testing::image_of;
using testing::ImageEditor;

ReadOptions selecting(std::vector<std::string> datasets) {
    ReadOptions options;
    options.datasets = std::move(datasets);
    return options;
}

// A selected name covers a path equal to it, or one that continues it after a slash. So
// sat_reports covers sat_reports/gps_time_us but not sat_reports_old/time, and nav_points/lat does
// not cover nav_points/lat2; a plain prefix comparison would accept both.
TEST(ReadSelection, PathsSelectTheirDatasetAndGroupsAllOfTheirs) {
    const ReadOptions all;
    EXPECT_TRUE(all.decodes("nav_points/lat"));
    const ReadOptions some = selecting({"nav_points/lat", "sat_reports", "channels/accel"});
    for (auto [path, decoded] : {std::pair{"nav_points/lat", true},
                                 {"nav_points/lon", false},
                                 {"nav_points/lat2", false},
                                 {"sat_reports/gps_time_us", true},
                                 {"sat_reports_old/time", false},
                                 {"tracked_sats/prn", false},
                                 {"channels/accel/value", true},
                                 {"channels/accelerometer/value", false}}) {
        EXPECT_EQ(some.decodes(path), decoded) << path;
    }
}

TEST(ReadSelection, SelectedColumnsEqualAWholeReadAndTheOthersAreZero) {
    const auto image = image_of(testing::rich_nav_file());
    const auto whole = read_nav_file_bytes(image);
    ASSERT_TRUE(whole.has_value());
    const auto part = read_nav_file_bytes(image, selecting({"nav_points/lat", "markers"}));
    ASSERT_TRUE(part.has_value()) << part.error().message();
    EXPECT_EQ(part->points().lat, whole->points().lat);
    EXPECT_EQ(part->points().size(), whole->points().size());
    // An unselected column still gets one entry per point, all 0.0, so its size matches the
    // selected ones. A zero here means not read rather than a coordinate.
    EXPECT_EQ(part->points().lon, std::vector<double>(whole->points().size(), 0.0));
    EXPECT_EQ(part->markers().lat, whole->markers().lat);
    EXPECT_EQ(part->markers().label.bytes, whole->markers().label.bytes);
    // Satellites need both index columns: without them the content has no reports.
    EXPECT_GT(whole->reports().size(), 0u);
    // The whole read has to have reports, or the zero sizes of the partial read would prove
    // nothing.
    EXPECT_EQ(part->reports().size(), 0u);
    EXPECT_EQ(part->satellites().size(), 0u);
}

TEST(ReadSelection, ValuesOfUnselectedDatasetsAreNotChecked) {
    ImageEditor editor(image_of(testing::plain_nav_file(3)));
    // The last time, 2^63 - 2 microseconds, is positive as a signed number but past what a UTC
    // timestamp covers. The column keeps its three rows, so only decoding its values can fail.
    editor.replace_column<std::uint64_t>("nav_points", "gps_time_us", ElementType::Uint64,
                                         {1, 2, (std::uint64_t{1} << 63) - 2});
    const auto image = editor.finish();
    const auto whole = read_nav_file_bytes(image);
    ASSERT_FALSE(whole.has_value());
    EXPECT_TRUE(std::holds_alternative<file_error::TimestampOutOfRange>(whole.error().detail));
    EXPECT_TRUE(read_nav_file_bytes(image, selecting({"nav_points/lat"})).has_value());
    const auto chosen = read_nav_file_bytes(image, selecting({"nav_points/gps_time_us"}));
    ASSERT_FALSE(chosen.has_value());
    EXPECT_EQ(chosen.error().message(), whole.error().message());
}

TEST(ReadSelection, TheStructureOfUnselectedDatasetsIsStillChecked) {
    ImageEditor editor(image_of(testing::plain_nav_file(3)));
    // Two rows against three points can be seen from the dataset's shape without decoding a value.
    // The mismatch in heading is therefore refused even when only lat is selected, with the same
    // message as in a whole read.
    editor.replace_column<double>("nav_points", "heading", ElementType::Float64, {1.0, 2.0});
    const auto image = editor.finish();
    const auto whole = read_nav_file_bytes(image);
    ASSERT_FALSE(whole.has_value());
    const auto part = read_nav_file_bytes(image, selecting({"nav_points/lat"}));
    ASSERT_FALSE(part.has_value());
    EXPECT_EQ(part.error().message(), whole.error().message());
}

}  // namespace
}  // namespace navolith
