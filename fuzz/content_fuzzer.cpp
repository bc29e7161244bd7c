// Feeds the reader well-formed HDF5 images whose content is chosen by the fuzzer: which
// groups, datasets and attributes exist, their row counts, widths and values (indices,
// sentinels, NaNs, text rows of any bytes). The HDF5 structure itself stays intact, so the
// runs reach the reader's own checks rather than the library's file parser.
#include <fuzzer/FuzzedDataProvider.h>
#include <hdf5.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "navolith/storage.hpp"
#include "storage/hdf5/file.hpp"
#include "storage/layout.hpp"
#include "support/hdf5_describe.hpp"

namespace {

namespace L = navolith::layout;
namespace h5 = navolith::hdf5;
using Layout = L::DatasetLayout;

// Both members are views that own nothing, so the names and dataset tables they refer to must
// outlive the plan.
struct GroupPlan {
    std::string_view name;
    std::span<const Layout> datasets;
};

// sat_reports/time only exists in the older layout.
constexpr Layout SAT_REPORT_TIME{L::TIME, h5::ElementType::Int64, 0, L::TIME_ATTRS};
// A named array with static lifetime, since GROUPS keeps only a span over it.
constexpr std::array<Layout, 1> OLD_SAT_REPORT_DATASETS{SAT_REPORT_TIME};

// SAT_REPORTS appears twice, once for each layout; write_content creates at most one of the two in
// an image.
const std::array<GroupPlan, 7> GROUPS{{
    {L::NAV_POINTS, L::NAV_POINTS_DATASETS},
    {L::SAT_REPORTS, L::SAT_REPORTS_DATASETS},
    {L::SAT_REPORTS, OLD_SAT_REPORT_DATASETS},
    {L::TRACKED_SATS, L::TRACKED_SATS_DATASETS},
    {L::MARKERS, L::MARKERS_DATASETS},
    {L::EVENT_MARKERS, L::EVENT_MARKERS_DATASETS},
    {L::EVENT_MARKER_STYLES, L::EVENT_MARKER_STYLES_DATASETS},
}};

// One element of `size` bytes, biased towards values the reader treats specially.
void append_element(FuzzedDataProvider& in, h5::ElementType type, std::uint64_t rows,
                    std::vector<std::uint8_t>& out) {
    // The draw below runs from 0 to 4, so the default branch takes two of its five values. The
    // buffer starts zeroed and holds up to eight bytes, of which the first `size` are appended.
    const std::size_t size = h5::element_size(type);
    std::uint8_t bytes[8] = {};
    switch (in.ConsumeIntegralInRange<int>(0, 4)) {
        case 0: {  // a small count or index, around the row count
            // With 5 rows this draws 0 to 7, so indices just past the last valid one, 4, turn up
            // often. Only the first `size` bytes are copied, which on a little-endian machine
            // keeps the small value intact in a narrow type.
            const std::uint64_t v = in.ConsumeIntegralInRange<std::uint64_t>(0, rows + 2);
            std::memcpy(bytes, &v, size);
            break;
        }
        case 1:  // all ones: the absent time, or -1
            // In the floating-point types this same pattern is a NaN.
            std::memset(bytes, 0xff, size);
            break;
        case 2: {  // a float, NaNs and infinities included
            if (type == h5::ElementType::Float32) {
                const float f = in.ConsumeFloatingPoint<float>();
                std::memcpy(bytes, &f, 4);
            } else if (type == h5::ElementType::Float64) {
                const double d = in.ConsumeBool() ? std::numeric_limits<double>::quiet_NaN()
                                                  : in.ConsumeFloatingPoint<double>();
                std::memcpy(bytes, &d, 8);
            } else {
                // The bounds stay inside the int64 range of about 9.22e18; a narrower type
                // receives only some of the value's bytes.
                const std::int64_t t = in.ConsumeIntegralInRange<std::int64_t>(-9'000'000'000'000'000'000,
                                                                               9'000'000'000'000'000'000);
                std::memcpy(bytes, &t, size);
            }
            break;
        }
        default: {  // any bytes
            // ConsumeBytes returns fewer bytes than asked for once the input runs low, hence the
            // copy by raw.size(); the remaining bytes stay zero.
            const auto raw = in.ConsumeBytes<std::uint8_t>(size);
            std::memcpy(bytes, raw.data(), raw.size());
        }
    }
    out.insert(out.end(), bytes, bytes + size);
}

// One text row of `width` bytes: mostly a text with its nul padding, sometimes any bytes.
void append_row(FuzzedDataProvider& in, std::size_t width, std::vector<std::uint8_t>& out) {
    std::vector<std::uint8_t> row(width, 0);
    if (in.ConsumeProbability<float>() < 0.7f) {
        // The text may be as long as the row itself, in which case no nul padding is left at its
        // end.
        const std::string text = in.ConsumeRandomLengthString(width);
        std::memcpy(row.data(), text.data(), std::min(text.size(), width));
    } else {
        const auto raw = in.ConsumeBytes<std::uint8_t>(width);
        std::memcpy(row.data(), raw.data(), raw.size());
    }
    out.insert(out.end(), row.begin(), row.end());
}

// Writes one dataset with generated values, sometimes with a shape that departs from its layout.
// Returns false if the writer refuses it, which makes the callers give up the whole image.
bool write_dataset(FuzzedDataProvider& in, const h5::Group& group, const Layout& dataset,
                   std::uint64_t rows) {
    // Breaks the agreement in length between datasets of one group: where the others have 4 rows,
    // this one may get 0 to 6.
    if (in.ConsumeProbability<float>() < 0.15f) rows = in.ConsumeIntegralInRange<std::uint64_t>(0, rows + 2);
    std::size_t width = dataset.width;
    // Width 0 marks a dataset of single elements and is left alone; only text rows can get another
    // width.
    if (width != 0 && in.ConsumeProbability<float>() < 0.1f)
        width = in.ConsumeIntegralInRange<std::size_t>(1, 600);
    std::vector<std::uint8_t> data;
    for (std::uint64_t r = 0; r < rows; ++r) {
        if (width == 0) {
            append_element(in, dataset.type, rows, data);
        } else {
            append_row(in, width, data);
        }
    }
    // The plan points into data, so it is filled in after the last append, which could have moved
    // the buffer, and data has to live until the write returns.
    h5::DatasetPlan plan{.name = dataset.name,
                         .type = dataset.type,
                         .data = data.data(),
                         .attributes = dataset.attributes,
                         .shuffle = L::shuffled(dataset.type)};
    // Elements form one dimension and text rows two: 3 rows of width 16 give dims {3, 16} in
    // chunks of {4, 16}. The chunk size is fixed, so a chunk can be larger than the dataset.
    plan.dims = width == 0 ? std::vector<std::uint64_t>{rows} : std::vector<std::uint64_t>{rows, width};
    plan.chunk = width == 0 ? std::vector<std::uint64_t>{64} : std::vector<std::uint64_t>{4, width};
    // The same plan can go through either of two writers, so the reader meets datasets produced by
    // both.
    if (in.ConsumeBool()) return h5::write_dataset_through_library(group, plan).has_value();
    return h5::write_dataset(group, plan).has_value();
}

// Adds up to three channels, each with its own random choice of attributes and datasets. A channel
// whose group cannot be created is skipped, while a failed write abandons the image.
bool write_channels(FuzzedDataProvider& in, const h5::Group& root) {
    auto channels = h5::create_group(root, L::CHANNELS);
    if (!channels) return false;
    const int count = in.ConsumeIntegralInRange<int>(0, 3);
    for (int i = 0; i < count; ++i) {
        std::string name = in.ConsumeRandomLengthString(12);
        // HDF5 reads a slash as a path separator and a lone dot as the current group, so such
        // names cannot stand for a new child group; they become c0, c1 or c2.
        if (name.empty() || name == "." || name.find('/') != std::string::npos)
            name = "c" + std::to_string(i);
        auto group = h5::create_group(*channels, name);
        if (!group) continue;  // a repeated name
        std::vector<std::string> components;
        // -1 leaves the attribute out, while 0 writes it with an empty list, so the reader sees
        // both cases.
        const int k = in.ConsumeIntegralInRange<int>(-1, 3);
        for (int c = 0; c < k; ++c) components.push_back(in.ConsumeRandomLengthString(6));
        if (k >= 0 && !h5::write_text_array_attribute(*group, L::COMPONENTS, components)) return false;
        if (in.ConsumeBool() && !h5::write_text_attribute(*group, L::UNIT, in.ConsumeRandomLengthString(10)))
            return false;
        if (in.ConsumeBool() &&
            !h5::write_float64_attribute(*group, L::PERIOD_DEG, in.ConsumeFloatingPoint<double>())) {
            return false;
        }
        if (in.ConsumeBool() &&
            !h5::write_text_attribute(*group, L::DESCRIPTION, in.ConsumeRandomLengthString(20))) {
            return false;
        }
        const std::uint64_t rows = in.ConsumeIntegralInRange<std::uint64_t>(0, 4);
        if (in.ConsumeProbability<float>() < 0.95f && !write_dataset(in, *group, L::CHANNEL_TIME, rows))
            return false;
        // One value per row and component: 4 rows with k = 3 make 12 values, and k of -1 or 0
        // counts as one component. write_dataset may still change the count, which gives a length
        // that does not fit.
        const std::uint64_t values = rows * static_cast<std::uint64_t>(std::max(k, 1));
        if (in.ConsumeProbability<float>() < 0.95f && !write_dataset(in, *group, L::CHANNEL_VALUE, values))
            return false;
    }
    return true;
}

bool write_content(FuzzedDataProvider& in, const h5::Group& root) {
    // The index drawn below runs from 0 to 5 and has to follow the size of this array.
    static constexpr std::array<std::string_view, 6> VERSIONS{"2", "1", "+1", "3", "", "02"};
    if (in.ConsumeProbability<float>() < 0.95f) {
        const std::string version = in.ConsumeProbability<float>() < 0.9f
                                        ? std::string(VERSIONS[in.ConsumeIntegralInRange<std::size_t>(0, 5)])
                                        : in.ConsumeRandomLengthString(12);
        if (!h5::write_text_attribute(root, L::NAVOLITH_VERSION, version)) return false;
    }
    for (std::string_view name :
         {L::SDK_VERSION, L::SDK_GIT_COMMIT, L::SDK_COMMIT_TIME, L::META_TITLE, L::META_TRAVEL_MODE}) {
        if (in.ConsumeBool() && !h5::write_text_attribute(root, name, in.ConsumeRandomLengthString(40)))
            return false;
    }
    // Set once a SAT_REPORTS group is chosen, so the second variant is passed over. Creating the
    // same group again would fail and discard the image. With even draws, the first variant
    // appears in half the images and the second in a quarter.
    std::optional<std::string_view> sat_reports_written;
    for (const GroupPlan& plan : GROUPS) {
        const bool wanted =
            plan.name == L::NAV_POINTS ? in.ConsumeProbability<float>() < 0.97f : in.ConsumeBool();
        if (!wanted || (plan.name == L::SAT_REPORTS && sat_reports_written)) continue;
        if (plan.name == L::SAT_REPORTS) sat_reports_written = plan.name;
        auto group = h5::create_group(root, plan.name);
        if (!group) return false;
        // All datasets of the group start from this one row count, so most groups are consistent
        // enough to get past length checks.
        const std::uint64_t rows = in.ConsumeIntegralInRange<std::uint64_t>(0, 5);
        for (const Layout& dataset : plan.datasets) {
            // On exhausted input the provider yields its lowest value, here 0, so the remaining
            // datasets are left out and generation ends quickly.
            if (in.ConsumeProbability<float>() < 0.08f) continue;  // a missing dataset
            if (!write_dataset(in, *group, dataset, rows)) return false;
        }
    }
    // Half the time no channels group is written at all, and that counts as success.
    return !in.ConsumeBool() || write_channels(in, root);
}

// Builds the file in memory and returns its bytes, or nothing if any step failed. The guard is
// declared first so that it is destroyed after the file and every handle made from it.
std::optional<std::vector<std::uint8_t>> build_image(FuzzedDataProvider& in) {
    const h5::LibraryGuard guard;
    auto file = h5::create_memory_file();
    if (!file) return std::nullopt;
    {
        // The inner block ends the root group's lifetime before the image is taken.
        auto root = h5::root_group(*file);
        if (!root || !write_content(in, *root)) return std::nullopt;
    }
    auto image = h5::file_image(*file);
    if (!image) return std::nullopt;
    return std::move(*image);
}

}  // namespace

// The entry point libFuzzer calls with each input.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

// An input whose image cannot be built is dropped without being a finding. Otherwise the reader
// may accept or reject the image, but it must not crash or leave HDF5 objects open.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider in(data, size);
    const auto image = build_image(in);
    if (!image) return 0;
    const auto result = navolith::read_nav_file_bytes(*image);
    // Builds the error text as well, so the code that formats messages is run on odd content.
    if (!result) (void)result.error().message();
    // Counts over every open file, and the builder's handles are already gone here, so the
    // expected count is zero. A negative result, meaning the query itself failed, aborts too.
    const ssize_t open_objects = H5Fget_obj_count(H5F_OBJ_ALL, H5F_OBJ_ALL);
    if (open_objects != 0) {
        std::fprintf(stderr, "%zd HDF5 objects stayed open\n", open_objects);
        std::abort();
    }
    return 0;
}
