#include "toolkit/heap_type.hpp"

namespace navolith::py {

PyObject* build_class(ProcessCache& cache, PyType_Spec& spec) {
    return cache.get([&] { return PyType_FromSpec(&spec); });
}

}  // namespace navolith::py
