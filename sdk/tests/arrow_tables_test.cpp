// Arrow tables over the content: numeric buffers are the content's own columns, nulls
// come from the presence masks, and an export keeps the content alive after every
// other owner is gone.

#include <gtest/gtest.h>

#include <memory>
#include <string_view>

#include "navolith/arrow_tables.hpp"
#include "support/nav_file_images.hpp"

namespace navolith {
namespace {

// Handed out as a shared pointer because the table builders take a share in the content, which the
// lifetime tests then observe.
std::shared_ptr<const NavFile> rich_content() {
    return std::make_shared<const NavFile>(NavFile::from_rows(testing::rich_nav_file()));
}

// Finds a column by name. The reference leads into the table, so the table must outlive it.
const arrow::ArrayView& column(const arrow::Table& table, std::string_view name) {
    for (const auto& child : table.batch.children) {
        if (child.name == name) return child;
    }
    // A reference has to be returned even when nothing matches. The failure is recorded, and the
    // batch itself stands in so that the test can run on.
    ADD_FAILURE() << "no column " << name;
    return table.batch;
}

// Reads one validity bit, lowest bit first: row 10 is bit 2 of byte 1. Without a bitmap no row is
// null.
bool valid(const arrow::ArrayView& view, std::size_t row) {
    if (view.buffers[0] == nullptr) return true;
    return ((static_cast<const std::uint8_t*>(view.buffers[0])[row / 8] >> (row % 8)) & 1) != 0;
}

TEST(ArrowTables, PointColumnsAreTheContentsOwnWithNullsFromThePresenceMasks) {
    auto file = rich_content();
    const arrow::Table table = arrow::points_table(file);
    const PointColumns& points = file->points();
    ASSERT_EQ(table.batch.length, static_cast<std::int64_t>(points.size()));
    // Comparing addresses, not values, proves that the column was not copied.
    EXPECT_EQ(column(table, "lat").buffers[1], points.lat.data());
    EXPECT_EQ(column(table, "gps_time").buffers[1], points.gps_time_us.values.data());
    EXPECT_EQ(column(table, "gps_time").format, "tsu:UTC");
    for (const auto& [name, optional] : {std::pair{"heading", &points.heading}, {"eph_m", &points.eph_m}}) {
        const arrow::ArrayView& view = column(table, name);
        EXPECT_EQ(view.buffers[1], optional->values.data()) << name;
        // Counted afresh from the presence mask, so a wrong null count shows even when the bitmap
        // is right.
        std::int64_t nulls = 0;
        for (std::size_t row = 0; row < points.size(); ++row) {
            EXPECT_EQ(valid(view, row), optional->presence.has(row)) << name << " row " << row;
            nulls += optional->presence.has(row) ? 0 : 1;
        }
        EXPECT_EQ(view.null_count, nulls) << name;
    }
    const arrow::ArrayView& satellites = column(table, "satellites");
    ASSERT_EQ(satellites.children.size(), 1U);
    // The list has one child, the satellite struct, whose second child is the PRN column.
    EXPECT_EQ(satellites.children[0].children[1].buffers[1], file->satellites().prn.data());
}

TEST(ArrowTables, AnExportKeepsTheContentAliveAfterItsOwnersAreGone) {
    auto file = rich_content();
    // A weak pointer watches the content without keeping it alive itself.
    std::weak_ptr<const NavFile> watch = file;
    arrow::Table table = arrow::markers_table(file);
    // Fetched while the file is still reachable; afterwards it serves purely as an address to
    // compare.
    const void* times = file->markers().time_us.data();
    file.reset();
    ASSERT_FALSE(watch.expired());
    EXPECT_EQ(column(table, "time").buffers[1], times);
    // Overwriting the table drops the last share, and the content must go with it. A hidden extra
    // owner would show here.
    table = {};
    EXPECT_TRUE(watch.expired());
}

TEST(ArrowTables, ChannelSamplesOfAPointerIntoTheContentKeepTheContentAlive) {
    auto file = rich_content();
    // Guards the index 0 below, which an empty channel list would make invalid.
    ASSERT_GT(file->channel_count(), 0U);
    std::weak_ptr<const NavFile> watch = file;
    const ChannelColumns& channel = file->channels()[0];
    // This constructor makes a pointer that shows the channel but shares ownership of the whole
    // file. The table must hold on to that share, not merely to the bare address.
    arrow::Table table = arrow::channel_samples_table(std::shared_ptr<const ChannelColumns>(file, &channel));
    file.reset();
    ASSERT_FALSE(watch.expired());
    // The reference to the channel is still good here just because the table holds the file, as
    // asserted above.
    EXPECT_EQ(column(table, "time").buffers[1], channel.time_us.data());
    table = {};
    EXPECT_TRUE(watch.expired());
}

TEST(ArrowTables, ChannelSamplesCarryTheirUnitAndAVectorIsAFixedSizeList) {
    auto file = rich_content();
    for (std::size_t i = 0; i < file->channel_count(); ++i) {
        const ChannelColumns& channel = file->channels()[i];
        const arrow::Table table = arrow::channel_samples_table(file, i);
        const arrow::ArrayView& value = column(table, "value");
        EXPECT_EQ(column(table, "time").buffers[1], channel.time_us.data());
        if (channel.is_vector()) {
            // A vector channel has a fixed number of components per row, written into the format.
            // Its numbers lie flat in the child: with three components, row 2 starts at value 6.
            EXPECT_EQ(value.format, "+w:" + std::to_string(channel.column_count()));
            EXPECT_EQ(value.children[0].buffers[1], channel.values.data());
        } else {
            // A scalar channel needs no child; its values are the column's own second buffer.
            EXPECT_EQ(value.buffers[1], channel.values.data());
        }
        // The unit is expected as the first metadata pair, and just for channels that have one.
        if (channel.unit) {
            EXPECT_EQ(value.metadata.front(),
                      (std::pair<std::string, std::string>{"unit", std::string(channel.unit->label())}));
        }
    }
}

}  // namespace
}  // namespace navolith
