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

#include "navolith/records.hpp"
#include "navolith/timestamp.hpp"
#include "toolkit/ref.hpp"

namespace navolith::py {

// Numbers are float64 (any integer or float element type is widened); times are
// microseconds since the epoch (int64, datetime64 of any unit, Arrow timestamps with a
// time zone, or timezone-aware datetimes); satellites are each row's tracked satellites
// (an Arrow list of satellite structs, or a sequence of lists of Satellite objects).
enum class ColumnKind { Number, Time, Satellites };

// One column read into core values. Reading stops at the first row that fails to
// convert; that row and its exception are kept, so a caller checking rows in order
// raises the first bad row of all its columns.
struct ColumnValues {
    std::vector<double> numbers;                  // a Number column
    std::vector<std::int64_t> micros;             // a Time column
    std::vector<std::vector<Satellite>> tracked;  // a Satellites column (absent: no report)
    std::vector<std::uint8_t> present;            // one byte per row; empty when every row is present
    std::size_t rows = 0;
    std::optional<std::size_t> bad_row;
    Ref error;  // the exception of bad_row

    bool has(std::size_t row) const { return present.empty() || present[row] != 0; }
    // Raises the exception of bad_row (once).
    void raise_bad_row();
};

// Whether `object` is read as an array (a buffer or __array_interface__, not a str, list or tuple).
bool is_array_column(PyObject* object);

// A column argument: an array, else a sequence whose elements convert as single
// arguments do (None is an absent row when `optional`). Nothing with the error set when
// the object as a whole is refused.
std::optional<ColumnValues> read_column(PyObject* object, ColumnKind kind, bool optional);

// The columns of an object with __arrow_c_stream__ or __arrow_c_array__ (a table, a
// record batch, a dataframe), by name; `kind_of(name)` gives each column's kind, or
// nothing with the error set for a name it does not take.
template <class KindOf>
std::optional<std::vector<std::pair<std::string, ColumnValues>>> read_arrow_columns(PyObject* object,
                                                                                    KindOf&& kind_of);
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

// ---- details ---------------------------------------------------------------------------

struct ArrowColumnReader {
    virtual ~ArrowColumnReader() = default;
    virtual std::optional<ColumnKind> kind_of(const std::string& name) = 0;
};
std::optional<std::vector<std::pair<std::string, ColumnValues>>> read_arrow_columns_with(
    PyObject* object, ArrowColumnReader& reader);

template <class KindOf>
std::optional<std::vector<std::pair<std::string, ColumnValues>>> read_arrow_columns(PyObject* object,
                                                                                    KindOf&& kind_of) {
    struct Reader final : ArrowColumnReader {
        KindOf& kind;
        explicit Reader(KindOf& k) : kind(k) {}
        std::optional<ColumnKind> kind_of(const std::string& name) override { return kind(name); }
    } reader(kind_of);
    return read_arrow_columns_with(object, reader);
}

}  // namespace navolith::py
