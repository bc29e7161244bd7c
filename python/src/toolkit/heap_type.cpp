/*
 * Builds a Python class from its spec through the caller's cache.
 */
#include "toolkit/heap_type.hpp"

namespace navolith::py {

PyObject* build_class(ProcessCache& cache, PyType_Spec& definition) {
    return cache.get([&] { return PyType_FromSpec(&definition); });
}

}  // namespace navolith::py
