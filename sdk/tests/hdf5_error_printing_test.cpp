// Our calls into HDF5 leave the library's error printing as the process had set it.

#include <gtest/gtest.h>
#include <hdf5.h>

#include <cstdint>
#include <vector>

#include "navolith/builder.hpp"
#include "navolith/storage.hpp"

namespace {

int printed = 0;

herr_t count_prints(hid_t, void*) {
    ++printed;
    return 0;
}

std::vector<std::uint8_t> damaged_image() {
    // The signature of an HDF5 file followed by a superblock of nothing.
    std::vector<std::uint8_t> image{0x89, 'H', 'D', 'F', '\r', '\n', 0x1a, '\n'};
    image.resize(512, 0);
    return image;
}

TEST(Hdf5ErrorPrinting, IsOffDuringOurCallsAndRestoredAfter) {
    H5E_auto2_t before = nullptr;
    void* before_data = nullptr;
    ASSERT_GE(H5Eget_auto2(H5E_DEFAULT, &before, &before_data), 0);
    int marker = 0;
    ASSERT_GE(H5Eset_auto2(H5E_DEFAULT, count_prints, &marker), 0);
    printed = 0;

    const auto refused = navolith::read_nav_file_bytes(damaged_image());
    ASSERT_FALSE(refused.has_value());
    EXPECT_TRUE(refused.error().message().starts_with("HDF5 error: ")) << refused.error().message();
    auto written = navolith::serialize_nav_file(navolith::NavFile{});
    ASSERT_TRUE(written.has_value());
    ASSERT_TRUE(navolith::read_nav_file_bytes(*written).has_value());

    EXPECT_EQ(printed, 0);  // the failure came back as our error, not as printing
    H5E_auto2_t after = nullptr;
    void* after_data = nullptr;
    ASSERT_GE(H5Eget_auto2(H5E_DEFAULT, &after, &after_data), 0);
    EXPECT_EQ(after, &count_prints);
    EXPECT_EQ(after_data, &marker);
    H5Eset_auto2(H5E_DEFAULT, before, before_data);
}

}  // namespace
