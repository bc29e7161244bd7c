// serialize_nav_file: each group's content is checked first, then every dataset is
// streamed chunk by chunk out of the content's columns (or rows made for one chunk at a
// time) into the HDF5 layer, which builds the whole file in memory.

#include <algorithm>
#include <cstring>
#include <optional>

#include "navolith/provenance.hpp"
#include "navolith/storage.hpp"
#include "navolith/text_field.hpp"
#include "result.hpp"
#include "storage/hdf5/file.hpp"
#include "storage/layout.hpp"
#include "wide_integer.hpp"

namespace navolith {
namespace {

namespace L = layout;
using Status = std::expected<void, FileError>;

// ---- Checks before anything is written ------------------------------------------------

FileError reserved(std::string_view group, std::string_view dataset, std::uint64_t record) {
    // `record` is the row within `dataset`, so the caller can find the offending entry.
    return FileError{file_error::ReservedTimestamp{std::string(group), std::string(dataset), record}};
}

// The first present time of `column` whose count is -1, which its sentinel would hide.
std::optional<std::uint64_t> first_reserved(const TimeColumn& column) {
    // An absent row holds the sentinel legitimately, so the value alone proves nothing; only a row
    // that is both present and equal to the sentinel is refused. An empty column gives nullopt.
    for (std::uint64_t i = 0; i < column.size(); ++i) {
        if (column.values[i] == L::ABSENT_SENTINEL && column.presence.has(i)) return i;
    }
    return std::nullopt;
}

// The nav points' receiver times, then their host times, then the reports in order.
[[nodiscard]] Status check_point_times(const NavFile& nav) {
    // Must run before write_nav_points and write_sat_reports, which put out the stored values
    // without their presence bits: a present time equal to the sentinel would then look the same
    // as an absent one.
    const PointColumns& p = nav.points();
    if (auto i = first_reserved(p.gps_time_us))
        return std::unexpected(reserved(L::NAV_POINTS, L::GPS_TIME_US, *i));
    if (auto i = first_reserved(p.sys_time_us))
        return std::unexpected(reserved(L::NAV_POINTS, L::SYS_TIME_US, *i));
    const ReportColumns& r = nav.reports();
    // Reports are judged row by row, unlike the points above, where the whole receiver column
    // comes first. The lower row wins and a tie goes to the receiver time: gps at 7 and sys at 4
    // reports sys row 4, while both at 4 reports gps row 4.
    const auto gps = first_reserved(r.gps_time_us);
    const auto sys = first_reserved(r.sys_time_us);
    if (gps && (!sys || *gps <= *sys)) return std::unexpected(reserved(L::SAT_REPORTS, L::GPS_TIME_US, *gps));
    if (sys) return std::unexpected(reserved(L::SAT_REPORTS, L::SYS_TIME_US, *sys));
    return {};
}

// Whether row `row` of `texts` fits `dataset`; `room` is a row's worth of scratch.
[[nodiscard]] Status check_text(const TextColumn& texts, std::size_t row, std::string_view group,
                                const L::TextDataset& dataset, std::vector<std::uint8_t>& room) {
    // The encoded bytes are thrown away; only the error matters. DatasetWriter::text runs the same
    // encoder with the same arguments later, so a text that cannot be encoded is found here,
    // before its group is created. The resize is needed on each call because one buffer serves
    // fields of different widths.
    room.resize(dataset.width);
    std::optional<std::string_view> text;
    if (texts.presence.has(row)) text = texts.view(row);
    return encode_text_field_into(room, group, dataset.name, text);
}

// Stops at the first label that does not fit. `room` lives outside the loop so that its allocation
// is reused from row to row.
[[nodiscard]] Status check_markers(const MarkerColumns& c) {
    std::vector<std::uint8_t> room;
    for (std::size_t i = 0; i < c.size(); ++i)
        NAVOLITH_TRY(check_text(c.label, i, L::MARKERS, L::markers::label, room));
    return {};
}

// Per marker: time, variant path, annotation.
[[nodiscard]] Status check_event_markers(const EventMarkerColumns& c) {
    namespace D = L::event_markers;
    std::vector<std::uint8_t> room;
    for (std::size_t i = 0; i < c.size(); ++i) {
        // This column has no presence bits, so a time equal to the sentinel is refused in
        // whichever row it stands.
        if (c.sys_time_us[i] == L::ABSENT_SENTINEL) {
            return std::unexpected(reserved(L::EVENT_MARKERS, L::SYS_TIME_US, i));
        }
        NAVOLITH_TRY(check_text(c.variant_path, i, L::EVENT_MARKERS, D::variant_path, room));
        NAVOLITH_TRY(check_text(c.annotation, i, L::EVENT_MARKERS, D::annotation, room));
    }
    return {};
}

// Per style: variant path, icon name, colour.
[[nodiscard]] Status check_styles(const StyleColumns& c) {
    namespace D = L::event_marker_styles;
    // One buffer serves all three fields; check_text sets its size to the field's width before
    // each encoding.
    std::vector<std::uint8_t> room;
    for (std::size_t i = 0; i < c.size(); ++i) {
        NAVOLITH_TRY(check_text(c.variant_path, i, L::EVENT_MARKER_STYLES, D::variant_path, room));
        NAVOLITH_TRY(check_text(c.icon_name, i, L::EVENT_MARKER_STYLES, D::icon_name, room));
        NAVOLITH_TRY(check_text(c.color, i, L::EVENT_MARKER_STYLES, D::color_hex, room));
    }
    return {};
}

// A channel built by hand may hold a value count that does not fit its samples.
[[nodiscard]] Status check_channel(const ChannelColumns& channel) {
    // The product is taken in 128 bits because a 64-bit one could wrap and match by accident: n =
    // 2^33 samples of k = 2^31 components make 2^64, which would wrap to 0 and agree with an empty
    // value column.
    const std::uint64_t n = channel.time_us.size();
    const std::uint64_t k = channel.column_count();
    if (static_cast<u128>(n) * k == channel.values.size()) return {};
    return std::unexpected(FileError{file_error::RowCountMismatch{
        std::string(L::VALUE), std::string(L::CHANNELS), n * k, channel.values.size()}});
}

// ---- Datasets ------------------------------------------------------------------------------

// Writes datasets chunk by chunk through one reused chunk's room.
class DatasetWriter {
  public:
    // A one-dimensional dataset straight from its column.
    template <class T>
    Status column(const hdf5::Group& group, const L::Dataset<T>& dataset, std::span<const T> values) {
        // The plan borrows the column through a bare pointer, with the row count taken from the
        // same span, so the two agree. `values` has to stay alive and unchanged until
        // write_dataset returns.
        hdf5::DatasetPlan plan = one_dimensional(dataset, values.size());
        plan.data = values.data();
        return hdf5::write_dataset(group, plan, scratch_);
    }

