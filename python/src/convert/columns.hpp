#pragma once
// Whole columns as arguments: numbers or times read in one call from a buffer (numpy
// arrays, array.array), an object with numpy's __array_interface__ (datetime64 arrays,
// which export no buffer), an Arrow table's columns, or a sequence taken element by
// element as list parameters are. Array columns are read without a Python object per value.

#include <Python.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "navolith/arrow_c.hpp"
#include "navolith/arrow_import.hpp"
#include "navolith/records.hpp"
#include "navolith/timestamp.hpp"
#include "toolkit/ref.hpp"

namespace navolith::py {

// Numbers are float64 (any integer or float element type is widened); times are
// microseconds since the epoch (int64, datetime64 of any unit, Arrow timestamps with a
// time zone, or timezone-aware datetimes); satellites are each row's tracked satellites
// (an Arrow list of satellite structs, or a sequence of lists of Satellite objects).
using arrow::ColumnKind;

// One column read into core values, as the core's Arrow import reads it; the exception
// of its bad row, if any, is kept with it.
struct ColumnValues : arrow::ImportedColumn {
    Ref error;  // the exception of bad_row
    // Raises the exception of bad_row (once).
    void raise_bad_row();
};

// Whether `object` is read as an array (a buffer or __array_interface__, not a str, list or tuple).
bool is_array_column(PyObject* object);

// A column argument: an array, else a sequence whose elements convert as single
// arguments do (None is an absent row when `optional`). Nothing with the error set when
// the object as a whole is refused.
std::optional<ColumnValues> read_column(PyObject* object, ColumnKind kind, bool optional);

// The Arrow data of an object with __arrow_c_stream__ (a stream) or __arrow_c_array__
// (a schema and an array), moved out of its capsules into `source`; false with the
// error set on failure. What was taken is released with `source`.
struct ArrowSource {
    std::optional<arrow::OwnedArrow<ArrowArrayStream>> stream;
    arrow::OwnedArrow<ArrowSchema> schema;
    arrow::OwnedArrow<ArrowArray> array;
};
bool take_arrow_source(PyObject* object, ArrowSource& source);
// Whether `object` offers its data through the Arrow PyCapsule interface.
bool is_arrow_source(PyObject* object);

// A column of satellite reports: an Arrow list array (or a stream of them) whose items are
// structs of the fields constellation (the names "gps", "glonass", ... as text or
// dictionary), prn (integers), and optionally in_fix (booleans), elevation, azimuth and
// snr (numbers; null is absent), or a sequence with one entry per row: None for a row
// without a report, else a sequence of satellites each converted by `satellite`. A null
// list is a row without a report. Every satellite gets the checks of Satellite; the first
// bad one makes its row bad, noted with the satellite and the field.
using SatelliteElement = std::optional<Satellite> (*)(PyObject*);
std::optional<ColumnValues> read_satellite_column(PyObject* object, SatelliteElement satellite);

// A list-of-times or list-of-floats parameter: a sequence taken element by element as
// list parameters are, or an array column read whole, in which every row holds a value.
std::optional<std::vector<Timestamp>> to_time_list(PyObject* object);
std::optional<std::vector<double>> to_number_list(PyObject* object);

}  // namespace navolith::py
