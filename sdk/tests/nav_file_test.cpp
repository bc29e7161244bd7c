// The content's columns: shaped like the file's datasets, absent values as the file's
// sentinels with a presence mask, reports and texts as offsets into flat columns.

#include "navolith/nav_file.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "navolith/storage.hpp"
#include "support/nav_file_images.hpp"

namespace navolith {
namespace {

using testing::at_micros;

// A mask holds one whole byte per element, not packed bits, so it compares directly with
// presence.bytes. The cast lets a computed bit, such as the heading's below, stand in the list,
// which a list of std::uint8_t would refuse as narrowing.
std::vector<std::uint8_t> mask(std::initializer_list<int> bits) {
    std::vector<std::uint8_t> bytes;
    for (int b : bits) bytes.push_back(static_cast<std::uint8_t>(b));
    return bytes;
}

// rich_nav_file's points: absent host time, heading and accuracy on point 1; reports on
// points 0, 2 and 3 with 2, 0 and 3 satellites.
void expect_rich_columns(const NavFile& file, bool present_nan_heading) {
    const PointColumns& p = file.points();
    ASSERT_EQ(p.size(), 4u);
    EXPECT_TRUE(p.gps_time_us.presence.bytes == mask({1, 1, 0, 1}));
    // An absent time still fills its slot, so values and mask keep the same index as the point.
    EXPECT_EQ(p.gps_time_us.values[2], ABSENT_TIME_BITS);
    // Times are signed microseconds kept in unsigned slots: one second before 1970 is stored as
    // the two's complement of -1,000,000.
    EXPECT_EQ(p.sys_time_us.values[3], static_cast<std::uint64_t>(-1'000'000));
    EXPECT_TRUE(std::isnan(p.heading.values[1]) && std::isnan(p.eph_m.values[2]));
    // NaN alone does not say absent: in content made from rows a NaN heading that was set keeps
    // its bit, so the mask has to be asked, not the value.
    EXPECT_TRUE(p.heading.presence.bytes == mask({1, 0, present_nan_heading ? 1 : 0, 1}));
    EXPECT_TRUE(p.lat.size() == 4 && p.lat[3] == -33.9);

    const ReportColumns& r = file.reports();
    EXPECT_EQ(r.nav_point_idx, (std::vector<std::uint64_t>{0, 2, 3}));
    // One entry more than there are reports: report i owns the satellites from entry i up to entry
    // i + 1. Report 1 spans 2 to 2 and is empty, report 2 spans 2 to 5.
    EXPECT_EQ(r.first_satellite, (std::vector<std::uint64_t>{0, 2, 2, 5}));
    EXPECT_TRUE(r.gps_time_us.presence.bytes == mask({1, 0, 1}));
    const SatelliteColumns& s = file.satellites();
    EXPECT_EQ(s.prn, (std::vector<std::uint32_t>{11, 193, 30, 4, 2}));
    EXPECT_EQ(s.in_fix, (std::vector<std::uint8_t>{1, 0, 1, 0, 1}));
    EXPECT_TRUE(s.elevation.presence.bytes == mask({1, 0, 1, 1, 0}));

    const TextColumn& label = file.markers().label;
    // Offsets count bytes, not characters: the first label is six letters, a space and a
    // three-byte symbol, so it ends at 10. The absent label takes the empty range 10 to 10, and
    // the last one is 255 bytes long.
    EXPECT_EQ(label.offsets, (std::vector<std::uint64_t>{0, 10, 10, 265}));
    EXPECT_EQ(label.view(0), "Summit ⛰");
    EXPECT_TRUE(label.presence.bytes == mask({1, 0, 1}));
    EXPECT_TRUE(file.event_marker_styles().variant_path.presence.all_present());
    EXPECT_EQ(file.channels()[0].time_us,
              (std::vector<std::int64_t>{1'700'000'000'000'000, 1'700'000'000'000'010}));
}

TEST(NavFileColumns, ShapedLikeTheFileFromRowsAndFromTheReader) {
    NavFileRows rows = testing::rich_nav_file();
    rows.points[2].fix.heading = std::nan("");  // present, and NaN
    const NavFile made = NavFile::from_rows(rows);
    expect_rich_columns(made, true);
    auto image = serialize_nav_file(made);
    ASSERT_TRUE(image.has_value());
    auto read = read_nav_file_bytes(*image);
    ASSERT_TRUE(read.has_value()) << read.error().message();
    expect_rich_columns(*read, false);  // a stored NaN reads as absent
}

TEST(NavFileColumns, ElementsAreBuiltFromTheColumns) {
    const NavFileRows rows = testing::rich_nav_file();
    const NavFile file = NavFile::from_rows(rows);
    for (std::size_t i = 0; i < rows.points.size(); ++i) EXPECT_EQ(file.point(i), rows.points[i]) << i;
    EXPECT_EQ(file.report_of_point(1), std::nullopt);
    // The result is an index into the reports, not a point: point 1 has no report, so point 3
    // holds the third one, index 2.
    EXPECT_EQ(file.report_of_point(3), 2u);
    EXPECT_EQ(file.marker(1), rows.markers[1]);
    EXPECT_EQ(file.event_marker(0), rows.event_markers[0]);
    EXPECT_EQ(file.event_marker_style(1), rows.event_marker_styles[1]);
    EXPECT_EQ(file.channel(0), rows.channels[0]);
    EXPECT_EQ(file.fix(1).sys_time, std::nullopt);
    EXPECT_EQ(file.fix(3).sys_time, at_micros(-1'000'000));
}

TEST(NavFileColumns, ASharedColumnKeepsTheContentAlive) {
    auto file = std::make_shared<const NavFile>(NavFile::from_rows(testing::rich_nav_file()));
    const auto lat = shared_column(file, std::span<const double>(file->points().lat));
    EXPECT_EQ(lat.get(), file->points().lat.data());
    // This drops the test's own reference. The column pointer aims into the file's vector without
    // a copy, so it must own a share of the file or the next read would touch freed memory.
    file.reset();
    EXPECT_EQ(lat.get()[3], -33.9);
}

}  // namespace
}  // namespace navolith
