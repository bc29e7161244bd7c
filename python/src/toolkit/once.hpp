#pragma once
// Process-wide caches: one object filled on first use and kept for the life of the
// process. The fill runs under the interpreter lock the caller holds, which is never
// released here; Python code inside a fill may let another thread run and fill the same
// cache, and then the fill that ends second is dropped for the first.

#include <Python.h>

#include <atomic>

namespace navolith::py {

class ProcessCache {
  public:
    // The cached object (borrowed), filling it with `fill` (a new reference, or nullptr
    // with the Python error set) when it is still empty. A failed fill leaves the cache
    // empty, so a later call tries again.
    template <class Fill>
    PyObject* get(Fill&& fill) {
        if (PyObject* cached = value_.load(std::memory_order_acquire)) return cached;
        PyObject* filled = fill();
        if (!filled) return nullptr;
        PyObject* first = nullptr;
        if (value_.compare_exchange_strong(first, filled, std::memory_order_acq_rel)) return filled;
        Py_DECREF(filled);  // another thread, or a fill nested in this one, filled it first
        return first;
    }

  private:
    std::atomic<PyObject*> value_{nullptr};
};

// The attribute `attribute` of the module `module` (a new reference).
PyObject* import_attribute(const char* module, const char* attribute);

}  // namespace navolith::py
