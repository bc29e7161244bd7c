#pragma once
// The track analysis functions (private attributes of the module, called by
// navolith_sdk.track) and the class of their tables.

#include <Python.h>

#include <span>

namespace navolith::py {

std::span<PyMethodDef> analysis_functions();

// The class of analysis result tables (borrowed; nullptr with an error set).
PyObject* analysis_table_class();

}  // namespace navolith::py
