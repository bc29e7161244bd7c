#pragma once
// What a format reader makes of a document: whole columns, one row per fix, ready for the
// builder's add_fixes and for channels sampled at the fixes' times.

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace navolith {

inline constexpr std::int64_t NO_TIME_US = std::numeric_limits<std::int64_t>::min();  // an absent time
inline constexpr double NO_VALUE = std::numeric_limits<double>::quiet_NaN();          // an absent number

// One entry per fix in each column: times in microseconds since the epoch (NO_TIME_US
// when absent), the optional numbers NaN when absent. A column other than lat and lon
// may instead be empty: absent from every fix, and then it costs nothing.
struct FixColumns {
    std::vector<double> lat, lon;
    std::vector<std::int64_t> gps_time_us, sys_time_us;
    std::vector<double> heading, speed_mps, eph_m;

    std::size_t size() const { return lat.size(); }
    // The fix's time on which the file orders its points: the receiver's, else the host's.
    std::int64_t primary_time_us(std::size_t row) const {
        const std::int64_t gps = gps_time_us.empty() ? NO_TIME_US : gps_time_us[row];
        return gps != NO_TIME_US || sys_time_us.empty() ? gps : sys_time_us[row];
    }
};

// A value the points carry besides the fix (an elevation, a heart rate). Without `times`,
// one entry per fix, NaN where the fix has none; with them, one sample per time. `unit`
// is a catalog spelling, or a display-only label when `custom_unit`; none when empty.
struct FixChannel {
    std::string name;
    std::string unit;
    bool custom_unit = false;
    std::vector<double> values;
    std::vector<std::int64_t> times;  // microseconds; empty: sampled at the fixes
};

// Where a stored segment begins: the track it belongs to (counted from 0 in the order
// the document gives them), its place in that track, and the row of its first fix.
struct SegmentStart {
    std::uint32_t track = 0;
    std::uint32_t segment = 0;
    std::uint64_t first_row = 0;
};

// A named track of a document: its name when it has one, and the element it came from
// ("trk" or "rte" for GPX, "lap" or "session" for FIT).
struct TrackName {
    std::optional<std::string> name;
    std::string kind;
};

// Everything an import keeps, and the counts of what it leaves out (by what was left
// out, first seen first).
struct ImportedColumns {
    std::optional<std::string> title;
    FixColumns fixes;
    std::vector<FixChannel> channels;  // in the order first seen
    std::vector<SegmentStart> segments;
    std::vector<TrackName> tracks;  // one per track index of `segments`
    std::vector<std::pair<std::string, std::uint64_t>> skipped;
};

// Adds one to the count of `what` in `skipped`.
void count_skipped(std::vector<std::pair<std::string, std::uint64_t>>& skipped, std::string_view what);

}  // namespace navolith