    // A one-dimensional dataset of `rows` elements made by `fill` for one chunk at a time.
    template <class T, class Fill>
    Status made(const hdf5::Group& group, const L::Dataset<T>& dataset, std::uint64_t rows, Fill fill) {
        hdf5::DatasetPlan plan = one_dimensional(dataset, rows);
        // `first` is a row number, while `out` is measured in bytes and is handed to `fill` as
        // elements of T: 1024 bytes of 64-bit integers become 128 rows, numbered from `first`. T
        // must therefore be the element type that the dataset's layout declares.
        plan.fill = [fill](std::uint64_t first, std::span<std::uint8_t> out) -> Status {
            fill(first, std::span(reinterpret_cast<T*>(out.data()), out.size() / sizeof(T)));
            return {};
        };
        return hdf5::write_dataset(group, plan, scratch_);
    }

    // A text field, each row encoded as its chunk is made.
    Status text(const hdf5::Group& group, std::string_view group_name, const L::TextDataset& dataset,
                const TextColumn& texts) {
        // The text is stored as a matrix of bytes, one row per text and `width` columns. Chunks
        // span the full width, so no row is split between two chunks and `fill` can encode whole
        // rows.
        const std::size_t width = dataset.width;
        hdf5::DatasetPlan plan = base(dataset);
        plan.dims = {texts.size(), width};
        plan.chunk = {L::text_chunk_rows(width), width};
        // `texts` and `dataset` are captured by reference, which holds because write_dataset is
        // called before this method returns. The plan must not be kept beyond that.
        plan.fill = [&texts, group_name, &dataset](std::uint64_t first,
                                                   std::span<std::uint8_t> out) -> Status {
            // Row k of the chunk occupies bytes k * width up to (k + 1) * width. With a width of
            // 16 and 64 bytes of room there are 4 rows, and k = 2 fills bytes 32 to 47 with text
            // first + 2.
            for (std::size_t k = 0; k < out.size() / dataset.width; ++k) {
                std::optional<std::string_view> text;
                if (texts.presence.has(first + k)) text = texts.view(first + k);
                NAVOLITH_TRY(encode_text_field_into(out.subspan(k * dataset.width, dataset.width), group_name,
                                                    dataset.name, text));
            }
            return {};
        };
        return hdf5::write_dataset(group, plan, scratch_);
    }

