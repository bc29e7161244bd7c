// read_nav_file_bytes: version, metadata, provenance, then the groups in file order.

#include <charconv>
#include <variant>

#include "navolith/log.hpp"
#include "navolith/provenance.hpp"
#include "navolith/quote.hpp"
#include "navolith/storage.hpp"
#include "read/mapped_pages.hpp"
#include "read/steps.hpp"
#include "result.hpp"
#include "storage/hdf5/image_check.hpp"
#include "storage/layout.hpp"

namespace navolith::read {
namespace {

namespace L = layout;

// An optional '+', then one or more ASCII digits, within 32 bits.
std::optional<std::uint32_t> parse_version(std::string_view text) {
    // std::from_chars takes no leading '+', so one is dropped here. Only one: "++3" still starts
    // with '+' afterwards and fails the digit test below.
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty() || text.front() < '0' || text.front() > '9') return std::nullopt;
    std::uint32_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Both tests are needed. "3x" parses as 3 without an error but leaves `end` at the 'x', while
    // 4294967296 consumes every digit and sets `ec`, being one past the 32-bit range.
    if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// Runs before the metadata and any group is read, so a file of another version fails with
// UnsupportedVersion and not with an error from a later step. A missing attribute is told apart
// from a bad one by the flag. Text that does not parse and a number outside the supported range
// both report the text as the file has it.
[[nodiscard]] Result<void> check_version(const GroupReader& root) {
    auto text = root.unchecked_text_attribute(L::NAVOLITH_VERSION);
    NAVOLITH_TRY(text);
    if (!*text) return std::unexpected(FileError{file_error::UnsupportedVersion{"<missing>", true}});
    const auto version = parse_version(**text);
    if (!version || *version < L::OLDEST_VERSION || *version > L::NEWEST_VERSION) {
        return std::unexpected(FileError{file_error::UnsupportedVersion{**text, false}});
    }
    return {};
}

// An absent attribute leaves its optional empty and is no error; an attribute that cannot be read
// ends the read. The travel mode and commit time pass through local strings because they are
// converted before they go into `meta`.
[[nodiscard]] Result<Meta> read_meta(const GroupReader& root) {
    Meta meta;
    const auto text = [&](std::string_view name, std::optional<std::string>& target) -> Result<void> {
        auto value = root.text_attribute(name);
        NAVOLITH_TRY(value);
        target = std::move(*value);
        return {};
    };
    std::optional<std::string> travel_mode, commit_time;
    for (auto [name, target] : {std::pair{L::META_TITLE, &meta.title},
                                {L::META_DEVICE, &meta.device},
                                {L::META_NOTES, &meta.notes},
                                {L::META_IDENTITY, &meta.identity},
                                {L::META_TRAVEL_MODE, &travel_mode},
                                {L::SDK_VERSION, &meta.sdk_version},
                                {L::SDK_GIT_COMMIT, &meta.sdk_git_commit},
                                {L::SDK_COMMIT_TIME, &commit_time}}) {
        NAVOLITH_TRY(text(name, *target));
        // Tested inside the loop, right after the text is filled in. An unknown name is logged and
        // kept, so it does not fail the read.
        if (name == L::META_TRAVEL_MODE && travel_mode) {
            meta.travel_mode = travel_mode_from_name(*travel_mode);
            if (!meta.travel_mode->is_known()) {
                NAVOLITH_LOG(
                    LOG_READ, LogLevel::Warning,
                    "unknown meta_travel_mode value " + quoted(*travel_mode) + ", preserving it as-is");
            }
        }
    }
    if (commit_time) meta.sdk_commit_time = parse_commit_time("the sdk_commit_time attribute", *commit_time);
    return meta;
}

// The library's view of the file read, kept open while it is read.
using OpenFile = std::variant<hdf5::MemoryFile, hdf5::DiskFile>;

// Picks one of three ways in. With no image and bytes that are not in memory, the library opens
// the file by its path; bytes in memory are opened as a memory file; any other image is opened as
// a mapping together with its byte source.
[[nodiscard]] Result<OpenFile> open_input(const Input& input) {
    if (input.image.empty() && !input.bytes.memory()) {
        auto file = hdf5::open_disk_file(std::string(input.path), input.bytes);
        NAVOLITH_TRY(file);
        return OpenFile{std::move(*file)};
    }
    auto file = input.bytes.memory() ? hdf5::open_memory_file(input.image)
                                     : hdf5::open_mapped_file(input.image, input.bytes);
    NAVOLITH_TRY(file);
    return OpenFile{std::move(*file)};
}

// With `whole`, a read that cuts reads the file whole and cuts it (the slow path). Nothing
// when a read that cuts cannot find the window's rows: the slow path is then to be taken.
[[nodiscard]] Result<std::optional<NavFile>> read_input(const Input& input, const ReadOptions& options,
                                                        ReadStats* stats, bool whole) {
    using None = std::optional<NavFile>;
    // Declared before the root group and its reader, so it is destroyed after them and the file
    // stays open for as long as they are in use.
    auto file = open_input(input);
    NAVOLITH_TRY(file);
    release_mapped_pages();
    auto root_group = std::visit([](const auto& opened) { return hdf5::root_group(opened); }, *file);
    NAVOLITH_TRY(root_group);
    // One budget, sized by the file's length, serves the metadata and every group of this read. It
    // is created anew on each call, so a second, whole read does not start with what the first one
    // used up.
    ReadBudget budget(input.bytes.size());
    const GroupReader root(std::move(*root_group), "", input.bytes, budget, options);
    NAVOLITH_TRY(check_version(root));
    auto meta = read_meta(root);
    NAVOLITH_TRY(meta);
    release_mapped_pages();
    // Holds references to the budget and the options, so it must not outlive this call. The null
    // window means that groups are read in all their rows; read_window builds its own sources with
    // the rows it finds.
    const Source source{root.group(), input.bytes, budget, options, nullptr, stats};
    // An empty result is passed on as it is, not as an error, and the caller decides whether to
    // read again.
    if (options.cuts() && !whole) return read_window(source, *meta);
    auto nav = read_content(source);
    NAVOLITH_TRY(nav);
    nav->meta = std::move(*meta);
    if (!options.cuts()) return None{NavFile(std::move(*nav))};
    // Reached only when the options cut and `whole` is set, so a plain full read never sets this
    // flag.
    if (stats != nullptr) stats->read_whole = true;
    return None{cut_whole(std::move(*nav), options)};
}

// Tries the read as asked and, when read_input comes back empty, repeats it with `whole` set. The
// statistics are reset in between, so the chunks counted by the abandoned search do not show in
// the result.
[[nodiscard]] Result<NavFile> read_image(const Input& input, const ReadOptions& options, ReadStats* stats,
                                         bool whole = false) {
    auto file = read_input(input, options, stats, whole);
    NAVOLITH_TRY(file);
    if (*file) return std::move(**file);
    // The slow path opens the image anew, so that what the library says of a damaged
    // file is what it says to a whole read, whatever the search met.
    if (stats != nullptr) *stats = ReadStats{};
    // Recurses at most once: with `whole` set, read_input returns either a file or an error, never
    // an empty result.
    return read_image(input, options, stats, true);
}

}  // namespace

Result<PartRead> read_part(const Input& input, const ReadOptions& options, bool whole) {
    const hdf5::LibraryGuard guard;
    // Only a mapping of a file may give its pages back: they are read again from the file.
    std::optional<MappedPagesScope> pages;
    // The scope is declared after the library guard and therefore ends before the guard is
    // released.
    if (!input.bytes.memory()) pages.emplace(input.image);
    ReadStats stats;
    auto file = read_image(input, options, &stats, whole);
    NAVOLITH_TRY(file);
    return PartRead{std::move(*file), std::move(stats)};
}

// Calls read_input directly, without the repeat in read_image. An empty result means that the
// window's rows could not be found, and the caller has to take the slow path itself. The empty
// image in the Input is what makes open_input go by the path.
Result<std::optional<PartRead>> read_disk_part(std::string_view path, const hdf5::ImageSource& file,
                                               const ReadOptions& options) {
    const hdf5::LibraryGuard guard;
    ReadStats stats;
    auto read = read_input(Input{{}, file, path}, options, &stats, false);
    NAVOLITH_TRY(read);
    if (!*read) return std::optional<PartRead>{};
    return std::optional<PartRead>{PartRead{std::move(**read), std::move(stats)}};
}

// The first step that fails ends the read, so the order of the steps decides which error is
// reported for a file with several faults.
Result<NavFileColumns> read_content(const Source& source) {
    NavFileColumns nav;
    auto points = read_nav_points(source);
    NAVOLITH_TRY(points);
    nav.points = std::move(*points);
    // Needs the number of points, so the points must be read and stored before this call.
    NAVOLITH_TRY(read_sat_reports(source, nav.points.size(), nav.reports, nav.satellites));
    auto markers = read_markers(source);
    NAVOLITH_TRY(markers);
    nav.markers = std::move(*markers);
    auto event_markers = read_event_markers(source);
    NAVOLITH_TRY(event_markers);
    nav.event_markers = std::move(*event_markers);
    auto styles = read_event_marker_styles(source);
    NAVOLITH_TRY(styles);
    nav.styles = std::move(*styles);
    auto channels = read_channels(source);
    NAVOLITH_TRY(channels);
    nav.channels = std::move(*channels);
    return nav;
}

// Tells absence from failure: a missing group gives an empty optional, while one that cannot be
// opened gives an error. The reader inherits the window and the statistics of `source`, and `name`
// becomes its path.
Result<std::optional<GroupReader>> optional_group(const Source& source, std::string_view name) {
    auto group = hdf5::open_optional_group(source.root, name, source.image);
    NAVOLITH_TRY(group);
    release_mapped_pages();
    if (!*group) return std::optional<GroupReader>{};
    return std::optional<GroupReader>{GroupReader(std::move(**group), std::string(name), source.image,
                                                  source.budget, source.options, source.window,
                                                  source.stats)};
}

// Has no empty result: any failure of open_group is passed on as the error.
Result<GroupReader> required_group(const Source& source, std::string_view name) {
    auto group = hdf5::open_group(source.root, name, source.image);
    NAVOLITH_TRY(group);
    release_mapped_pages();
    return GroupReader(std::move(*group), std::string(name), source.image, source.budget, source.options,
                       source.window, source.stats);
}

}  // namespace navolith::read

