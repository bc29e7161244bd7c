#pragma once
// The reader's steps after the version check, in the order read_nav_file_bytes runs them.

#include "navolith/nav_file.hpp"
#include "read/group_reader.hpp"

namespace navolith::read {

// What every step needs: the root group, the image it was opened from and the image's
// size guard.
struct Source {
    const hdf5::Group& root;
    std::span<const std::uint8_t> image;
    ReadBudget& budget;
};

Result<std::vector<NavPoint>> read_nav_points(const Source& source);
// Attaches the reports, when the file has any, to `points`.
Result<void> read_sat_reports(const Source& source, std::vector<NavPoint>& points);
Result<std::vector<Marker>> read_markers(const Source& source);
Result<std::vector<EventMarkerPoint>> read_event_markers(const Source& source);
Result<std::vector<EventMarkerStyle>> read_event_marker_styles(const Source& source);
Result<std::vector<Channel>> read_channels(const Source& source);

// The group `name` of the root as a reader, or nothing when it does not exist.
Result<std::optional<GroupReader>> optional_group(const Source& source, std::string_view name);
Result<GroupReader> required_group(const Source& source, std::string_view name);

}  // namespace navolith::read
