#pragma once
// The content's lists as Arrow record batches. Numeric, time and text columns point into
// the content itself; what Arrow lays out differently (validity bitmaps, booleans,
// list offsets, dictionaries) is made once per export and owned beside the content, so
// one keep-alive covers everything an export points to.
//
// Columns and types:
//   points          gps_time, sys_time: timestamp[us, UTC], null where absent; lat, lon:
//                   float64; heading, speed_mps, eph_m: float64, null where absent;
//                   satellites: large_list<struct<constellation: dictionary<uint8, utf8>,
//                   prn: uint32, in_fix: bool, elevation, azimuth, snr: float32 (null
//                   where absent)>>, null for a point without a report
//   markers         time: timestamp[us, UTC]; lat, lon: float64; icon: dictionary<uint8,
//                   utf8> (null for a code outside the table); label: large_utf8
//   event_markers   variant_path: large_utf8; sys_time: timestamp[us, UTC]; annotation:
//                   large_utf8; lat, lon: float64
//   styles          variant_path, icon_name, color: large_utf8
//   channels        name, unit, description: utf8; period_deg: float64; components:
//                   list<utf8>; sample_count: int64
//   channel samples time: timestamp[us, UTC]; value: float64, or fixed_size_list<float64>
//                   of a vector channel; the value field's metadata holds the unit,
//                   description, period_deg and components.

#include <cstddef>
#include <memory>

#include "navolith/arrow.hpp"
#include "navolith/channel.hpp"
#include "navolith/nav_file.hpp"

namespace navolith::arrow {

// One record batch and what keeps the memory it describes alive.
struct Table {
    ArrayView batch;
    KeepAlive keep_alive;
};

using Content = std::shared_ptr<const NavFile>;

Table points_table(const Content& file);
Table markers_table(const Content& file);
Table event_markers_table(const Content& file);
Table styles_table(const Content& file);
Table channels_table(const Content& file);
// The samples of channel `index` of the content (below its channel count).
Table channel_samples_table(const Content& file, std::size_t index);
// The samples of `channel`, which the export keeps alive: a pointer into a content
// (sharing its ownership) keeps the whole content alive.
Table channel_samples_table(std::shared_ptr<const ChannelColumns> channel);

}  // namespace navolith::arrow