namespace navolith {

// The caller's buffer serves as both the image and the byte source. No statistics are collected,
// and the slow path, if needed, is taken within this call.
std::expected<NavFile, FileError> read_nav_file_bytes(std::span<const std::uint8_t> image,
                                                      const ReadOptions& options) {
    const hdf5::LibraryGuard guard;
    return read::read_image(read::Input{image, image, {}}, options, nullptr);
}

// Takes no library guard of its own, since read_part holds one for the whole read.
std::expected<PartRead, FileError> read_nav_file_bytes_part(std::span<const std::uint8_t> image,
                                                            const ReadOptions& options) {
    return read::read_part(read::Input{image, image, {}}, options, false);
}

namespace {

// Whether `path` is `selected` or lies beneath it.
bool selects(std::string_view selected, std::string_view path) {
    // A group's path selects every dataset beneath it.
    return path == selected ||
           (path.size() > selected.size() && path.starts_with(selected) && path[selected.size()] == '/');
}

}  // namespace

// Without a list everything is decoded. With one, a path is decoded if it is selected or, in a
// read that cuts, if it is a column the cut depends on. An empty list selects nothing, yet a
// cutting read still decodes nav_points/time.
bool ReadOptions::decodes(std::string_view path) const {
    if (!datasets) return true;
    for (const std::string& selected : *datasets) {
        if (selects(selected, path)) return true;
    }
    // A window is found by the points' times and cuts each other group by its own, a box
    // by positions: they are decoded along with anything of their group.
    if (!cuts()) return false;
    // Splits at the last slash, so "channels/a/time" gives the group "channels/a" and the name
    // "time".
    const std::size_t slash = path.rfind('/');
    if (slash == std::string_view::npos) return false;
    const std::string_view name = path.substr(slash + 1);
    const bool time = name == "time" || name == "gps_time_us" || name == "sys_time_us";
    const bool position = box && (name == "lat" || name == "lon");
    if (!time && !position) return false;
    const std::string_view group = path.substr(0, slash);
    if (group == "nav_points") return true;
    for (const std::string& selected : *datasets) {
        // Checked in both directions because a selection may lie above or beneath the group. For
        // "channels/a/time", both "channels" and "channels/a/values" match, while "markers/lat"
        // does not.
        if (selects(group, selected) || selects(selected, group)) return true;
    }
    return false;
}

// Adds to the entry of a path already present, so each path is listed once, in the order first
// seen. Adding 2 chunks of 100 bytes and then 1 of 50 for the same path leaves 3 chunks and 150
// bytes.
void ReadStats::add(std::string_view path, std::uint64_t chunks, std::uint64_t bytes) {
    for (DatasetReadCost& cost : datasets) {
        if (cost.path == path) {
            cost.chunks += chunks;
            cost.bytes += bytes;
            return;
        }
    }
    datasets.push_back(DatasetReadCost{std::string(path), chunks, bytes});
}

// Summed on each call and not cached, so it stays right after further calls to add; zero when
// nothing was counted.
std::uint64_t ReadStats::chunks() const {
    std::uint64_t total = 0;
    for (const DatasetReadCost& cost : datasets) total += cost.chunks;
    return total;
}

std::uint64_t ReadStats::bytes() const {
    std::uint64_t total = 0;
    for (const DatasetReadCost& cost : datasets) total += cost.bytes;
    return total;
}

}  // namespace navolith
