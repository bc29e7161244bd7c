#pragma once
// The classes of the module. Each *_class() returns its class object (borrowed), built
// once per process on first call; nullptr with the Python error set when it cannot be
// built. Each new_*() wraps a core value into a new object of its class (a new
// reference), for the places that hand core values back to Python.

#include <Python.h>

#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "navolith/arrow_import.hpp"
#include "navolith/channel.hpp"
#include "navolith/event_marker.hpp"
#include "navolith/nav_file.hpp"
#include "navolith/records.hpp"
#include "navolith/units.hpp"

namespace navolith::py {

PyObject* satellite_class();
PyObject* satellite_report_class();
PyObject* nav_fix_class();
PyObject* annotation_class();
PyObject* meta_class();
PyObject* event_marker_class();
PyObject* event_marker_style_class();

PyObject* new_satellite(Satellite value);
PyObject* new_satellite_report(SatelliteReport value);
PyObject* new_nav_fix(NavFix value);
PyObject* new_annotation(Annotation value);
PyObject* new_meta(Meta value);
PyObject* new_event_marker(EventMarker value);
PyObject* new_event_marker_style(EventMarkerStyle value);

// Channels and their units.
PyObject* unit_class();
PyObject* channel_unit_class();
PyObject* channel_class();
PyObject* new_channel_unit(ChannelUnit value);
// A new Channel over channel `index` of a file's content, which it keeps alive.
PyObject* new_file_channel(const std::shared_ptr<const NavFile>& file, std::size_t index);
// A copy of the channel of a Channel object (TypeError naming `target` for another object).
std::optional<Channel> copy_channel(PyObject* object, PyObject* type, std::string_view target);

// The elements of a read file's sequences.
PyObject* nav_point_class();
PyObject* marker_class();
PyObject* event_marker_point_class();
PyObject* new_nav_point(NavPoint value);
PyObject* new_marker(Marker value);
PyObject* new_event_marker_point(EventMarkerPoint value);

// The sequences over a file's content and their iterators.
PyObject* nav_point_sequence_class();
PyObject* nav_point_iterator_class();
PyObject* marker_sequence_class();
PyObject* marker_iterator_class();
PyObject* event_marker_point_sequence_class();
PyObject* event_marker_point_iterator_class();
PyObject* channel_sequence_class();
PyObject* channel_iterator_class();
PyObject* event_marker_style_sequence_class();
PyObject* event_marker_style_iterator_class();

enum class ContentList { Points, Markers, EventMarkers, Styles, Channels };
// A new sequence over one list of the shared content.
PyObject* new_content_sequence(ContentList list, std::shared_ptr<const NavFile> file);

// The file and its builder.
PyObject* nav_file_class();
PyObject* nav_file_builder_class();
// A new NavFile object owning `content`.
PyObject* new_nav_file(NavFile content);

// Many files as one Arrow stream (private: navolith_sdk.dataset builds on it).
PyObject* file_scan_class();

// The fixes of a column source (a mapping of names to columns, or an Arrow table), every
// row checked as NavFix checks its arguments, each with its satellite report when the
// source has a satellites column and the row one. At the first bad row, nothing with the
// error set, noted with the row and the column.
std::optional<arrow::ImportedFixes> fixes_from_columns(PyObject* source);

// The GPX import's parser, a private class: Python feeds it a document's bytes and gets
// the track and route points back as whole columns.
PyObject* gpx_parser_class();
PyObject* fit_reader_class();
// The CSV import's reader, a private class: Python feeds it a table's bytes and gets each
// group's rows back as whole fix columns.
PyObject* csv_reader_class();

// The NMEA import's parser, a private class: Python feeds it a log's bytes and gets the
// finished recording back.
PyObject* nmea_parser_class();
// The quality columns of a file's points (navolith/quality.hpp), a private class that
// navolith_sdk.track wraps.
PyObject* fix_quality_class();

}  // namespace navolith::py
