/*
 * Builds sample navigation files with fixed contents, serialises them to byte images, and edits
 * such images to make variants. Rows from rich_nav_file or plain_nav_file pass through image_of,
 * an ImageEditor opens the result as an HDF5 file in memory, and finish returns the changed bytes.
 * Each edit finds its group anew by path, so edits can follow in any order until finish, which
 * drops the file. Failures are reported as test failures through gtest; helpers that return a
 * value use EXPECT, since ASSERT works only in functions returning void.
 */
#include "support/nav_file_images.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "navolith/storage.hpp"
#include "navolith/units.hpp"

namespace navolith::testing {
namespace {

// Microseconds since the Unix epoch, like every count passed to at_micros.
constexpr std::int64_t BASE = 1'700'000'000'000'000;
constexpr std::int64_t SECOND = 1'000'000;

Satellite satellite(Constellation c, std::uint32_t prn, bool in_fix, std::optional<float> elevation,
                    std::optional<float> azimuth, std::optional<float> snr) {
    return Satellite{c, prn, in_fix, elevation, azimuth, snr};
}

// Each optional field appears both set and absent across these points. One holds -0.0, which ==
// treats as 0.0, so only a comparison of bits or bytes shows whether its sign survived.
std::vector<NavPoint> rich_points() {
    std::vector<NavPoint> points;
    NavFix full{47.5, 8.25, at_micros(BASE), at_micros(BASE + 120), 91.5, 4.25, 3.5};
    SatelliteReport two{
        {satellite(Constellation::Galileo, 11, true, 45.5f, 180.25f, 38.0f),
         satellite(Constellation::Qzss, 193, false, std::nullopt, std::nullopt, std::nullopt)},
        at_micros(BASE),
        at_micros(BASE + 100)};
    points.push_back({full, two});
    points.push_back(
        {NavFix{47.6, 8.3, at_micros(BASE + SECOND), std::nullopt, std::nullopt, std::nullopt, std::nullopt},
         std::nullopt});
    // A ghost-like point: only a host time, carrying a report without satellites.
    points.push_back(
        {NavFix{47.7, 8.35, std::nullopt, at_micros(BASE + 2 * SECOND), std::nullopt, -0.0, std::nullopt},
         SatelliteReport{{}, std::nullopt, at_micros(BASE + 2 * SECOND)}});
    // The satellites differ in what they lack: the first has all three readings, the second no
    // azimuth, the third only an azimuth.
    SatelliteReport beidou{{satellite(Constellation::BeiDou, 30, true, -5.0f, 359.5f, 99.0f),
                            satellite(Constellation::Gps, 4, false, 12.0f, std::nullopt, 20.5f),
                            satellite(Constellation::NavIC, 2, true, std::nullopt, 10.0f, std::nullopt)},
                           at_micros(BASE + 3 * SECOND),
                           std::nullopt};
    // The host time lies one second before the epoch, so negative counts are covered too, and far
    // from the receiver time.
    points.push_back(
        {NavFix{-33.9, 151.2, at_micros(BASE + 3 * SECOND), at_micros(-SECOND), 0.0, 0.0, 1e-3}, beidou});
    return points;
}

std::vector<Channel> rich_channels() {
    // Two times and six values make three values per time, one for each of the three names.
    Channel accel{"accel",
                  {at_micros(BASE), at_micros(BASE + 10)},
                  {1, 2, 3, 4, 5, 6},
                  ChannelUnit::recognized("m/s2").value(),
                  std::nullopt,
                  "three axes",
                  std::vector<std::string>{"x", "y-axis", "z"}};
    // The empty text here, next to the absent one in `rpm`, covers both cases.
    Channel heading{"heading", {at_micros(BASE)}, {359.5}, ChannelUnit::recognized("deg").value(), 360.0,
                    "",        std::nullopt};
    // The last time is earlier than the two before it, so the times of this channel do not ascend.
    Channel rpm{"wheel_rpm",        {at_micros(BASE), at_micros(BASE + 1), at_micros(-7)},
                {0.5, -1.0, 1e300}, ChannelUnit::custom("wheel turns").value(),
                std::nullopt,       std::nullopt,
                std::nullopt};
    // A channel with no samples and no optional field set.
    Channel bare{"zz_bare", {}, {}, std::nullopt, std::nullopt, std::nullopt, std::nullopt};
    return {accel, heading, rpm, bare};
}

}  // namespace

// The count must be representable: value() throws when there is no timestamp to give.
Timestamp at_micros(std::int64_t micros) {
    return from_unix_micros(micros).value();
}

NavFileRows rich_nav_file() {
    NavFileRows file;
    file.points = rich_points();
    // Besides the ordinary marker there is one without a label, a microsecond before the epoch,
    // and one whose 255-byte label is the longest that leaves room for a nul in a 256-byte field.
    file.markers = {Marker{"Summit ⛰", at_micros(BASE + 500), 4, 47.55, 8.27},
                    Marker{std::nullopt, at_micros(-1), 200, 0.0, 0.0},
                    Marker{std::string(255, 'L'), at_micros(BASE + 2 * SECOND), 13, 47.7, 8.35}};
    file.event_markers = {EventMarkerPoint{"engine/start", at_micros(BASE + 10), "cold start", 47.5, 8.25},
                          EventMarkerPoint{"door", at_micros(-SECOND), std::nullopt, 1.0, 2.0}};
    // "engine/stop" has a style but no event marker above, so styles do not depend on a marker
    // being present.
    file.event_marker_styles = {EventMarkerStyle{"door", "warning", "#A0b1C2"},
                                EventMarkerStyle{"engine/start", std::nullopt, std::nullopt},
                                EventMarkerStyle{"engine/stop", "sparkle", "red"}};
    file.channels = rich_channels();
    file.meta.title = "Morning ride";
    file.meta.device = "rx-9 \"pro\"";
    file.meta.notes = "";
    file.meta.identity = "ü-42";
    file.meta.travel_mode = TravelMode(KnownTravelMode::Bicycle);
    file.meta.sdk_version = "0.1.0";
    file.meta.sdk_git_commit = "0123456789abcdef0123456789abcdef01234567";
    file.meta.sdk_commit_time = at_micros(1'714'979'289 * SECOND);
    return file;
}

NavFileRows plain_nav_file(std::size_t points) {
    NavFileRows file;
    for (std::size_t i = 0; i < points; ++i) {
        // The first coordinate grows with the time, which keeps the points distinct: i = 2 gives
        // 3.0 at BASE plus two seconds.
        const auto t = at_micros(BASE + static_cast<std::int64_t>(i) * SECOND);
        file.points.push_back({NavFix{1.0 + static_cast<double>(i), 2.0, t, std::nullopt, std::nullopt,
                                      std::nullopt, std::nullopt},
                               std::nullopt});
    }
    return file;
}

std::vector<std::uint8_t> image_of(const NavFile& file) {
    auto image = serialize_nav_file(file);
    EXPECT_TRUE(image.has_value()) << (image ? "" : image.error().message());
    // After a failure the caller gets an empty image and the test runs on, already marked as
    // failed.
    return image ? std::move(*image) : std::vector<std::uint8_t>{};
}

std::vector<std::uint8_t> image_of(const NavFileRows& rows) {
    return image_of(NavFile::from_rows(rows));
}

ImageEditor::ImageEditor(const std::vector<std::uint8_t>& image) {
    auto file = hdf5::open_memory_file(image, true);
    EXPECT_TRUE(file.has_value()) << (file ? "" : file.error().message());
    if (file) file_ = std::move(*file);
}

// Members are destroyed in reverse order of declaration, so file_ goes before guard_.
ImageEditor::~ImageEditor() = default;

hdf5::Group ImageEditor::group(std::string_view path) const {
    auto root = hdf5::root_group(file_);
    EXPECT_TRUE(root.has_value());
    hdf5::Group current = std::move(*root);
    while (!path.empty()) {
        // Takes one component per turn: "channels/accel" opens "channels", then "accel" inside it.
        // Without a slash, substr(0, npos) takes all that is left, and the path then becomes empty
        // to end the loop.
        const std::size_t slash = path.find('/');
        auto next = hdf5::open_group(current, path.substr(0, slash));
        EXPECT_TRUE(next.has_value()) << (next ? "" : next.error().message());
        current = std::move(*next);
        path = slash == std::string_view::npos ? std::string_view{} : path.substr(slash + 1);
    }
    return current;
}

void ImageEditor::replace_dataset(std::string_view group_path, std::string_view name, hdf5::ElementType type,
                                  const void* data, std::vector<std::uint64_t> dims) {
    const hdf5::Group parent = group(group_path);
    if (auto existing = hdf5::open_optional_dataset(parent, name); existing && *existing) {
        *existing = std::nullopt;
        ASSERT_TRUE(hdf5::delete_link(parent, name).has_value());
    }
    hdf5::DatasetPlan plan;
    plan.name = name;
    plan.type = type;
    plan.data = data;
    // Shuffle regroups the bytes within elements, which changes nothing when an element is a
    // single byte.
    plan.shuffle = type != hdf5::ElementType::Uint8;
    plan.chunk = dims;
    // HDF5 needs chunk dimensions of at least 1, even for an empty dataset. A dimension of 0 gives
    // 1, 5 gives 5 and 20000 gives 8192.
    for (auto& c : plan.chunk) c = std::max<std::uint64_t>(1, std::min<std::uint64_t>(c, 8192));
    // Moved only now, because the chunk shape above is derived from `dims`.
    plan.dims = std::move(dims);
    auto written = hdf5::write_dataset(parent, plan);
    // A failed ASSERT returns from this function only; the calling test continues.
    ASSERT_TRUE(written.has_value()) << written.error().message();
}

void ImageEditor::remove(std::string_view group_path, std::string_view name) {
    auto removed = hdf5::delete_link(group(group_path), name);
    ASSERT_TRUE(removed.has_value()) << removed.error().message();
}

void ImageEditor::remove_attribute(std::string_view group_path, std::string_view name) {
    auto removed = hdf5::delete_attribute(group(group_path), name);
    ASSERT_TRUE(removed.has_value()) << removed.error().message();
}

void ImageEditor::set_text_attribute(std::string_view group_path, std::string_view name,
                                     std::string_view value) {
    const hdf5::Group target = group(group_path);
    if (auto names = hdf5::attribute_names(target); names) {
        // The names are a list of their own, so deleting an attribute does not disturb the loop.
        // The old one has to go first because HDF5 does not create an attribute over an existing
        // name.
        for (const auto& n : *names) {
            if (n == name) {
                ASSERT_TRUE(hdf5::delete_attribute(target, name).has_value());
            }
        }
    }
    auto written = hdf5::write_text_attribute(target, name, value);
    ASSERT_TRUE(written.has_value()) << written.error().message();
}

std::vector<std::uint8_t> ImageEditor::finish() {
    auto image = hdf5::file_image(file_);
    EXPECT_TRUE(image.has_value()) << (image ? "" : image.error().message());
    // The image has to be taken before this line, which replaces the edited file with an empty
    // object.
    file_ = hdf5::MemoryFile();
    return image ? std::move(*image) : std::vector<std::uint8_t>{};
}

}  // namespace navolith::testing
