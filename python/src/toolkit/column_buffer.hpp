#pragma once
// A column of the content handed to Python as a read-only memoryview over its own memory
// (the buffer protocol, so numpy.asarray shares it). The exporting object holds a
// keep-alive of the content; the memoryview holds the exporter.

#include <Python.h>

#include <cstddef>
#include <span>
#include <string>
#include <vector>

#include "navolith/arrow.hpp"
#include "toolkit/ref.hpp"

namespace navolith::py {

struct ColumnMemory {
    arrow::KeepAlive keep_alive;
    const void* data = nullptr;
    Py_ssize_t length = 0;
    Py_ssize_t itemsize = 0;
    std::string format;    // a struct-module format: "d", "f", "Q", "q", "I", "B"
    Py_ssize_t width = 0;  // above 0: two-dimensional, `length` rows of `width` values
    std::string name;      // the column's name among its content's columns
};

// The class of the exporting objects (borrowed; nullptr with an error set).
PyObject* column_buffer_class();

// A new read-only memoryview of `column` (one-dimensional, or rows by width); an empty Ref
// with an error set on failure.
Ref column_memoryview(ColumnMemory column);

// The memoryview of the column of `columns` named `name` (a str), or KeyError
// "no numeric {what} column named {name!r}"; nullptr with the error set on failure.
PyObject* named_column(std::vector<ColumnMemory> columns, PyObject* name, const char* what);

// A column of instants in microseconds since the epoch (format "q" or "Q"), which
// column() also gives under `name` as a numpy datetime64[us] array.
struct DatetimeColumn {
    std::string name;
    ColumnMemory micros;
    bool absent_as_all_ones = false;  // all ones marks an absent value, which becomes NaT
};

// As named_column, and each of `times` under its own name as a read-only numpy
// datetime64[us] array: the content's own memory, or a copy with NaT for absent values
// where the column holds any. Needs numpy (ImportError without it).
PyObject* named_column(std::vector<ColumnMemory> columns, std::vector<DatetimeColumn> times, PyObject* name,
                       const char* what);

// A new dict of every column's memoryview by name; nullptr with the error set on failure.
PyObject* column_dict(std::vector<ColumnMemory> columns);

}  // namespace navolith::py
