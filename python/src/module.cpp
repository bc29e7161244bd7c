// The extension module _navolith_sdk: multi-phase initialisation with one execution step.
#include <Python.h>

namespace {

int exec_module(PyObject* module) {
    if (!PyModule_Check(module)) {
        PyErr_SetString(PyExc_TypeError, "expected a module object");
        return -1;
    }
    PyObject* all = PyList_New(0);
    if (!all) return -1;
    if (PyModule_AddObjectRef(module, "__all__", all) < 0) {
        Py_DECREF(all);
        return -1;
    }
    Py_DECREF(all);
    return 0;
}

PyModuleDef_Slot slots[] = {
    {Py_mod_exec, reinterpret_cast<void*>(exec_module)},
    {0, nullptr},
};

PyModuleDef module_def = {
    PyModuleDef_HEAD_INIT, "_navolith_sdk", "", 0, nullptr, slots, nullptr, nullptr, nullptr,
};

}  // namespace

PyMODINIT_FUNC PyInit__navolith_sdk() { return PyModuleDef_Init(&module_def); }
