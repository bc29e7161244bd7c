#pragma once
// What a format reader of the core gives, as Python objects: columns as memoryviews over
// the reader's own vectors (kept alive by them), and the parts as lists of tuples.

#include <Python.h>

#include <memory>
#include <string>
#include <vector>

#include "navolith/imported.hpp"
#include "toolkit/ref.hpp"

namespace navolith::py {

// The fix columns lat, lon, gps_time_us, sys_time_us, heading, speed_mps and eph_m.
Ref column_views(const std::shared_ptr<ImportedColumns>& owner);
// {what was left out: how often}
Ref skipped_counts(const ImportedColumns& done);
// [(track, segment, first_row)] for the stored segments.
Ref segment_list(const ImportedColumns& done);
// [(name or None, element)] for the tracks.
Ref track_list(const ImportedColumns& done);
// [(name, unit, custom_unit, values, times or None)] for the channels: without times, one
// value per fix (NaN where a fix has none).
Ref channel_list(const std::shared_ptr<ImportedColumns>& done);

// A list of str, one for each text.
Ref text_list(const std::vector<std::string>& texts);

}  // namespace navolith::py
