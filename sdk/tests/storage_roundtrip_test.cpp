// Writing NavFiles: the image read back equals the input, and the tree it holds has the
// exact types, shapes, chunks, filters and attributes of the file layout.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>
#include <tuple>

#include "navolith/builder.hpp"
#include "navolith/provenance.hpp"
#include "navolith/storage.hpp"
#include "storage/hdf5/file.hpp"
#include "support/hdf5_describe.hpp"
#include "support/nav_file_images.hpp"

namespace navolith {
namespace {

using hdf5::DatasetDescription;
using hdf5::TypeDescription;
using testing::at_micros;
using testing::image_of;
using testing::ImageEditor;

using Class = TypeDescription::Class;

// One expected on-disk element type, compared field by field with what `describe_dataset` reports.
struct ExpectedType {
    Class type_class;
    std::size_t size;
    // Compared only for the integer class, so the value given for `F64` and `F32` has no effect on
    // a check.
    bool is_signed;
};
constexpr ExpectedType I64{Class::Integer, 8, true};
constexpr ExpectedType U64{Class::Integer, 8, false};
constexpr ExpectedType U32{Class::Integer, 4, false};
constexpr ExpectedType U8{Class::Integer, 1, false};
constexpr ExpectedType F64{Class::Float, 8, true};
constexpr ExpectedType F32{Class::Float, 4, true};

// The stored text of a scalar text attribute, checking its exact form on the way.
std::string stored_text(const hdf5::AttributeDescription& a) {
    // These are EXPECTs because a gtest ASSERT cannot be used in a function that returns a value.
    // A wrong form is recorded and the text is still returned for the caller's own comparison.
    EXPECT_EQ(a.type.type_class, Class::String);
    EXPECT_FALSE(a.type.variable);
    EXPECT_TRUE(a.type.utf8);
    EXPECT_TRUE(a.type.null_pad);
    EXPECT_TRUE(a.scalar);
    // All stored bytes are kept, padding included, so a pad byte shows up in the comparison.
    // `meta_notes`, for example, is expected as one nul byte and not as an empty string.
    return std::string(a.bytes.begin(), a.bytes.end());
}

// A missing attribute is recorded as a failure and read as an empty string, so the calling test
// goes on to its remaining checks.
std::string text_attribute(const hdf5::Group& object, std::string_view name) {
    auto a = hdf5::describe_attribute(object, name);
    EXPECT_TRUE(a.has_value()) << name;
    return a ? stored_text(*a) : std::string();
}

// The names come back in the order `member_names` gives, and callers compare them with
// alphabetical lists. A failed listing is recorded and yields an empty list.
std::vector<std::string> members(const hdf5::Group& group) {
    auto names = hdf5::member_names(group);
    EXPECT_TRUE(names.has_value());
    return names ? *names : std::vector<std::string>{};
}

// Reads the whole column and returns one row of it. It suits one-dimensional columns of 64-bit
// integers: the buffer has one `T` per entry of the first dimension, and `T` must be 8 bytes wide
// to match the element type chosen below.
template <class T = std::uint64_t>
T read_value(const hdf5::Group& group, std::string_view name, std::size_t row) {
    // The signedness of `T` selects the element type, so an unsigned read returns the raw count
    // pattern and a signed read returns negative counts as such.
    constexpr auto type = std::is_signed_v<T> ? hdf5::ElementType::Int64 : hdf5::ElementType::Uint64;
    auto dataset = hdf5::open_dataset(group, name);
    auto extent = hdf5::dataset_extent(*dataset);
    std::vector<T> values(extent->dims.at(0));
    EXPECT_TRUE(hdf5::read_dataset(*dataset, type, values.data(), values.size()));
    // `at` throws for a row past the end, so a column that is too short fails the test instead of
    // reading outside the buffer.
    return values.at(row);
}

std::uint64_t read_u64(const hdf5::Group& group, std::string_view name, std::size_t row) {
    return read_value(group, name, row);
}

// One row of the layout table. `group` is a path from the root and may be nested, as in
// "channels/accel".
struct DatasetCase {
    std::string group;
    std::string name;
    ExpectedType type;
    std::vector<std::uint64_t> dims;
    std::vector<std::uint64_t> chunk;
    // The complete set of attributes: an extra one in the file fails the check just as a missing
    // one does. The order given here does not matter, since `expect_dataset` sorts the names.
    std::vector<std::pair<std::string, std::string>> attributes;
};

// The ASSERTs leave only this function, so a dataset that cannot be described does not stop the
// caller from checking the cases after it.
void expect_dataset(const ImageEditor& file, const DatasetCase& c) {
    // Adds the dataset path to each failure below, which otherwise would not show which table row
    // it belongs to.
    SCOPED_TRACE(c.group + "/" + c.name);
    auto d = hdf5::describe_dataset(file.group(c.group), c.name);
    ASSERT_TRUE(d.has_value()) << d.error().message();
    EXPECT_EQ(d->type.type_class, c.type.type_class);
    EXPECT_EQ(d->type.size, c.type.size);
    // Signedness has meaning only for integers; for floats the description's flag is not looked
    // at.
    if (c.type.type_class == Class::Integer) {
        EXPECT_EQ(d->type.is_signed, c.type.is_signed);
    }
    EXPECT_TRUE(d->type.little_endian);
    EXPECT_EQ(d->dims, c.dims);
    EXPECT_EQ(d->chunk, c.chunk);
    // Shuffle groups the bytes of the elements by their position within the element, which changes
    // nothing for one-byte elements. Those columns are therefore expected with deflate alone, and
    // wider ones with shuffle ahead of deflate; the vectors compare the order as well.
    const std::vector<int> byte_filters{hdf5::FILTER_DEFLATE};
    const std::vector<int> numeric_filters{hdf5::FILTER_SHUFFLE, hdf5::FILTER_DEFLATE};
    EXPECT_EQ(d->filters, c.type.size == 1 ? byte_filters : numeric_filters);
    // A single entry of 6: a second deflate filter or another level fails here.
    EXPECT_EQ(d->deflate_levels, std::vector<unsigned>{6});
    // The description lists attributes by name, so the expected names are sorted first.
    // `TIME_UNITS, SENTINEL` becomes "absent_sentinel", "units".
    std::vector<std::string> names;
    for (const auto& [name, value] : c.attributes) names.push_back(name);
    std::sort(names.begin(), names.end());
    EXPECT_EQ(d->attributes, names);
    // The description carries only attribute names, so the dataset is opened to read each value
    // and check its stored form.
    auto dataset = hdf5::open_dataset(file.group(c.group), c.name);
    for (const auto& [name, value] : c.attributes) {
        auto a = hdf5::describe_attribute(*dataset, name);
        ASSERT_TRUE(a.has_value());
        EXPECT_EQ(stored_text(*a), value) << name;
    }
}

const std::pair<std::string, std::string> TIME_UNITS{"units", "microseconds since 1970-01-01T00:00:00Z"};
// Marks the unsigned time columns, where the largest 64-bit value stands for a missing timestamp.
// The signed `time` columns are expected without it.
const std::pair<std::string, std::string> SENTINEL{"absent_sentinel", "u64::MAX"};
const std::pair<std::string, std::string> DEGREES{"units", "degrees"};
const std::pair<std::string, std::string> NAN_ABSENT{"nan_means", "absent"};
// One byte of the field is kept for padding, which is why 255 content bytes fit into 256. The
// writer refuses a label of 256 bytes accordingly.
const std::pair<std::string, std::string> TEXT_256{"encoding",
                                                   "UTF-8 null-padded to 256 bytes, max 255 content bytes"};

// Compares on the level of rows, then makes a second image from the file that was read and not
// from the original rows, so that a loss in either direction would show.
TEST(StorageRoundTrip, RichFileReadsBackEqual) {
    const NavFileRows original = testing::rich_nav_file();
    auto read = read_nav_file_bytes(image_of(original));
    ASSERT_TRUE(read.has_value()) << read.error().message();
    EXPECT_EQ(read->rows(), original);
    // Written again, the file reads back equal once more.
    auto again = read_nav_file_bytes(image_of(*read));
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(again->rows(), original);
}

// Goes through `NavFileBuilder` instead of `from_rows`, because it is the finished build whose
// metadata must match `build_info()`.
TEST(StorageRoundTrip, FinishedFileKeepsTheBuildProvenance) {
    NavFileBuilder builder;
    builder.add_fix(make_nav_fix(47.0, 8.0, at_micros(1'700'000'000'000'000), std::nullopt).value());
    builder.add_report(make_satellite_report({make_satellite(Constellation::Gps, 3, true, 10.0, 20.0, 30.0)},
                                             at_micros(1'700'000'000'000'000), std::nullopt)
                           .value());
    builder.add_annotation(make_annotation(at_micros(1'700'000'000'000'000), "here").value());
    // `finish` is called on an rvalue, so the builder is given up here and is not used again.
    auto finished = std::move(builder).finish();
    ASSERT_TRUE(finished.has_value()) << finished.error().message();
    auto read = read_nav_file_bytes(image_of(*finished));
    ASSERT_TRUE(read.has_value());
    const BuildInfo build = build_info();
    EXPECT_EQ(read->meta().sdk_version, std::string(build.version));
    EXPECT_EQ(read->meta().sdk_git_commit, std::string(build.git_commit));
    // An ASSERT, because the optional is dereferenced in the lines that follow.
    ASSERT_TRUE(read->meta().sdk_commit_time.has_value());
    EXPECT_EQ(format_commit_time(*read->meta().sdk_commit_time), build.commit_time);
    // The commit time is stored as text in whole seconds, such as "2024-05-06T07:08:09Z". A
    // fraction of a second could not survive that form, so the time read back has none.
    EXPECT_EQ(read->meta().sdk_commit_time->nanos(), 0u);
    // Comparing the whole files also covers the fix, report and annotation, which the checks above
    // leave out.
    EXPECT_EQ(*read, *finished);
}

// NaN has two outcomes. A latitude is a plain number and stays NaN, while in the heading column
// NaN is the mark for an absent value, so a heading that was set to NaN comes back as `nullopt`.
TEST(StorageRoundTrip, NanLatitudeAndPayloadsSurvive) {
    NavFileRows file = testing::plain_nav_file(2);
    file.points[0].fix.lat = std::nan("7");
    // The negative NaN checks that absence is recognised for a NaN with the sign bit set too.
    file.points[1].fix.heading = -std::nan("");
    auto read = read_nav_file_bytes(image_of(file));
    ASSERT_TRUE(read.has_value());
    const NavFileRows rows = read->rows();
    // NaN compares unequal to itself, so this needs `isnan` and the rows cannot simply be compared
    // with the input.
    EXPECT_TRUE(std::isnan(rows.points[0].fix.lat));
    EXPECT_EQ(rows.points[1].fix.heading, std::nullopt);
}

// In-memory files are told apart by name inside the library: concurrent serialisations
// and reads must never see each other's file.
TEST(StorageRoundTrip, ConcurrentWritesAndReadsStayApart) {
    // The four files have 10, 11, 12 and 13 points, so a thread that got another thread's file
    // would see a different row count.
    std::vector<NavFileRows> files;
    for (std::size_t t = 0; t < 4; ++t) files.push_back(testing::plain_nav_file(10 + t));
    // One counter per thread, sized before the first thread starts. Each thread touches only its
    // own element, so no lock is needed.
    std::vector<int> mismatches(files.size(), 0);
    std::vector<std::thread> threads;
    for (std::size_t t = 0; t < files.size(); ++t) {
        // `t` is captured by value because the loop changes it while earlier threads are running;
        // `files` and `mismatches` are captured by reference and outlive the threads.
        threads.emplace_back([&, t] {
            for (int round = 0; round < 20; ++round) {
                auto image = serialize_nav_file(NavFile::from_rows(files[t]));
                if (!image) {
                    ++mismatches[t];
                    continue;
                }
                auto read = read_nav_file_bytes(*image);
                if (!read || read->rows() != files[t]) ++mismatches[t];
            }
        });
    }
    // The counters may be read only after every thread has been joined.
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(mismatches, std::vector<int>(files.size(), 0));
}

// The exact name list also proves that no further attribute is written at the root.
TEST(StorageLayout, RootAttributesAreFixedUtf8TextsOfTheirLength) {
    ImageEditor file(image_of(testing::rich_nav_file()));
    const hdf5::Group root = file.group("");
    auto names = hdf5::attribute_names(root);
    ASSERT_TRUE(names.has_value());
    EXPECT_EQ(*names, (std::vector<std::string>{"meta_device", "meta_identity", "meta_notes", "meta_title",
                                                "meta_travel_mode", "navolith_version", "sdk_commit_time",
                                                "sdk_git_commit", "sdk_version"}));
    EXPECT_EQ(text_attribute(root, "navolith_version"), "2");
    EXPECT_EQ(text_attribute(root, "sdk_commit_time"), "2024-05-06T07:08:09Z");
    EXPECT_EQ(text_attribute(root, "meta_device"), "rx-9 \"pro\"");
    EXPECT_EQ(text_attribute(root, "meta_identity"), "ü-42");  // byte length, no terminator
    // An HDF5 fixed-length string type is at least one byte long, so the expected form here is a
    // single nul pad byte.
    EXPECT_EQ(text_attribute(root, "meta_notes"), std::string(1, '\0'));
    EXPECT_EQ(text_attribute(root, "meta_travel_mode"), "bicycle");
    // This file has content for each optional group, so all seven appear.
    // `EmptyFileHoldsOnlyEmptyNavPoints` shows the other extreme.
    EXPECT_EQ(members(root),
              (std::vector<std::string>{"channels", "event_marker_styles", "event_markers", "markers",
                                        "nav_points", "sat_reports", "tracked_sats"}));
}

TEST(StorageLayout, EveryDatasetHasItsTypeShapeChunkFiltersAndAttributes) {
    ImageEditor file(image_of(testing::rich_nav_file()));
    // The first dimension is the row count and the chunk does not shrink to it: four points still
    // use a chunk of 8192. For two-dimensional data the chunk's rows are 8192 divided by the row
    // width, rounded down: 8192/256 = 32, 8192/512 = 16, 8192/32 = 256, 8192/8 = 1024 and 8192/3 =
    // 2730.
    const std::vector<DatasetCase> cases = {
        {"nav_points", "time", I64, {4}, {8192}, {TIME_UNITS}},
        {"nav_points", "gps_time_us", U64, {4}, {8192}, {TIME_UNITS, SENTINEL}},
        {"nav_points", "sys_time_us", U64, {4}, {8192}, {TIME_UNITS, SENTINEL}},
        {"nav_points", "lat", F64, {4}, {8192}, {DEGREES}},
        {"nav_points", "lon", F64, {4}, {8192}, {DEGREES}},
        {"nav_points", "heading", F64, {4}, {8192}, {DEGREES, NAN_ABSENT}},
        {"nav_points", "speed_mps", F64, {4}, {8192}, {{"units", "m/s"}, NAN_ABSENT}},
        {"nav_points", "eph_m", F64, {4}, {8192}, {{"units", "metres"}, NAN_ABSENT}},
        {"sat_reports", "nav_point_idx", U64, {3}, {8192}, {}},
        {"sat_reports", "gps_time_us", U64, {3}, {8192}, {TIME_UNITS, SENTINEL}},
        {"sat_reports", "sys_time_us", U64, {3}, {8192}, {TIME_UNITS, SENTINEL}},
        {"tracked_sats", "sat_report_idx", U64, {5}, {8192}, {}},
        {"tracked_sats",
         "constellation",
         U8,
         {5},
         {8192},
         {{"encoding", "0=GPS,1=GLONASS,2=Galileo,3=BeiDou,4=NavIC,5=QZSS"}}},
        {"tracked_sats", "prn", U32, {5}, {8192}, {}},
        {"tracked_sats", "in_fix", U8, {5}, {8192}, {{"encoding", "0=not_in_fix,1=in_fix"}}},
        {"tracked_sats", "elevation", F32, {5}, {8192}, {DEGREES, NAN_ABSENT}},
        {"tracked_sats", "azimuth", F32, {5}, {8192}, {DEGREES, NAN_ABSENT}},
        {"tracked_sats", "snr", F32, {5}, {8192}, {{"units", "dB-Hz"}, NAN_ABSENT}},
        {"markers", "time", I64, {3}, {8192}, {TIME_UNITS}},
        {"markers", "lat", F64, {3}, {8192}, {DEGREES}},
        {"markers", "lon", F64, {3}, {8192}, {DEGREES}},
        {"markers",
         "icon",
         U8,
         {3},
         {8192},
         {{"encoding",
           "0=pin,1=cross,2=circle,3=lightning,4=warning,5=error,6=check,7=satellite,"
           "8=satellite_lost,9=gear,10=refresh,11=download,12=upload,13=wrench"}}},
        {"markers", "label", U8, {3, 256}, {32, 256}, {TEXT_256}},
        {"event_markers", "sys_time_us", U64, {2}, {8192}, {TIME_UNITS, SENTINEL}},
        {"event_markers", "lat", F64, {2}, {8192}, {DEGREES}},
        {"event_markers", "lon", F64, {2}, {8192}, {DEGREES}},
        {"event_markers", "variant_path", U8, {2, 256}, {32, 256}, {TEXT_256}},
        {"event_markers",
         "annotation",
         U8,
         {2, 512},
         {16, 512},
         {{"encoding", "UTF-8 null-padded to 512 bytes, empty = no annotation"}}},
        {"event_marker_styles", "variant_path", U8, {3, 256}, {32, 256}, {}},
        {"event_marker_styles",
         "icon_name",
         U8,
         {3, 32},
         {256, 32},
         {{"encoding", "lowercase MarkerIcon variant name, null-padded"}}},
        {"event_marker_styles",
         "color_hex",
         U8,
         {3, 8},
         {1024, 8},
         {{"encoding", "#RRGGBB null-padded to 8 bytes"}}},
        {"channels/accel", "time", I64, {2}, {8192}, {TIME_UNITS}},
        {"channels/accel", "value", F64, {2, 3}, {2730, 3}, {}},
        {"channels/heading", "value", F64, {1}, {8192}, {}},
        {"channels/zz_bare", "time", I64, {0}, {8192}, {TIME_UNITS}},
        {"channels/zz_bare", "value", F64, {0}, {8192}, {}},
    };
    // All cases share one image, since describing a dataset does not change it.
    for (const DatasetCase& c : cases) expect_dataset(file, c);
}

// Each report row names its point and each satellite row names its report, both as zero-based row
// numbers.
TEST(StorageLayout, IndexColumnsLinkReportsAndSatellites) {
    ImageEditor file(image_of(testing::rich_nav_file()));
    const hdf5::Group reports = file.group("sat_reports");
    const hdf5::Group sats = file.group("tracked_sats");
    // The three reports belong to points 0, 2 and 3. Point 1 has none, so the report row and the
    // point index drift apart from row 1 on.
    EXPECT_EQ(read_u64(reports, "nav_point_idx", 0), 0u);
    EXPECT_EQ(read_u64(reports, "nav_point_idx", 1), 2u);
    EXPECT_EQ(read_u64(reports, "nav_point_idx", 2), 3u);
    // Report 0 has two satellites, report 1 has none and report 2 has three. The index counts rows
    // of `sat_reports`, not points, and a report without satellites simply never appears in it.
    const std::uint64_t expected_idx[] = {0, 0, 2, 2, 2};
    for (std::size_t j = 0; j < 5; ++j) EXPECT_EQ(read_u64(sats, "sat_report_idx", j), expected_idx[j]);
    // This is 2^64 - 1, the sentinel for an absent time: report 1 has no GPS time.
    EXPECT_EQ(read_u64(reports, "gps_time_us", 1), 18446744073709551615u);
    // A host time of 1969-12-31T23:59:59Z is the count -1000000 as an unsigned pattern.
    EXPECT_EQ(read_u64(file.group("nav_points"), "sys_time_us", 3), 18446744073708551616u);
}

TEST(StorageLayout, ChannelGroupAttributes) {
    ImageEditor file(image_of(testing::rich_nav_file()));
    const hdf5::Group accel = file.group("channels/accel");
    // Only attributes that have a value are written, so `period_deg` is not in this list although
    // the heading channel has one.
    EXPECT_EQ(*hdf5::attribute_names(accel), (std::vector<std::string>{"components", "description", "unit"}));
    EXPECT_EQ(text_attribute(accel, "unit"), "m/s2");
    auto components = hdf5::describe_attribute(accel, "components");
    ASSERT_TRUE(components.has_value());
    // Unlike the other text attributes this one is an array with one element per component, so
    // `stored_text`, which expects a scalar, cannot be used.
    EXPECT_FALSE(components->scalar);
    EXPECT_EQ(components->dims, std::vector<std::uint64_t>{3});
    // The element size is the byte length of the longest label, "y-axis"; the shorter ones are
    // padded with nuls to the same six bytes.
    EXPECT_EQ(components->type.size, 6u);
    EXPECT_TRUE(components->type.utf8 && components->type.null_pad);
    // Three elements of six bytes make 18. The length is passed explicitly because the literal has
    // nul bytes, at the first of which the string would otherwise end.
    EXPECT_EQ(std::string(components->bytes.begin(), components->bytes.end()),
              std::string("x\0\0\0\0\0y-axisz\0\0\0\0\0", 18));
    const hdf5::Group heading = file.group("channels/heading");
    auto period = hdf5::describe_attribute(heading, "period_deg");
    ASSERT_TRUE(period.has_value());
    EXPECT_TRUE(period->scalar);
    EXPECT_EQ(period->type.type_class, Class::Float);
    EXPECT_EQ(period->type.size, 8u);
    EXPECT_EQ(text_attribute(heading, "description"), std::string(1, '\0'));
    // A channel group can be entirely without attributes; its `time` and `value` datasets are
    // still written.
    EXPECT_EQ(*hdf5::attribute_names(file.group("channels/zz_bare")), std::vector<std::string>{});
}

// `nav_points` is present even with no points, with all eight columns at zero rows and the usual
// chunk size. Groups without content are left out.
TEST(StorageLayout, EmptyFileHoldsOnlyEmptyNavPoints) {
    ImageEditor file(image_of(NavFileRows{}));
    const hdf5::Group root = file.group("");
    EXPECT_EQ(members(root), std::vector<std::string>{"nav_points"});
    EXPECT_EQ(*hdf5::attribute_names(root), std::vector<std::string>{"navolith_version"});
    EXPECT_EQ(members(file.group("nav_points")).size(), 8u);
    for (const std::string& name : members(file.group("nav_points"))) {
        auto d = hdf5::describe_dataset(file.group("nav_points"), name);
        EXPECT_EQ(d->dims, std::vector<std::uint64_t>{0}) << name;
        EXPECT_EQ(d->chunk, std::vector<std::uint64_t>{8192}) << name;
    }
}

// Whether the report groups exist depends on there being a report, not on there being a satellite.
TEST(StorageLayout, ReportGroupsFollowTheReports) {
    NavFileRows no_reports = testing::plain_nav_file(3);
    EXPECT_EQ(members(ImageEditor(image_of(no_reports)).group("")), std::vector<std::string>{"nav_points"});

    NavFileRows empty_report = testing::plain_nav_file(3);
    // A report with an empty satellite list brings in both groups, and `tracked_sats` then has
    // columns of zero rows.
    empty_report.points[1].satellites = SatelliteReport{{}, at_micros(5), std::nullopt};
    ImageEditor file(image_of(empty_report));
    EXPECT_EQ(members(file.group("")),
              (std::vector<std::string>{"nav_points", "sat_reports", "tracked_sats"}));
    EXPECT_EQ(hdf5::describe_dataset(file.group("tracked_sats"), "prn")->dims, std::vector<std::uint64_t>{0});
    // The report sits on `points[1]`, so its only row holds index 1.
    EXPECT_EQ(read_u64(file.group("sat_reports"), "nav_point_idx", 0), 1u);
}

// Missing style texts still take up a row, filled with nul bytes, so the rows of all columns in
// the group stay aligned.
TEST(StorageLayout, StyleWithoutIconAndColourWritesNulRows) {
    NavFileRows nav;
    nav.event_marker_styles = {EventMarkerStyle{"a", std::nullopt, std::nullopt}};
    ImageEditor file(image_of(nav));
    auto dataset = hdf5::open_dataset(file.group("event_marker_styles"), "icon_name");
    // Filled with 0xff beforehand, so the zeros expected below can only have come from the read.
    // One row of 32 bytes gives the 32 elements.
    std::vector<std::uint8_t> icon(32, 0xff);
    ASSERT_TRUE(hdf5::read_dataset(*dataset, hdf5::ElementType::Uint8, icon.data(), icon.size()));
    EXPECT_EQ(icon, std::vector<std::uint8_t>(32, 0));
    EXPECT_EQ(hdf5::describe_dataset(file.group("event_marker_styles"), "color_hex")->dims,
              (std::vector<std::uint64_t>{1, 8}));
}

TEST(StorageLayout, VectorChannelChunkRows) {
    struct Case {
        std::size_t components, samples;
        std::vector<std::uint64_t> dims, chunk;
    };
    // The chunk's rows are 8192 divided by the component count, but at least one: 8192/2 = 4096,
    // 8192/3 = 2730, and 8192/10000 would be 0 and becomes 1.
    for (const Case& c : {Case{2, 3, {3, 2}, {4096, 2}}, Case{3, 1, {1, 3}, {2730, 3}},
                          Case{10000, 1, {1, 10000}, {1, 10000}}}) {
        NavFileRows nav;
        // One label per component, "c0", "c1" and so on, so that the labels agree with the width
        // of the value rows.
        std::vector<std::string> labels;
        for (std::size_t i = 0; i < c.components; ++i)
            labels.push_back(std::string(1, 'c').append(std::to_string(i)));
        nav.channels = {Channel{"v", std::vector<Timestamp>(c.samples, at_micros(1)),
                                std::vector<double>(c.samples * c.components, 1.5), std::nullopt,
                                std::nullopt, std::nullopt, labels}};
        ImageEditor file(image_of(nav));
        auto d = hdf5::describe_dataset(file.group("channels/v"), "value");
        ASSERT_TRUE(d.has_value());
        EXPECT_EQ(d->dims, c.dims);
        EXPECT_EQ(d->chunk, c.chunk);
    }
}

// Bytes of a whole dataset read through our chunk path and through the library's pipeline.
std::pair<std::vector<std::uint8_t>, std::vector<std::uint8_t>> both_reads(const hdf5::Group& group,
                                                                           std::string_view name,
                                                                           hdf5::ElementType type) {
    // The dataset is opened once and both reads use the same handle, so any difference comes from
    // the read path.
    auto dataset = hdf5::open_dataset(group, name);
    auto extent = hdf5::dataset_extent(*dataset);
    // The element count is the product of all dimensions: three labels of 256 bytes give 768
    // elements. `element_size` then turns it into bytes.
    std::uint64_t count = 1;
    for (auto d : extent->dims) count *= d;
    const std::size_t bytes = count * hdf5::element_size(type);
    // The two buffers start with different bytes. An element that neither path writes would stay
    // 0xAA in one and 0x55 in the other and so be noticed.
    std::vector<std::uint8_t> ours(bytes, 0xAA), library(bytes, 0x55);
    EXPECT_TRUE(hdf5::read_dataset(*dataset, type, ours.data(), count));
    EXPECT_TRUE(hdf5::read_dataset_through_library(*dataset, type, library.data(), count));
    return {ours, library};
}

TEST(StorageChunks, OwnChunksAndTheLibraryPipelineAgree) {
    NavFileRows nav = testing::plain_nav_file(20'000);  // three chunks, the last one partly filled
    // Every seventh point gets a speed of a quarter of its index, so the values vary along the
    // column.
    for (std::size_t i = 0; i < nav.points.size(); i += 7)
        nav.points[i].fix.speed_mps = 0.25 * static_cast<double>(i);
    // The markers add one-byte columns, which have no shuffle filter, and a two-dimensional one,
    // `label`.
    nav.markers = testing::rich_nav_file().markers;
    ImageEditor file(image_of(nav));
    using hdf5::ElementType;
    const std::tuple<std::string, std::string, ElementType> columns[] = {
        {"nav_points", "time", ElementType::Int64},  {"nav_points", "gps_time_us", ElementType::Uint64},
        {"nav_points", "lat", ElementType::Float64}, {"nav_points", "speed_mps", ElementType::Float64},
        {"markers", "icon", ElementType::Uint8},     {"markers", "label", ElementType::Uint8},
    };
    for (const auto& [group, name, type] : columns) {
        const auto [ours, library] = both_reads(file.group(group), name, type);
        EXPECT_EQ(ours, library) << group << "/" << name;
    }

    // A column compressed by the library's own pipeline reads the same through ours.
    std::vector<double> lat(20'000);
    // The values run down to -9999.5, far outside any real latitude, and are expected back
    // unchanged: reading does not limit coordinates to a range.
    for (std::size_t i = 0; i < lat.size(); ++i) lat[i] = -0.5 * static_cast<double>(i);
    // A link name is unique within an HDF5 group, so the old column has to be unlinked before
    // another can be written as "lat".
    ASSERT_TRUE(hdf5::delete_link(file.group("nav_points"), "lat"));
    hdf5::DatasetPlan plan;
    plan.name = "lat";
    plan.type = ElementType::Float64;
    plan.data = lat.data();
    plan.dims = {lat.size()};
    // Same chunk length and filters as the column it replaces, so only the code that compresses
    // the data differs.
    plan.chunk = {8192};
    plan.shuffle = true;
    ASSERT_TRUE(hdf5::write_dataset_through_library(file.group("nav_points"), plan));
    auto read = read_nav_file_bytes(file.finish());
    ASSERT_TRUE(read.has_value()) << read.error().message();
    const NavFileRows rows = read->rows();
    // An ASSERT stops at the first wrong row instead of reporting up to 20,000 of them.
    for (std::size_t i = 0; i < lat.size(); ++i) ASSERT_EQ(rows.points[i].fix.lat, lat[i]) << i;
    // Point 14 is a multiple of seven, so its speed is 0.25 * 14 = 3.5. The replaced latitude
    // column has left the other columns intact.
    EXPECT_EQ(rows.points[14].fix.speed_mps, 3.5);
}

TEST(StorageWriter, ReservedCountInSentinelColumnsIsRefused) {
    // The count -1 has the same 64 bits as 2^64 - 1, the sentinel for an absent time. If it were
    // written, a real timestamp would read back as missing, so the writer has to refuse it.
    const Timestamp reserved = at_micros(-1);
    struct Case {
        std::function<void(NavFileRows&)> change;
        std::string message;
    };
    // The record number is the row in the named table, not the point's index: the report on
    // `points[3]` is the third one, hence record 2 of `sat_reports`.
    const std::vector<Case> cases = {
        {[&](NavFileRows& f) { f.points[2].fix.gps_time = reserved; },
         "nav_points/gps_time_us: record 2 has the microsecond count reserved for an absent timestamp"},
        {[&](NavFileRows& f) {
             // Two columns are wrong at once. The error names `gps_time_us` record 3 although
             // `sys_time_us` has an earlier record, so the GPS column is checked in full first.
             f.points[1].fix.sys_time = reserved;
             f.points[3].fix.gps_time = reserved;
         },
         "nav_points/gps_time_us: record 3 has the microsecond count reserved for an absent timestamp"},
        {[&](NavFileRows& f) { f.points[0].fix.sys_time = reserved; },
         "nav_points/sys_time_us: record 0 has the microsecond count reserved for an absent timestamp"},
        {[&](NavFileRows& f) { f.points[3].satellites->sys_time = reserved; },
         "sat_reports/sys_time_us: record 2 has the microsecond count reserved for an absent timestamp"},
        {[&](NavFileRows& f) { f.points[2].satellites->gps_time = reserved; },
         "sat_reports/gps_time_us: record 1 has the microsecond count reserved for an absent timestamp"},
        {[&](NavFileRows& f) { f.event_markers[1].sys_time = reserved; },
         "event_markers/sys_time_us: record 1 has the microsecond count reserved for an absent timestamp"},
    };
    for (const Case& c : cases) {
        // Each case starts from a fresh copy, so changes do not add up.
        NavFileRows file = testing::rich_nav_file();
        c.change(file);
        auto image = serialize_nav_file(NavFile::from_rows(file));
        ASSERT_FALSE(image.has_value()) << c.message;
        // The error's type is checked as well as its text, since callers can branch on `detail`.
        EXPECT_TRUE(std::holds_alternative<file_error::ReservedTimestamp>(image.error().detail));
        EXPECT_EQ(image.error().message(), c.message);
    }
}

TEST(StorageWriter, TextsThatDoNotFitTheirFieldAreRefused) {
    struct Case {
        std::function<void(NavFileRows&)> change;
        std::string message;
    };
    // Each limit is the field width less one pad byte: 255 of 256, 511 of 512, 31 of 32 and 7 of
    // 8, the last being just enough for "#RRGGBB". The second label breaks two rules, with 304
    // bytes and a nul at offset 3, and the nul is what gets reported.
    const std::vector<Case> cases = {
        {[](NavFileRows& f) { f.markers[0].label = std::string(256, 'a'); },
         "markers/label: \"" + std::string(256, 'a') + "\" is 256 bytes, past the 255 bytes the field holds"},
        {[](NavFileRows& f) { f.markers[0].label = std::string("abc\0", 4) + std::string(300, 'x'); },
         "markers/label: \"abc\\0" + std::string(300, 'x') + "\" has a nul byte at offset 3"},
        {[](NavFileRows& f) { f.event_markers[0].annotation = std::string(512, 'n'); },
         "event_markers/annotation: \"" + std::string(512, 'n') +
             "\" is 512 bytes, past the 511 bytes the field holds"},
        {[](NavFileRows& f) { f.event_marker_styles[1].icon_name = std::string(32, 'i'); },
         "event_marker_styles/icon_name: \"" + std::string(32, 'i') +
             "\" is 32 bytes, past the 31 bytes the field holds"},
        {[](NavFileRows& f) { f.event_marker_styles[2].color = "#1234567"; },
         "event_marker_styles/color_hex: \"#1234567\" is 8 bytes, past the 7 bytes the field holds"},
    };
    for (const Case& c : cases) {
        NavFileRows file = testing::rich_nav_file();
        c.change(file);
        auto image = serialize_nav_file(NavFile::from_rows(file));
        ASSERT_FALSE(image.has_value());
        EXPECT_TRUE(std::holds_alternative<file_error::FieldWrite>(image.error().detail));
        EXPECT_EQ(image.error().message(), c.message);
    }
}

// The `time` column of markers is signed and has no sentinel, so -1 is an ordinary moment there,
// one microsecond before 1970. The same count is refused in the unsigned columns.
TEST(StorageWriter, MarkerTimeOfCountMinusOneIsWrittenUnchanged) {
    ImageEditor file(image_of(testing::rich_nav_file()));
    EXPECT_EQ(read_value<std::int64_t>(file.group("markers"), "time", 1), -1);
}

// `from_rows` accepts the mismatched channel and the check comes with serialisation. Without
// labels each sample needs one value, so two samples with one value give "expected 2 rows but
// found 1".
TEST(StorageWriter, ChannelValueCountMustFitItsSamples) {
    NavFileRows nav;
    nav.channels = {Channel{
        "c", {at_micros(1), at_micros(2)}, {1.0}, std::nullopt, std::nullopt, std::nullopt, std::nullopt}};
    auto image = serialize_nav_file(NavFile::from_rows(nav));
    ASSERT_FALSE(image.has_value());
    EXPECT_EQ(image.error().message(),
              "dataset \"value\" in group \"channels\": expected 2 rows but found 1");
}

TEST(StorageFiles, NvlPathRule) {
    // ".nvl" is added only when the last path component has no dot after its first character.
    // "out." therefore counts as having an extension, ".hidden" does not, and a dot in a directory
    // name is ignored. A trailing slash is dropped when the extension is added, yet "a/b.c//" is
    // returned as it was. Paths without a file name stay unchanged.
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"track", "track.nvl"},
        {"dir/run", "dir/run.nvl"},
        {"out/", "out.nvl"},
        {".hidden", ".hidden.nvl"},
        {"out.dat", "out.dat"},
        {"out.", "out."},
        {"archive.d/out", "archive.d/out.nvl"},
        {"dir/..", "dir/.."},
        {"a/b.c//", "a/b.c//"},
        {"/", "/"},
        {"", ""},
        {".", "."},
    };
    for (auto [path, expected] : cases) EXPECT_EQ(nvl_path_for(path), expected) << path;
}

// Gives each test a directory of its own and removes it with everything in it afterwards.
class StorageFileTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The process id and the test name keep test runs that share the temporary directory
        // apart.
        dir_ = std::filesystem::temp_directory_path() /
               ("navolith-storage-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(dir_);
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }
    std::string path(std::string_view name) const { return (dir_ / name).string(); }
    // A file that cannot be opened reads as an empty string, so tests that depend on existence
    // check it separately.
    static std::string contents(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    std::filesystem::path dir_;
};

TEST_F(StorageFileTest, WritesTheImageUnderTheNvlNameAndReadsItBack) {
    const NavFileRows nav = testing::rich_nav_file();
    ASSERT_TRUE(write_nav_file(NavFile::from_rows(nav), path("out")).has_value());
    // The trailing dot counts as an extension, so this name is used as given and makes a second
    // file next to "out.nvl".
    ASSERT_TRUE(write_nav_file(NavFile::from_rows(nav), path("out.")).has_value());
    EXPECT_TRUE(std::filesystem::exists(path("out.nvl")));
    EXPECT_TRUE(std::filesystem::exists(path("out.")));
    const auto image = image_of(nav);
    // The image here is serialised separately from the one written, so this also requires the same
    // rows to give the same bytes each time.
    EXPECT_EQ(contents(path("out.nvl")), std::string(image.begin(), image.end()));
    auto read = read_nav_file(path("out.nvl"));
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(read->rows(), nav);
}

TEST_F(StorageFileTest, OverwritesCompletelyAndLeavesFilesAloneOnFailedSerialisation) {
    {
        // One mebibyte, far more than an empty file needs, so old content left behind would make
        // the result too long. The temporary stream is closed at the end of the statement, which
        // puts the data on disk before the next write.
        std::ofstream(path("x.nvl"), std::ios::binary) << std::string(1 << 20, 'z');
    }
    ASSERT_TRUE(write_nav_file(NavFile::from_rows(NavFileRows{}), path("x.nvl")).has_value());
    EXPECT_EQ(contents(path("x.nvl")), [] {
        const auto image = image_of(NavFileRows{});
        return std::string(image.begin(), image.end());
    }());
    NavFileRows bad = testing::rich_nav_file();
    // The reserved count makes serialisation fail, which is the failure this test needs.
    bad.points[0].fix.gps_time = at_micros(-1);
    const std::string before = contents(path("x.nvl"));
    EXPECT_FALSE(write_nav_file(NavFile::from_rows(bad), path("x.nvl")).has_value());
    EXPECT_EQ(contents(path("x.nvl")), before);
    // The same failure with a name that does not exist yet: no file may be created, so the image
    // has to be complete before the target is opened.
    EXPECT_FALSE(write_nav_file(NavFile::from_rows(bad), path("never")).has_value());
    EXPECT_FALSE(std::filesystem::exists(path("never.nvl")));
}

TEST_F(StorageFileTest, InputOutputFailuresAreIoErrors) {
    // The nul is appended as a string of its own, since a literal would end at it. System calls
    // take a path only up to the first nul and would act on "a" instead, so the whole name has to
    // be refused.
    const std::string nul_path = path("a") + std::string(1, '\0') + "b";
    const auto write_nul = write_nav_file(NavFile::from_rows(NavFileRows{}), nul_path);
    ASSERT_FALSE(write_nul.has_value());
    EXPECT_TRUE(write_nul.error().is_io());
    EXPECT_EQ(write_nul.error().message(), "I/O error: file name contained an unexpected NUL byte");
    EXPECT_EQ(read_nav_file(nul_path).error().message(),
              "I/O error: file name contained an unexpected NUL byte");

    // Parent directories are not created on writing; the system's own error is passed on with its
    // number.
    const auto missing_dir = write_nav_file(NavFile::from_rows(NavFileRows{}), path("no/such/dir/x"));
    ASSERT_FALSE(missing_dir.has_value());
    EXPECT_EQ(missing_dir.error().message(), "I/O error: No such file or directory (os error 2)");
    EXPECT_EQ(read_nav_file(path("missing.nvl")).error().message(),
              "I/O error: No such file or directory (os error 2)");
    // A directory keeps the system's message and does not get the "not a regular file" that
    // devices and pipes are given.
    const auto directory = read_nav_file(dir_.string());
    ASSERT_FALSE(directory.has_value());
    EXPECT_EQ(directory.error().message(), "I/O error: Is a directory (os error 21)");
}

TEST_F(StorageFileTest, ALinkOnlyTheSystemResolvesIsWrittenThrough) {
    // /proc/self/fd/N of a pipe reads "pipe:[...]", which names no file: the pipe is written.
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    // The link already ends in ".nvl", so the path rule leaves it alone and the write goes to the
    // link itself.
    std::filesystem::create_symlink("/proc/self/fd/" + std::to_string(ends[1]), path("out.nvl"));
    const NavFile file = NavFile::from_rows(NavFileRows{});
    const auto written = write_nav_file(file, path("out.nvl"));  // small enough for the pipe's buffer
    ::close(ends[1]);
    ASSERT_TRUE(written.has_value()) << written.error().message();
    std::vector<std::uint8_t> received(1 << 16);
    std::size_t filled = 0;
    // The write end was closed above, so `read` returns 0 once the pipe is drained and the loop
    // ends. With that end still open it would block. It would also stop at a full buffer, where
    // the remaining size is 0.
    for (ssize_t got; (got = ::read(ends[0], received.data() + filled, received.size() - filled)) > 0;)
        filled += static_cast<std::size_t>(got);
    ::close(ends[0]);
    received.resize(filled);
    EXPECT_EQ(received, *serialize_nav_file(file));
    // The link must still be a link: writing went through it and did not put a regular file in its
    // place.
    EXPECT_TRUE(std::filesystem::is_symlink(path("out.nvl")));
}

TEST_F(StorageFileTest, OnlyARegularFileIsRead) {
    // A device or pipe may never end: it is refused before a byte is read.
    ASSERT_EQ(::mkfifo(path("pipe.nvl").c_str(), 0600), 0);
    // On Linux, opening a FIFO for both reading and writing does not wait for a partner.
    const int writer = ::open(path("pipe.nvl").c_str(), O_RDWR);  // so the reader's open returns
    ASSERT_GE(writer, 0);
    // "/dev/zero" would deliver bytes without end, and the FIFO has a writer that sends nothing,
    // so a read from it would wait forever. If the check were missing, this test would hang or run
    // out of memory.
    for (const std::string& not_regular : {std::string("/dev/zero"), path("pipe.nvl")}) {
        const auto read = read_nav_file(not_regular);
        ASSERT_FALSE(read.has_value()) << not_regular;
        EXPECT_TRUE(read.error().is_io());
        EXPECT_EQ(read.error().message(), "I/O error: not a regular file");
    }
    ::close(writer);
}

}  // namespace
}  // namespace navolith
