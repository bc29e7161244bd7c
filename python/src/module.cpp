// The extension module _navolith_sdk: multi-phase initialisation with one execution step.
#include <Python.h>

#include <array>
#include <cstring>

#include "analysis.hpp"
#include "classes/classes.hpp"
#include "functions.hpp"
#include "log_bridge.hpp"
#include "toolkit/ref.hpp"

namespace navolith::py {
namespace {

// One row per registered name, in registration order. A class row holds the function
// that returns its class object; a row whose class is not available yet is null and
// skipped. Function rows name a PyMethodDef of module_functions().
struct Registration {
    const char* name;
    PyObject* (*class_object)();
};

constexpr std::array<Registration, 33> REGISTRATIONS = {{
    {"Satellite", &satellite_class},
    {"SatelliteReport", &satellite_report_class},
    {"Unit", &unit_class},
    {"ChannelUnit", &channel_unit_class},
    {"Channel", &channel_class},
    {"NavFix", &nav_fix_class},
    {"Annotation", &annotation_class},
    {"Meta", &meta_class},
    {"NavPoint", &nav_point_class},
    {"Marker", &marker_class},
    {"EventMarker", &event_marker_class},
    {"EventMarkerStyle", &event_marker_style_class},
    {"EventMarkerPoint", &event_marker_point_class},
    {"NavPointSequence", &nav_point_sequence_class},
    {"NavPointIterator", &nav_point_iterator_class},
    {"MarkerSequence", &marker_sequence_class},
    {"MarkerIterator", &marker_iterator_class},
    {"EventMarkerPointSequence", &event_marker_point_sequence_class},
    {"EventMarkerPointIterator", &event_marker_point_iterator_class},
    {"ChannelSequence", &channel_sequence_class},
    {"ChannelIterator", &channel_iterator_class},
    {"EventMarkerStyleSequence", &event_marker_style_sequence_class},
    {"EventMarkerStyleIterator", &event_marker_style_iterator_class},
    {"NavFile", &nav_file_class},
    {"NavFileBuilder", &nav_file_builder_class},
    {"constellation_from_name", nullptr},
    {"marker_icon_from_name", nullptr},
    {"mps_from_kmh", nullptr},
    {"mps_from_knots", nullptr},
    {"kmh_from_mps", nullptr},
    {"knots_from_mps", nullptr},
    {"snr_is_no_data_sentinel", nullptr},
    {"_native_sdk_enum_members", nullptr},
}};

// Private classes of the package's own Python modules: attributes of the module, not
// in __all__.
constexpr std::array<Registration, 7> PRIVATE_CLASSES = {{
    {"_FileScan", &file_scan_class},
    {"_GpxParser", &gpx_parser_class},
    {"_AnalysisTable", &analysis_table_class},
    {"_FitReader", &fit_reader_class},
    {"_CsvReader", &csv_reader_class},
    {"_NmeaParser", &nmea_parser_class},
    {"_FixQuality", &fix_quality_class},
}};

// Sets the attribute and appends the name to __all__ (created by the first registration).
bool register_name(PyObject* module, const char* name, PyObject* value) {
    Ref all = Ref::steal(PyObject_GetAttrString(module, "__all__"));
    if (!all) {
        if (!PyErr_ExceptionMatches(PyExc_AttributeError)) return false;
        PyErr_Clear();
        all = Ref::steal(PyList_New(0));
        if (!all || PyModule_AddObjectRef(module, "__all__", all.get()) < 0) return false;
    }
    Ref text = Ref::steal(PyUnicode_FromString(name));
    if (!text) return false;
    return PyModule_AddObjectRef(module, name, value) == 0 && PyList_Append(all.get(), text.get()) == 0;
}

PyMethodDef* function_named(const char* name) {
    for (PyMethodDef& def : module_functions()) {
        if (std::strcmp(def.ml_name, name) == 0) return &def;
    }
    return nullptr;
}

// The functions' __module__ is the extension's own name, however the package imports it.
Ref make_function(PyMethodDef* def) {
    Ref module_name = Ref::steal(PyUnicode_FromString("_navolith_sdk"));
    if (!module_name) return {};
    return Ref::steal(PyCFunction_NewEx(def, nullptr, module_name.get()));
}

bool register_all(PyObject* module) {
    for (const Registration& row : REGISTRATIONS) {
        Ref value;
        if (row.class_object) {
            value = Ref::borrow(row.class_object());
        } else if (PyMethodDef* def = function_named(row.name)) {
            value = make_function(def);
        } else {
            continue;  // not built yet
        }
        if (!value || !register_name(module, row.name, value.get())) return false;
    }
    for (const Registration& row : PRIVATE_CLASSES) {
        PyObject* value = row.class_object();
        if (!value || PyModule_AddObjectRef(module, row.name, value) < 0) return false;
    }
    // The analysis functions navolith_sdk.track calls: attributes, not in __all__.
    for (PyMethodDef& def : analysis_functions()) {
        Ref function = make_function(&def);
        if (!function || PyModule_AddObjectRef(module, def.ml_name, function.get()) < 0) return false;
    }
    return true;
}

int exec_module(PyObject* module) {
    if (!PyModule_Check(module)) {
        PyErr_SetString(PyExc_TypeError, "expected a module object");
        return -1;
    }
    connect_core_log();
    return register_all(module) ? 0 : -1;
}

PyModuleDef_Slot module_slots[] = {
    {Py_mod_exec, reinterpret_cast<void*>(exec_module)},
    {0, nullptr},
};

PyModuleDef module_definition = {
    PyModuleDef_HEAD_INIT, "_navolith_sdk", "", 0, nullptr, module_slots, nullptr, nullptr, nullptr,
};

}  // namespace
}  // namespace navolith::py

// The module's one exported symbol, found by name when Python imports it.
PyMODINIT_FUNC PyInit__navolith_sdk();

PyMODINIT_FUNC PyInit__navolith_sdk() {
    return PyModuleDef_Init(&navolith::py::module_definition);
}
