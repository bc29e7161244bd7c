/*
 * Reads a whole Python argument into a ColumnValues of numbers, times or satellite lists, and
 * builds plain lists on top of it. read_column picks a buffer, numpy's array interface or plain
 * iteration; satellite columns pick Arrow capsules or nested iteration. Two failures are kept
 * apart: an object refused as a whole gives nullopt with the Python error set, while a row that
 * fails to convert is stored in the column with its exception, and the column is still returned.
 * Callers must therefore look at bad_row even on success, as full_array_column does before the
 * list functions use the values.
 */
#include "convert/columns.hpp"

#include <cstring>
#include <limits>
#include <string_view>

#include "convert/scalars.hpp"
#include "convert/sequence.hpp"
#include "convert/timestamp.hpp"
#include "navolith/arrow_c.hpp"
#include "navolith/enums.hpp"
#include "navolith/timestamp.hpp"
#include "toolkit/buffers.hpp"
#include "toolkit/errors.hpp"

namespace navolith::py {
namespace {

// The exception being raised, taken out of the interpreter's error state.
Ref take_raised() {
    return Ref::steal(PyErr_GetRaisedException());
}

// Marks `row` bad with the exception being raised.
void keep_bad_row(ColumnValues& column, std::size_t row) {
    column.bad_row = row;
    // An exception must be pending here. Taking it clears the interpreter's error state, so the
    // reading loops can go on calling Python, and a later PyErr_Occurred reports only a new
    // failure.
    column.error = take_raised();
}

// Sets one time row from a count of `per` microseconds (0: nanoseconds); a time outside
// the supported range makes the row bad.
bool add_time(ColumnValues& column, std::size_t row, std::int64_t count, std::int64_t per,
              std::string_view unit) {
    // A count of 5 with `per` 1000 stands for 5000 microseconds. The false result tells the
    // reading loop to stop, so the first bad row is the one kept and the rows after it stay at the
    // 0 set by size_for.
    auto micros = arrow::micros_of_count(count, per, unit);
    if (!micros) {
        raise_error(micros.error());
        keep_bad_row(column, row);
        return false;
    }
    column.micros[row] = *micros;
    return true;
}

// Fills the vector of the given kind and leaves the other one alone. The zeros are placeholders
// for rows that turn out absent, bad or unread, so that a row number is also an index into the
// vector.
void size_for(ColumnValues& column, ColumnKind kind, std::size_t rows) {
    column.rows = rows;
    if (kind == ColumnKind::Number) {
        column.numbers.assign(rows, 0.0);
    } else {
        column.micros.assign(rows, 0);
    }
}

// Copies one element out with memcpy, so the data need not be aligned for T. `index` counts
// elements, not bytes.
template <class T>
T load(const void* data, std::size_t index) {
    T value;
    std::memcpy(&value, static_cast<const char*>(data) + index * sizeof(T), sizeof(T));
    return value;
}

const char* kind_text(ColumnKind kind) {
    return kind == ColumnKind::Number ? "a number column" : "a time column";
}

// ---- Buffers -----------------------------------------------------------------------

std::optional<ColumnValues> read_buffer(PyObject* object, ColumnKind kind) {
    HeldBuffer hold;
    // Asking for C-contiguous data lets elements be addressed as index * size below; an exporter
    // that cannot offer it, such as a numpy slice with a step, raises instead.
    if (PyObject_GetBuffer(object, &hold.view, PyBUF_C_CONTIGUOUS | PyBUF_FORMAT) < 0) return std::nullopt;
    // Set only after the view was obtained, since a failed request leaves nothing to give back.
    hold.held = true;
    const Py_buffer& view = hold.view;
    if (view.ndim != 1) {
        raise_value_error("a column must be one-dimensional, not of " + std::to_string(view.ndim) +
                          " dimensions");
        return std::nullopt;
    }
    // By the buffer protocol, a null format means unsigned bytes.
    std::string_view format = view.format != nullptr ? view.format : "B";
    // Drops a native or little-endian prefix, so "<q" becomes "q". A big-endian ">q" keeps its
    // prefix, is then not a single character, and ends in the TypeError below.
    if (!format.empty() && (format[0] == '@' || format[0] == '=' || format[0] == '<'))
        format.remove_prefix(1);
    // An item size of zero would divide by zero, so it counts as no rows.
    const std::size_t rows = view.itemsize > 0 ? static_cast<std::size_t>(view.len / view.itemsize) : 0;
    ColumnValues column;
    size_for(column, kind, rows);
    const bool single = format.size() == 1;
    // A false result means that the element type is not one that can be widened; control then
    // falls through to the TypeError at the end.
    if (kind == ColumnKind::Number && single &&
        arrow::widen_numbers(format[0], view.buf, 0, rows, column.numbers.data())) {
        return column;
    }
    // The item size is tested as well as the letter because the width of 'l' depends on the
    // platform: 8 bytes on 64-bit Linux, 4 on Windows.
    if (kind == ColumnKind::Time && single && view.itemsize == 8 &&
        (format[0] == 'q' || format[0] == 'l' || format[0] == 'n')) {
        for (std::size_t i = 0; i < rows; ++i) {
            // A plain int64 is taken as microseconds, hence 1 per count. A bad time ends the loop,
            // but the column is still returned with that row noted in it.
            if (!add_time(column, i, load<std::int64_t>(view.buf, i), 1, "us")) break;
        }
        return column;
    }
    raise_type_error(std::string(kind_text(kind)) + " cannot hold elements of the buffer format '" +
                     std::string(view.format != nullptr ? view.format : "B") +
                     (kind == ColumnKind::Time ? "' (times are int64 microseconds or datetime64)" : "'"));
    return std::nullopt;
}

// ---- numpy's __array_interface__ (datetime64 arrays) --------------------------------

// Whether the array interface of `object` describes datetime64 elements (never fails).
bool is_datetime_array(PyObject* object) {
    // A probe used to choose a reader, so errors from the lookup and the text conversion are
    // cleared, not reported. For "<M8[us]", the two characters after the byte order are "M8". The
    // unit is not looked at here; read_array_interface refuses the ones it cannot use.
    Ref interface = Ref::steal(PyObject_GetAttrString(object, "__array_interface__"));
    if (!interface || !PyDict_Check(interface.get())) {
        PyErr_Clear();
        return false;
    }
    PyObject* typestr = PyDict_GetItemString(interface.get(), "typestr");
    if (!typestr || !PyUnicode_Check(typestr)) return false;
    auto type = to_text(typestr);
    if (!type) {
        PyErr_Clear();
        return false;
    }
    return type->size() > 3 && type->substr(1, 2) == "M8";
}

std::optional<ColumnValues> read_array_interface(PyObject* object, ColumnKind kind) {
    Ref interface = Ref::steal(PyObject_GetAttrString(object, "__array_interface__"));
    if (!interface) return std::nullopt;
    if (!PyDict_Check(interface.get())) {
        raise_type_error("__array_interface__ must be a dict");
        return std::nullopt;
    }
    // These are borrowed references, valid while `interface` keeps the dict alive. A missing key
    // gives null, which is an error for the first three but allowed for strides.
    PyObject* typestr = PyDict_GetItemString(interface.get(), "typestr");
    PyObject* shape = PyDict_GetItemString(interface.get(), "shape");
    PyObject* data = PyDict_GetItemString(interface.get(), "data");
    PyObject* strides = PyDict_GetItemString(interface.get(), "strides");
    if (!typestr || !PyUnicode_Check(typestr) || !shape || !PyTuple_Check(shape) || !data ||
        !PyTuple_Check(data) || PyTuple_Size(data) < 1) {
        raise_type_error("an array column needs the typestr, shape and data of __array_interface__");
        return std::nullopt;
    }
    auto type = to_text(typestr);
    if (!type) return std::nullopt;
    // "<M8[us]": a little-endian datetime64 of one unit.
    const std::string_view text = *type;
    // The length test asks for at least one character between the brackets: "<M8[]" has 5 and is
    // refused. Big-endian types start with '>' and are refused too.
    const bool is_datetime = text.size() > 5 && (text[0] == '<' || text[0] == '|' || text[0] == '=') &&
                             text.substr(1, 3) == "M8[" && text.back() == ']';
    if (kind != ColumnKind::Time || !is_datetime) {
        raise_type_error(std::string(kind_text(kind)) + " cannot hold elements of the array type '" + *type +
                         "'");
        return std::nullopt;
    }
    // Skips the 4 characters before the unit and the closing bracket: "<M8[us]" has 7 characters,
    // so 7 - 5 = 2 are taken from position 4, giving "us". The view points into `type`, which must
    // outlive it.
    const std::string_view unit = text.substr(4, text.size() - 5);
    auto per = arrow::micros_per_count(unit);
    if (!per) {
        raise_type_error("a time column cannot hold datetime64 of the unit '" + std::string(unit) + "'");
        return std::nullopt;
    }
    if (PyTuple_Size(shape) != 1) {
        raise_value_error("a column must be one-dimensional, not of " + std::to_string(PyTuple_Size(shape)) +
                          " dimensions");
        return std::nullopt;
    }
    const Py_ssize_t length = PyLong_AsSsize_t(PyTuple_GetItem(shape, 0));
    if (length < 0) return std::nullopt;
    // Without strides the elements lie side by side, 8 bytes apart.
    Py_ssize_t step = 8;
    if (strides && strides != Py_None) {
        if (!PyTuple_Check(strides) || PyTuple_Size(strides) != 1) {
            raise_value_error("a column must be one-dimensional");
            return std::nullopt;
        }
        step = PyLong_AsSsize_t(PyTuple_GetItem(strides, 0));
        // A stride may be negative, as in a reversed array, so -1 alone does not prove a failure;
        // the error state has to be asked.
        if (step == -1 && PyErr_Occurred()) return std::nullopt;
    }
    void* address = PyLong_AsVoidPtr(PyTuple_GetItem(data, 0));
    // A null address is accepted when no error is set, because zero converts to null as well.
    if (!address && PyErr_Occurred()) return std::nullopt;
    ColumnValues column;
    size_for(column, kind, static_cast<std::size_t>(length));
    const auto* base = static_cast<const char*>(address);
    for (Py_ssize_t i = 0; i < length; ++i) {
        std::int64_t count = 0;
        // The stride is in bytes: with a step of 16, row 3 is read 48 bytes from the base. memcpy
        // allows for strides that leave a count unaligned.
        std::memcpy(&count, base + i * step, sizeof count);
        const auto row = static_cast<std::size_t>(i);
        // numpy stores NaT as the smallest int64. It has to be caught before add_time, which would
        // treat it as a real count.
        if (count == std::numeric_limits<std::int64_t>::min()) {  // NaT
            column.mark_absent(row);
            continue;
        }
        if (!add_time(column, row, count, *per, unit)) break;
    }
    return column;
}

// ---- Sequences -----------------------------------------------------------------------

std::optional<ColumnValues> read_sequence(PyObject* object, ColumnKind kind, bool optional) {
    // Converts element by element. The value vectors grow only up to the first bad row, then are
    // padded to the full row count at the end.
    std::size_t size_hint = 0;
    Ref iterator = iterate_list_argument(object, size_hint);
    if (!iterator) return std::nullopt;
    ColumnValues column;
    std::vector<std::uint8_t> present;
    present.reserve(size_hint);
    std::size_t row = 0;
    bool any_absent = false;
    for (; Ref item = Ref::steal(PyIter_Next(iterator.get())); ++row) {
        // Iteration goes on so that `rows` covers the whole sequence, while no further element is
        // converted and the first exception is kept.
        if (column.bad_row) continue;  // only counted after the first bad row
        if (optional && item.get() == Py_None) {
            // An absent row still pushes a placeholder value, which keeps the values lined up with
            // the row numbers.
            present.push_back(0);
            any_absent = true;
            if (kind == ColumnKind::Number)
                column.numbers.push_back(0.0);
            else
                column.micros.push_back(0);
            continue;
        }
        present.push_back(1);
        if (kind == ColumnKind::Number) {
            auto value = to_double(item.get());
            if (!value) {
                keep_bad_row(column, row);
                continue;
            }
            column.numbers.push_back(*value);
        } else {
            auto value = to_timestamp(item.get());
            if (!value) {
                keep_bad_row(column, row);
                continue;
            }
            column.micros.push_back(to_unix_micros(*value));
        }
    }
    // PyIter_Next returns null both at the end and on failure. Conversion errors were already
    // moved into the column, so an error pending here comes from the iterator and refuses the
    // whole object.
    if (PyErr_Occurred()) return std::nullopt;
    column.rows = row;
    // If row 2 of 5 was bad, two values were pushed and three zeros are added. The vector of the
    // other kind is left empty.
    column.numbers.resize(kind == ColumnKind::Number ? row : 0);
    column.micros.resize(kind == ColumnKind::Time ? row : 0);
    if (any_absent) {
        // The flags are handed over only if some row was absent. Rows left uncounted after a bad
        // one are marked present: None, a bad element and three more rows give 0, 1, 1, 1, 1.
        present.resize(row, 1);
        column.present = std::move(present);
    }
    return column;
}

// ---- Arrow -------------------------------------------------------------------------

// Moves the structure out of a capsule, leaving it released there.
template <class Structure>
bool take_capsule(PyObject* capsule, const char* name, Structure& out) {
    // PyCapsule_GetPointer checks the name as well, and sets the error when it does not match.
    auto* structure = static_cast<Structure*>(PyCapsule_GetPointer(capsule, name));
    if (!structure) return false;
    if (!structure->release) {
        raise_value_error(std::string("the ") + name + " capsule was already consumed");
        return false;
    }
    out = *structure;
    // Clearing the callback marks the capsule's structure as released under the Arrow C interface,
    // so its destructor does not free what `out` now owns.
    structure->release = nullptr;
    return true;
}

// A column read by the core: its row error, if any, becomes the exception kept with it.
ColumnValues from_imported(arrow::ImportedColumn imported) {
    ColumnValues column{std::move(imported), {}};
    if (column.bad_row) {
        raise_error(column.row_error);
        column.error = take_raised();
    }
    return column;
}

}  // namespace

void ColumnValues::raise_bad_row() {
    // release() hands the reference to the interpreter, which steals it. `error` is empty
    // afterwards, so a second call has no exception to raise.
    PyErr_SetRaisedException(error.release());
}

bool is_array_column(PyObject* object) {
    // These types go to the sequence reader even if a subclass adds an array interface. The test
    // must agree with the one in read_column, or full_array_column could end up iterating a
    // sequence.
    if (PyUnicode_Check(object) || PyList_Check(object) || PyTuple_Check(object)) return false;
    return PyObject_CheckBuffer(object) != 0 || PyObject_HasAttrString(object, "__array_interface__") != 0;
}

std::optional<ColumnValues> read_column(PyObject* object, ColumnKind kind, bool optional) {
    if (!PyUnicode_Check(object) && !PyList_Check(object) && !PyTuple_Check(object)) {
        // numpy's datetime64 arrays export no buffer, only their interface.
        const bool has_interface = PyObject_HasAttrString(object, "__array_interface__") != 0;
        // A buffer is preferred when both are offered, except for datetime64, whose unit appears
        // only in the interface.
        if (PyObject_CheckBuffer(object) && !(has_interface && is_datetime_array(object)))
            return read_buffer(object, kind);
        if (has_interface) return read_array_interface(object, kind);
    }
    return read_sequence(object, kind, optional);
}

namespace {

// An array column whose every row holds a value; nothing with the error set, noted with the row.
std::optional<ColumnValues> full_array_column(PyObject* object, ColumnKind kind) {
    // `optional` matters to sequences alone; a NaT in an array still gives an absent row, which
    // the loop below refuses.
    auto column = read_column(object, kind, false);
    if (!column) return std::nullopt;
    for (std::size_t row = 0; row < column->rows; ++row) {
        // The scan runs in row order, so a NaT in row 1 is reported before a bad time in row 3. An
        // empty bad_row compares unequal to every row.
        if (column->bad_row == row) {
            column->raise_bad_row();
        } else if (!column->has(row)) {
            raise_not_instance(Py_None, kind == ColumnKind::Time ? "datetime" : "float");
        } else {
            continue;
        }
        // Reached only with an exception just raised, since a good row has continued; the note is
        // attached to that exception.
        add_note("while processing row " + std::to_string(row));
        return std::nullopt;
    }
    return column;
}

}  // namespace

std::optional<std::vector<Timestamp>> to_time_list(PyObject* object) {
    if (!is_array_column(object)) return to_list(object, to_timestamp);
    auto column = full_array_column(object, ColumnKind::Time);
    if (!column) return std::nullopt;
    std::vector<Timestamp> times;
    times.reserve(column->rows);
    // The dereference relies on add_time having range-checked each count and on full_array_column
    // having refused bad and absent rows.
    for (std::int64_t micros : column->micros) times.push_back(*from_unix_micros(micros));
    return times;
}

std::optional<std::vector<double>> to_number_list(PyObject* object) {
    if (!is_array_column(object)) return to_list(object, to_double);
    auto column = full_array_column(object, ColumnKind::Number);
    if (!column) return std::nullopt;
    // The explicit move is needed because `numbers` is a member and not a local variable, so a
    // plain return would copy it.
    return std::move(column->numbers);
}

bool is_arrow_source(PyObject* object) {
    return PyObject_HasAttrString(object, "__arrow_c_stream__") != 0 ||
           PyObject_HasAttrString(object, "__arrow_c_array__") != 0;
}

bool take_arrow_source(PyObject* object, ArrowSource& source) {
    if (PyObject_HasAttrString(object, "__arrow_c_stream__")) {
        Ref capsule = Ref::steal(PyObject_CallMethod(object, "__arrow_c_stream__", nullptr));
        if (!capsule) return false;
        // The stream is preferred when both methods exist. An engaged `stream` is also what
        // read_arrow_satellites uses to choose its import.
        source.stream.emplace();
        if (!take_capsule(capsule.get(), "arrow_array_stream", source.stream->value)) return false;
        return true;
    }
    Ref pair = Ref::steal(PyObject_CallMethod(object, "__arrow_c_array__", nullptr));
    if (!pair) return false;
    if (!PyTuple_Check(pair.get()) || PyTuple_Size(pair.get()) != 2) {
        raise_type_error("__arrow_c_array__ must give a pair of capsules");
        return false;
    }
    // The items are borrowed from `pair`, which must stay alive until both are moved out. If the
    // second fails, `source` already owns the schema and releases it.
    if (!take_capsule(PyTuple_GetItem(pair.get(), 0), "arrow_schema", source.schema.value)) return false;
    if (!take_capsule(PyTuple_GetItem(pair.get(), 1), "arrow_array", source.array.value)) return false;
    return true;
}

namespace {

std::optional<ColumnValues> read_arrow_satellites(PyObject* object) {
    ArrowSource source;
    if (!take_arrow_source(object, source)) return std::nullopt;
    auto column = source.stream ? arrow::import_satellites(source.stream->value)
                                : arrow::import_satellites(source.schema.value, source.array.value);
    if (!column) {
        raise_error(column.error());
        return std::nullopt;
    }
    return from_imported(std::move(*column));
}

// Each row gets an entry in `tracked`, empty for None and for rows after a bad one. With [[a, b],
// None, [c, x], [d]] where x fails, the entries hold 2, 0, 1 and 0 satellites, bad_row is 2 and
// the note names satellite 1.
std::optional<ColumnValues> read_satellite_sequence(PyObject* object, SatelliteElement satellite) {
    std::size_t size_hint = 0;
    Ref rows = iterate_list_argument(object, size_hint);
    if (!rows) return std::nullopt;
    ColumnValues column;
    column.tracked.reserve(size_hint);
    std::vector<std::uint8_t> present;
    present.reserve(size_hint);
    bool any_absent = false;
    for (Ref row = Ref::steal(PyIter_Next(rows.get())); row; row = Ref::steal(PyIter_Next(rows.get()))) {
        // Taken before the entry is added, so it is the number of this row.
        const std::size_t index = column.tracked.size();
        column.tracked.emplace_back();
        const bool has_report = row.get() != Py_None;
        present.push_back(has_report ? 1 : 0);
        any_absent = any_absent || !has_report;
        if (!has_report || column.bad_row) continue;
        std::size_t count_hint = 0;
        Ref items = iterate_list_argument(row.get(), count_hint);
        if (!items) {
            keep_bad_row(column, index);
            continue;
        }
        std::vector<Satellite>& tracked = column.tracked.back();
        tracked.reserve(count_hint);
        for (Ref item = Ref::steal(PyIter_Next(items.get())); item;
             item = Ref::steal(PyIter_Next(items.get()))) {
            auto converted = satellite(item.get());
            if (!converted) {
                // The satellites before this one were all added, so the size is the position of
                // the failing one.
                add_note("while processing satellite " + std::to_string(tracked.size()));
                break;
            }
            tracked.push_back(*converted);
        }
        // Covers a failed conversion and a failure of the inner iterator alike. Moving the error
        // into the column here leaves the check after the outer loop to see only the outer
        // iterator's errors.
        if (PyErr_Occurred()) keep_bad_row(column, index);
    }
    if (PyErr_Occurred()) return std::nullopt;
    column.rows = column.tracked.size();
    if (any_absent) column.present = std::move(present);
    return column;
}

}  // namespace

std::optional<ColumnValues> read_satellite_column(PyObject* object, SatelliteElement satellite) {
    // Lists and tuples skip the attribute lookups and are iterated directly.
    if (!PyUnicode_Check(object) && !PyList_Check(object) && !PyTuple_Check(object) &&
        is_arrow_source(object))
        return read_arrow_satellites(object);
    return read_satellite_sequence(object, satellite);
}

}  // namespace navolith::py
