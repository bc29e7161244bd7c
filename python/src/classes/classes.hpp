#pragma once
// The classes of the module. Each *_class() returns its class object (borrowed), built
// once per process on first call; nullptr with the Python error set when it cannot be
// built. Each new_*() wraps a core value into a new object of its class (a new
// reference), for the places that hand core values back to Python.

#include <Python.h>

#include "navolith/event_marker.hpp"
#include "navolith/records.hpp"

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

}  // namespace navolith::py
