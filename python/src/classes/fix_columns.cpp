// Fixes from whole columns: NavFileBuilder.add_fixes. An Arrow source goes to the core's
// Arrow import whole; a mapping's columns are read here, then checked and made into
// fixes by the core as Arrow columns are.
#include <array>
#include <optional>
#include <string>

#include "classes/classes.hpp"
#include "convert/columns.hpp"
#include "convert/scalars.hpp"
#include "navolith/arrow_import.hpp"
#include "toolkit/errors.hpp"
#include "toolkit/heap_type.hpp"

namespace navolith::py {
namespace {

using arrow::FIX_COLUMNS;

// The columns of a mapping, with the exception of each column's bad row kept here.
struct MappingColumns {
    arrow::FixColumns columns;
    std::array<Ref, FIX_COLUMNS.size()> errors;
};

std::optional<Satellite> satellite_element(PyObject* object) {
    PyObject* type = satellite_class();
    if (!type) return std::nullopt;
    return copy_value<Satellite>(object, type, "Satellite");
}

bool read_mapping(PyObject* source, MappingColumns& out) {
    Ref items = Ref::steal(PyMapping_Items(source));
    if (!items) return false;
    const Py_ssize_t count = PyList_Size(items.get());
    for (Py_ssize_t i = 0; i < count; ++i) {
        PyObject* item = PyList_GetItem(items.get(), i);
        PyObject* key = PyTuple_GetItem(item, 0);
        if (!PyUnicode_Check(key)) {
            raise_type_error("a column name must be a str, not '" + type_name(key) + "'");
            return false;
        }
        auto name = to_text(key);
        if (!name) return false;
        auto index = arrow::fix_column_index(*name);
        if (!index) {
            raise_error(index.error());
            return false;
        }
        const arrow::FixColumn& field = FIX_COLUMNS[*index];
        PyObject* column = PyTuple_GetItem(item, 1);
        auto values = field.kind == ColumnKind::Satellites ? read_satellite_column(column, satellite_element)
                                                           : read_column(column, field.kind, !field.required);
        if (!values) {
            add_note("while processing the column '" + *name + "'");
            return false;
        }
        values->name = *name;
        Ref error = std::move(values->error);
        if (!succeeded(out.columns.place(std::move(static_cast<arrow::ImportedColumn&>(*values)))))
            return false;
        out.errors[*index] = std::move(error);
    }
    return true;
}

// The fixes of a mapping of columns; nothing with the error set at the first bad row.
std::optional<arrow::ImportedFixes> mapping_fixes(PyObject* source) {
    MappingColumns read;
    if (!read_mapping(source, read)) return std::nullopt;
    auto rows = read.columns.check();
    if (!rows) {
        const arrow::ImportError& error = rows.error();
        if (error.column && read.errors[*error.column]) {
            // The bad row's exception is the one its column's reader raised; the core
            // added the row's note.
            PyErr_SetRaisedException(read.errors[*error.column].release());
            add_note(error.notes.back());
        } else {
            raise_error(error);
        }
        return std::nullopt;
    }
    return read.columns.take_fixes(*rows);
}

std::optional<arrow::ImportedFixes> arrow_fixes(PyObject* source) {
    ArrowSource arrow_source;
    if (!take_arrow_source(source, arrow_source)) return std::nullopt;
    auto fixes = arrow_source.stream
                     ? arrow::import_fixes(arrow_source.stream->value)
                     : arrow::import_fixes(arrow_source.schema.value, arrow_source.array.value);
    if (!fixes) {
        raise_error(fixes.error());
        return std::nullopt;
    }
    return std::move(*fixes);
}

}  // namespace

std::optional<arrow::ImportedFixes> fixes_from_columns(PyObject* source) {
    if (is_arrow_source(source)) return arrow_fixes(source);
    if (PyMapping_Check(source) && !PyUnicode_Check(source) && !PyList_Check(source) &&
        !PyTuple_Check(source))
        return mapping_fixes(source);
    raise_type_error(
        "'" + type_name(source) +
        "' object is neither a mapping of names to columns nor an Arrow table (__arrow_c_stream__)");
    return std::nullopt;
}

}  // namespace navolith::py
