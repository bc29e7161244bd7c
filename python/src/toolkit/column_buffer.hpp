#pragma once
// A column of the content handed to Python as a read-only memoryview over its own memory
// (the buffer protocol, so numpy.asarray shares it). The exporting object holds a
// keep-alive of the content; the memoryview holds the exporter.

#include <Python.h>

#include <cstddef>
#include <string>

#include "navolith/arrow.hpp"
#include "toolkit/ref.hpp"

namespace navolith::py {

struct ColumnMemory {
    arrow::KeepAlive keep_alive;
    const void* data = nullptr;
    Py_ssize_t length = 0;
    Py_ssize_t itemsize = 0;
    std::string format;  // a struct-module format: "d", "f", "Q", "q", "I", "B"
};

// The class of the exporting objects (borrowed; nullptr with an error set).
PyObject* column_buffer_class();

// A new read-only, one-dimensional memoryview of `column`; an empty Ref with an error set on failure.
Ref column_memoryview(ColumnMemory column);

}  // namespace navolith::py