    // A channel's values: one dimension for a scalar channel, [n, k] for a vector one.
    Status channel_values(const hdf5::Group& group, const ChannelColumns& channel) {
        // Precondition: check_channel has passed. The plan receives only a pointer to the values,
        // and its dimensions come from the sample and component counts, so a shorter value column
        // would be read past its end.
        const L::Dataset<double>& dataset = L::channel::value;
        hdf5::DatasetPlan plan = base(dataset);
        // base() copied the attributes of the shared layout; they are dropped here, and
        // write_channel_attributes puts the channel's own unit, period, description and components
        // on its group instead.
        plan.attributes = {};
        const std::uint64_t n = channel.time_us.size();
        const std::uint64_t k = channel.column_count();
        // is_vector() decides the shape, not the component count. The values go out as they lie in
        // memory, which in HDF5's row-major order puts component j of sample i at index i * k + j.
        if (channel.is_vector()) {
            plan.dims = {n, k};
            plan.chunk = {L::vector_chunk_rows(k), k};
        } else {
            plan.dims = {n};
            plan.chunk = {L::CHUNK_ROWS};
        }
        plan.data = channel.values.data();
        return hdf5::write_dataset(group, plan, scratch_);
    }

  private:
    // Settings that follow from the layout alone. Dimensions, chunk shape and the source of the
    // data (`data` or `fill`) are left for the caller to set before the plan is used.
    static hdf5::DatasetPlan base(const L::DatasetLayout& dataset) {
        hdf5::DatasetPlan plan;
        plan.name = dataset.name;
        plan.type = dataset.type;
        plan.attributes = dataset.attributes;
        plan.shuffle = L::shuffled(dataset.type);
        plan.deflate_level = L::DEFLATE_LEVEL;
        return plan;
    }
    // The chunk length stays CHUNK_ROWS whatever `rows` is, including for a dataset shorter than
    // one chunk.
    static hdf5::DatasetPlan one_dimensional(const L::DatasetLayout& dataset, std::uint64_t rows) {
        hdf5::DatasetPlan plan = base(dataset);
        plan.dims = {rows};
        plan.chunk = {L::CHUNK_ROWS};
        return plan;
    }

