#pragma once
// The classes of the module. Each returns its class object (borrowed), built once per
// process on first call; nullptr with the Python error set when it cannot be built.

#include <Python.h>

namespace navolith::py {

PyObject* satellite_class();
PyObject* satellite_report_class();
PyObject* nav_fix_class();
PyObject* annotation_class();
PyObject* meta_class();
PyObject* event_marker_class();
PyObject* event_marker_style_class();

}  // namespace navolith::py
