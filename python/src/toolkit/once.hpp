#pragma once
// Process-wide caches: one object filled on first use and kept for the life of the
// process. A thread that must wait for another thread filling the cache gives up the
// interpreter lock while it waits, and takes it back before it fills or reads.

#include <Python.h>

#include <atomic>
#include <mutex>

namespace navolith::py {

class ProcessCache {
  public:
    // The cached object (borrowed), filling it with `fill` (a new reference, or nullptr
    // with the Python error set) when it is still empty. A failed fill leaves the cache
    // empty, so a later call tries again.
    template <class Fill>
    PyObject* get(Fill&& fill) {
        if (PyObject* cached = value_.load(std::memory_order_acquire)) return cached;
        PyThreadState* thread = PyEval_SaveThread();
        std::unique_lock lock(mutex_);
        PyEval_RestoreThread(thread);
        PyObject* cached = value_.load(std::memory_order_acquire);
        if (cached) return cached;
        PyObject* filled = fill();
        // A fill that re-entered this cache on the same thread may have filled it already.
        if (PyObject* nested = value_.load(std::memory_order_acquire)) {
            Py_XDECREF(filled);
            return nested;
        }
        if (filled) value_.store(filled, std::memory_order_release);
        return filled;
    }

  private:
    std::atomic<PyObject*> value_{nullptr};
    std::recursive_mutex mutex_;
};

// The attribute `attribute` of the module `module` (a new reference).
PyObject* import_attribute(const char* module, const char* attribute);

}  // namespace navolith::py