    // Shared by each dataset this writer puts out, so one DatasetWriter can write only one dataset
    // at a time.
    hdf5::ChunkScratch scratch_;
};

// ---- Groups --------------------------------------------------------------------------------

[[nodiscard]] Status write_root_attributes(const hdf5::Group& root, const Meta& meta) {
    // An absent value writes no attribute and counts as success, which keeps "not given" distinct
    // from an empty text in the file.
    const auto text = [&](std::string_view name, const std::optional<std::string>& value) -> Status {
        return value ? hdf5::write_text_attribute(root, name, *value) : Status{};
    };
    // The one root attribute that does not depend on the metadata; those below are left out when
    // their value is absent.
    NAVOLITH_TRY(hdf5::write_text_attribute(root, L::NAVOLITH_VERSION, L::VERSION_WRITTEN));
    NAVOLITH_TRY(text(L::SDK_VERSION, meta.sdk_version));
    NAVOLITH_TRY(text(L::SDK_GIT_COMMIT, meta.sdk_git_commit));
    if (meta.sdk_commit_time)
        NAVOLITH_TRY(text(L::SDK_COMMIT_TIME, format_commit_time(*meta.sdk_commit_time)));
    NAVOLITH_TRY(text(L::META_TITLE, meta.title));
    NAVOLITH_TRY(text(L::META_DEVICE, meta.device));
    NAVOLITH_TRY(text(L::META_NOTES, meta.notes));
    NAVOLITH_TRY(text(L::META_IDENTITY, meta.identity));
    if (meta.travel_mode)
        return hdf5::write_text_attribute(root, L::META_TRAVEL_MODE, meta.travel_mode->name());
    return {};
}

// Unlike the optional groups, this one is created even when there are no points. Only the `values`
// of each column are written, not its presence, so an absent entry reaches the file as whatever
// its column holds in that row.
[[nodiscard]] Status write_nav_points(DatasetWriter& out, const hdf5::Group& root, const PointColumns& c) {
    namespace D = L::nav_points;
    auto group = hdf5::create_group(root, L::NAV_POINTS);
    NAVOLITH_TRY(group);
    // The primary time: the receiver time when present, else the host time (an absent
    // host time holds the count -1).
    NAVOLITH_TRY(out.made(*group, D::time, c.size(), [&c](std::uint64_t first, std::span<std::int64_t> rows) {
        // `first` is the chunk's starting point, so in a chunk starting at 1000 the entry k = 3
        // describes point 1003. The cast keeps the bits: where both times are absent, the host
        // column's unsigned count of all ones becomes the signed -1.
        for (std::size_t k = 0; k < rows.size(); ++k) {
            const std::size_t i = first + k;
            const std::uint64_t bits =
                c.gps_time_us.presence.has(i) ? c.gps_time_us.values[i] : c.sys_time_us.values[i];
            rows[k] = static_cast<std::int64_t>(bits);
        }
    }));
    NAVOLITH_TRY(out.column(*group, D::gps_time_us, std::span<const std::uint64_t>(c.gps_time_us.values)));
    NAVOLITH_TRY(out.column(*group, D::sys_time_us, std::span<const std::uint64_t>(c.sys_time_us.values)));
    NAVOLITH_TRY(out.column(*group, D::lat, std::span<const double>(c.lat)));
    NAVOLITH_TRY(out.column(*group, D::lon, std::span<const double>(c.lon)));
    NAVOLITH_TRY(out.column(*group, D::heading, std::span<const double>(c.heading.values)));
    NAVOLITH_TRY(out.column(*group, D::speed_mps, std::span<const double>(c.speed_mps.values)));
    return out.column(*group, D::eph_m, std::span<const double>(c.eph_m.values));
}

// Writes two linked groups: the reports, each with the index of its nav point, and the satellites,
// each with the index of its report. Without reports neither group is made; with at least one
// report both are, even if no satellite was tracked.
[[nodiscard]] Status write_sat_reports(DatasetWriter& out, const hdf5::Group& root, const ReportColumns& r,
                                       const SatelliteColumns& s) {
    if (r.size() == 0) return {};
    auto reports = hdf5::create_group(root, L::SAT_REPORTS);
    NAVOLITH_TRY(reports);
    namespace R = L::sat_reports;
    NAVOLITH_TRY(out.column(*reports, R::nav_point_idx, std::span<const std::uint64_t>(r.nav_point_idx)));
    NAVOLITH_TRY(out.column(*reports, R::gps_time_us, std::span<const std::uint64_t>(r.gps_time_us.values)));
    NAVOLITH_TRY(out.column(*reports, R::sys_time_us, std::span<const std::uint64_t>(r.sys_time_us.values)));
    auto sats = hdf5::create_group(root, L::TRACKED_SATS);
    NAVOLITH_TRY(sats);
    namespace S = L::tracked_sats;
    // Each satellite's report row, from the reports' first satellites.
    NAVOLITH_TRY(out.made(
        *sats, S::sat_report_idx, s.size(), [&r](std::uint64_t first, std::span<std::uint64_t> rows) {
            // `starts` must begin at 0, ascend, and end with the satellite count. With starts {0,
            // 3, 3, 5} report 1 has no satellites; a chunk beginning at satellite 3 finds the
            // first start above 3 at index 3, and one less gives report 2. Taking the last start
            // not above `first` skips empty reports, and the search lets a chunk begin anywhere.
            const auto& starts = r.first_satellite;
            auto report = static_cast<std::uint64_t>(std::upper_bound(starts.begin(), starts.end(), first) -
                                                     starts.begin()) -
                          1;
            // Moving on is a `while`, not an `if`, because several reports in a row may be empty:
            // with the starts above, going from satellite 2 to 3 advances from report 0 straight
            // to 2. The closing start, greater than any satellite index, stops the loop at the
            // last report.
            for (std::size_t k = 0; k < rows.size(); ++k) {
                while (starts[report + 1] <= first + k) ++report;
                rows[k] = report;
            }
        }));
    NAVOLITH_TRY(out.column(*sats, S::constellation, std::span<const std::uint8_t>(s.constellation)));
    NAVOLITH_TRY(out.column(*sats, S::prn, std::span<const std::uint32_t>(s.prn)));
    NAVOLITH_TRY(out.column(*sats, S::in_fix, std::span<const std::uint8_t>(s.in_fix)));
    NAVOLITH_TRY(out.column(*sats, S::elevation, std::span<const float>(s.elevation.values)));
    NAVOLITH_TRY(out.column(*sats, S::azimuth, std::span<const float>(s.azimuth.values)));
    return out.column(*sats, S::snr, std::span<const float>(s.snr.values));
}

// No markers means no group at all, rather than a group of empty datasets. write_tree runs
// check_markers first, so the labels encoded here have already been found to fit.
[[nodiscard]] Status write_markers(DatasetWriter& out, const hdf5::Group& root, const MarkerColumns& c) {
    if (c.size() == 0) return {};
    namespace D = L::markers;
    auto group = hdf5::create_group(root, L::MARKERS);
    NAVOLITH_TRY(group);
    NAVOLITH_TRY(out.column(*group, D::time, std::span<const std::int64_t>(c.time_us)));
    NAVOLITH_TRY(out.column(*group, D::lat, std::span<const double>(c.lat)));
    NAVOLITH_TRY(out.column(*group, D::lon, std::span<const double>(c.lon)));
    NAVOLITH_TRY(out.column(*group, D::icon, std::span<const std::uint8_t>(c.icon)));
    return out.text(*group, L::MARKERS, D::label, c.label);
}

// Relies on check_event_markers having refused the sentinel as a time, since the times are written
// from the column unchanged.
[[nodiscard]] Status write_event_markers(DatasetWriter& out, const hdf5::Group& root,
                                         const EventMarkerColumns& c) {
    if (c.size() == 0) return {};
    namespace D = L::event_markers;
    auto group = hdf5::create_group(root, L::EVENT_MARKERS);
    NAVOLITH_TRY(group);
    NAVOLITH_TRY(out.column(*group, D::sys_time_us, std::span<const std::uint64_t>(c.sys_time_us)));
    NAVOLITH_TRY(out.column(*group, D::lat, std::span<const double>(c.lat)));
    NAVOLITH_TRY(out.column(*group, D::lon, std::span<const double>(c.lon)));
    NAVOLITH_TRY(out.text(*group, L::EVENT_MARKERS, D::variant_path, c.variant_path));
    return out.text(*group, L::EVENT_MARKERS, D::annotation, c.annotation);
}

// Holds text fields only; row i of the three datasets describes the same style, so the columns
// must be equally long.
[[nodiscard]] Status write_styles(DatasetWriter& out, const hdf5::Group& root, const StyleColumns& c) {
    if (c.size() == 0) return {};
    namespace D = L::event_marker_styles;
    auto group = hdf5::create_group(root, L::EVENT_MARKER_STYLES);
    NAVOLITH_TRY(group);
    NAVOLITH_TRY(out.text(*group, L::EVENT_MARKER_STYLES, D::variant_path, c.variant_path));
    NAVOLITH_TRY(out.text(*group, L::EVENT_MARKER_STYLES, D::icon_name, c.icon_name));
    return out.text(*group, L::EVENT_MARKER_STYLES, D::color_hex, c.color);
}

// Attributes go on the channel's group, not on its datasets, and an absent one is left out. An
// empty component list is treated like a missing one.
[[nodiscard]] Status write_channel_attributes(const hdf5::Group& group, const ChannelColumns& channel) {
    if (channel.unit) NAVOLITH_TRY(hdf5::write_text_attribute(group, L::UNIT, channel.unit->label()));
    if (channel.period_deg)
        NAVOLITH_TRY(hdf5::write_float64_attribute(group, L::PERIOD_DEG, *channel.period_deg));
    if (channel.description)
        NAVOLITH_TRY(hdf5::write_text_attribute(group, L::DESCRIPTION, *channel.description));
    if (channel.components && !channel.components->empty()) {
        return hdf5::write_text_array_attribute(group, L::COMPONENTS, *channel.components);
    }
    return {};
}

// Each channel becomes a child group named after it. check_channel runs just before that channel
// is written, so a mismatch in the third channel is found when two are already in the file; this
// does no harm, because serialize_image gives out no image after an error.
[[nodiscard]] Status write_channels(DatasetWriter& out, const hdf5::Group& root,
                                    std::span<const ChannelColumns> channels) {
    if (channels.empty()) return {};
    auto group = hdf5::create_group(root, L::CHANNELS);
    NAVOLITH_TRY(group);
    for (const ChannelColumns& channel : channels) {
        NAVOLITH_TRY(check_channel(channel));
        auto child = hdf5::create_group(*group, channel.name);
        NAVOLITH_TRY(child);
        NAVOLITH_TRY(write_channel_attributes(*child, channel));
        NAVOLITH_TRY(out.column(*child, L::channel::time, std::span<const std::int64_t>(channel.time_us)));
        NAVOLITH_TRY(out.channel_values(*child, channel));
    }
    return {};
}

// The first failure ends the writing, so this order decides which error a caller sees when several
// groups are bad. Each check has to stay ahead of the group it covers. The root handle is local
// and goes out of scope before serialize_image closes the file.
[[nodiscard]] Status write_tree(const hdf5::MemoryFile& file, const NavFile& nav) {
    auto root = hdf5::root_group(file);
    NAVOLITH_TRY(root);
    NAVOLITH_TRY(write_root_attributes(*root, nav.meta()));
    DatasetWriter out;
    NAVOLITH_TRY(check_point_times(nav));
    NAVOLITH_TRY(write_nav_points(out, *root, nav.points()));
    NAVOLITH_TRY(write_sat_reports(out, *root, nav.reports(), nav.satellites()));
    NAVOLITH_TRY(check_markers(nav.markers()));
    NAVOLITH_TRY(write_markers(out, *root, nav.markers()));
    NAVOLITH_TRY(check_event_markers(nav.event_markers()));
    NAVOLITH_TRY(write_event_markers(out, *root, nav.event_markers()));
    NAVOLITH_TRY(check_styles(nav.event_marker_styles()));
    NAVOLITH_TRY(write_styles(out, *root, nav.event_marker_styles()));
    return write_channels(out, *root, nav.channels());
}

}  // namespace

namespace {

// The image in memory the library grew it in, taken over when the file closes.
std::expected<hdf5::FileImage, FileError> serialize_image(const NavFile& file) {
    // The order of these locals matters: they are destroyed in reverse, so on an early return the
    // memory file goes first, then the image it was created on, and the guard last. On success the
    // callers drain the image after the guard is gone.
    const hdf5::LibraryGuard guard;
    hdf5::FileImage image;
    auto memory = hdf5::create_memory_file(image);
    NAVOLITH_TRY(memory);
    NAVOLITH_TRY(write_tree(*memory, file));
    // HDF5 may still hold unwritten content until a file is closed, so the image is complete only
    // after this step, and its failure fails the whole serialization.
    NAVOLITH_TRY(hdf5::close_into_image(std::move(*memory), image));
    return image;
}

}  // namespace

// Joins the image's pieces into one vector. Reserving the full size first keeps the appends from
// reallocating and copying what is already there.
std::expected<std::vector<std::uint8_t>, FileError> serialize_nav_file(const NavFile& file) {
    auto image = serialize_image(file);
    NAVOLITH_TRY(image);
    std::vector<std::uint8_t> bytes;
    bytes.reserve(image->size());
    image->drain(
        [&](std::span<const std::uint8_t> piece) { bytes.insert(bytes.end(), piece.begin(), piece.end()); });
    return bytes;
}

// `room` is called once with the exact size, and only after serialization has succeeded, so a
// failing file never asks for memory. It must return at least that many writable bytes, which stay
// the caller's; a null return gives false, which is distinct from an error.
std::expected<bool, FileError> serialize_nav_file_into(
    const NavFile& file, const std::function<std::uint8_t*(std::size_t)>& room) {
    auto image = serialize_image(file);
    NAVOLITH_TRY(image);
    std::uint8_t* out = room(image->size());
    if (out == nullptr) return false;
    // `out` moves along with each piece, so the pieces land back to back in the order drain hands
    // them over.
    image->drain([&](std::span<const std::uint8_t> piece) {
        std::memcpy(out, piece.data(), piece.size());
        out += piece.size();
    });
    return true;
}

}  // namespace navolith
