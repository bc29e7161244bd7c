/*
 * Checks that an argument may serve as a list, then gives its iterator and a length for reserving
 * space.
 */
#include "convert/sequence.hpp"

#include "toolkit/errors.hpp"
#include "toolkit/once.hpp"

namespace navolith::py {

PyObject* sequence_class() {
    static ProcessCache cache;
    return cache.get([] { return import_attribute("collections.abc", "Sequence"); });
}

Ref iterate_list_argument(PyObject* object, std::size_t& size_hint) {
    // Tested first because a str is itself a Sequence and would pass below.
    if (PyUnicode_Check(object)) {
        raise_type_error("a 'str' is not accepted as a list");
        return {};
    }
    // Lists and tuples skip the slower abstract class check.
    if (!PyList_Check(object) && !PyTuple_Check(object)) {
        PyObject* sequence = sequence_class();
        if (!sequence) return {};
        const int is_sequence = PyObject_IsInstance(object, sequence);
        if (is_sequence < 0) return {};
        if (is_sequence == 0) {
            raise_not_instance(object, "Sequence");
            return {};
        }
    }
    const Py_ssize_t length = PyObject_Size(object);
    if (length < 0) {
        // Only the hint is lost, but the error must go: to_list would take it for a failed
        // iteration.
        PyErr_Clear();
    } else {
        size_hint = static_cast<std::size_t>(length);
    }
    return Ref::steal(PyObject_GetIter(object));
}

}  // namespace navolith::py
