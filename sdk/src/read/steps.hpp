#pragma once
// The reader's steps after the version check, in the order read_nav_file_bytes runs them.

#include "navolith/nav_file.hpp"
#include "read/group_reader.hpp"
#include "read/part_read.hpp"
#include "storage/hdf5/image_check.hpp"

namespace navolith::read {

// What every step needs: the root group, where the checks read the file's image, the
// image's size guard and the datasets to decode; for a windowed read the rows of the
// groups read in part, and where what is inflated is counted.
struct Source {
    const hdf5::Group& root;
    hdf5::ImageSource image;
    ReadBudget& budget;
    const ReadOptions& options;
    WindowRows* window = nullptr;
    ReadStats* stats = nullptr;
};

// Every group of the content, read as `source` says.
[[nodiscard]] Result<NavFileColumns> read_content(const Source& source);

// The content of a windowed read of the open file, whose version and metadata
// (`meta`, taken) are read: the window's rows, where the file's order allows finding
// them; nothing for the slow path, a whole read then cut by cut_whole.
[[nodiscard]] std::optional<NavFile> read_window(const Source& source, Meta& meta);
[[nodiscard]] NavFile cut_whole(NavFileColumns whole, const ReadOptions& options);

[[nodiscard]] Result<PointColumns> read_nav_points(const Source& source);
// The reports and their satellites, when the file has any, for `points` nav points.
[[nodiscard]] Status read_sat_reports(const Source& source, std::uint64_t points, ReportColumns& reports,
                                      SatelliteColumns& satellites);
[[nodiscard]] Result<MarkerColumns> read_markers(const Source& source);
[[nodiscard]] Result<EventMarkerColumns> read_event_markers(const Source& source);
[[nodiscard]] Result<StyleColumns> read_event_marker_styles(const Source& source);
[[nodiscard]] Result<std::vector<ChannelColumns>> read_channels(const Source& source);

// The group `name` of the root as a reader, or nothing when it does not exist.
[[nodiscard]] Result<std::optional<GroupReader>> optional_group(const Source& source, std::string_view name);
[[nodiscard]] Result<GroupReader> required_group(const Source& source, std::string_view name);

}  // namespace navolith::read
