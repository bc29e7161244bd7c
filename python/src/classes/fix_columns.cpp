// Fixes from whole columns: NavFileBuilder.add_fixes. Every row is checked as NavFix
// checks its arguments, in the order of its parameters, and the first bad row of all
// the columns fails the call.
#include <array>
#include <optional>
#include <string>
#include <vector>

#include "classes/classes.hpp"
#include "convert/columns.hpp"
#include "convert/scalars.hpp"
#include "navolith/nav_file.hpp"
#include "navolith/records.hpp"
#include "navolith/timestamp.hpp"
#include "toolkit/errors.hpp"
#include "toolkit/heap_type.hpp"

namespace navolith::py {
namespace {

struct FixField {
    const char* name;
    ColumnKind kind;
    bool required;
};

// NavFix's parameters, in their order, then each fix's satellite report.
constexpr std::array<FixField, 8> FIX_FIELDS = {{
    {"lat", ColumnKind::Number, true},
    {"lon", ColumnKind::Number, true},
    {"gps_time", ColumnKind::Time, false},
    {"sys_time", ColumnKind::Time, false},
    {"heading", ColumnKind::Number, false},
    {"speed_mps", ColumnKind::Number, false},
    {"eph_m", ColumnKind::Number, false},
    {"satellites", ColumnKind::Satellites, false},
}};
constexpr std::size_t SATELLITES = 7;

std::optional<std::size_t> field_index(const std::string& name) {
    for (std::size_t i = 0; i < FIX_FIELDS.size(); ++i) {
        if (name == FIX_FIELDS[i].name) return i;
    }
    raise_value_error("unknown fix column '" + name +
                      "'; the columns are lat, lon, gps_time, sys_time, heading, speed_mps, eph_m and "
                      "satellites");
    return std::nullopt;
}

using Columns = std::array<std::optional<ColumnValues>, FIX_FIELDS.size()>;

std::optional<Satellite> satellite_element(PyObject* object);

bool place(Columns& columns, const std::string& name, ColumnValues values) {
    auto index = field_index(name);
    if (!index) return false;
    if (columns[*index]) {
        raise_value_error("the fix column '" + name + "' is given twice");
        return false;
    }
    columns[*index] = std::move(values);
    return true;
}

bool read_mapping(PyObject* source, Columns& columns) {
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
        auto index = field_index(*name);
        if (!index) return false;
        const FixField& field = FIX_FIELDS[*index];
        PyObject* column = PyTuple_GetItem(item, 1);
        auto values = field.kind == ColumnKind::Satellites ? read_satellite_column(column, satellite_element)
                                                           : read_column(column, field.kind, !field.required);
        if (!values) {
            add_note("while processing the column '" + *name + "'");
            return false;
        }
        if (!place(columns, *name, std::move(*values))) return false;
    }
    return true;
}

bool read_source(PyObject* source, Columns& columns) {
    if (is_arrow_source(source)) {
        auto read = read_arrow_columns(source, [](const std::string& name) -> std::optional<ColumnKind> {
            auto index = field_index(name);
            if (!index) return std::nullopt;
            return FIX_FIELDS[*index].kind;
        });
        if (!read) return false;
        for (auto& [name, values] : *read) {
            if (!place(columns, name, std::move(values))) return false;
        }
        return true;
    }
    if (PyMapping_Check(source) && !PyUnicode_Check(source) && !PyList_Check(source) &&
        !PyTuple_Check(source))
        return read_mapping(source, columns);
    raise_type_error(
        "'" + type_name(source) +
        "' object is neither a mapping of names to columns nor an Arrow table (__arrow_c_stream__)");
    return false;
}

std::optional<Satellite> satellite_element(PyObject* object) {
    PyObject* type = satellite_class();
    if (!type) return std::nullopt;
    return copy_value<Satellite>(object, type, "Satellite");
}

void note_row(std::size_t row, const char* field) {
    add_note("while processing row " + std::to_string(row) + " of the column '" + field + "'");
}

// The fix of `row`, checked in the order of NavFix's parameters; nothing with the error
// set, noted with the row and the column, when the row is bad.
std::optional<NavFix> row_fix(Columns& columns, std::size_t row) {
    std::array<std::optional<double>, FIX_FIELDS.size()> numbers;
    std::array<std::optional<Timestamp>, FIX_FIELDS.size()> times;
    for (std::size_t f = 0; f < FIX_FIELDS.size(); ++f) {
        if (!columns[f]) continue;
        ColumnValues& column = *columns[f];
        if (column.bad_row == row) {
            column.raise_bad_row();
            note_row(row, FIX_FIELDS[f].name);
            return std::nullopt;
        }
        if (!column.has(row)) {
            if (FIX_FIELDS[f].required) {
                raise_type_error("must be real number, not NoneType");
                note_row(row, FIX_FIELDS[f].name);
                return std::nullopt;
            }
            continue;
        }
        if (FIX_FIELDS[f].kind == ColumnKind::Number) {
            numbers[f] = column.numbers[row];
        } else if (FIX_FIELDS[f].kind == ColumnKind::Time) {
            times[f] = from_unix_micros(column.micros[row]);  // in range: checked when read
        }
    }
    auto fix = make_nav_fix(*numbers[0], *numbers[1], times[2], times[3], numbers[4], numbers[5], numbers[6]);
    if (!fix) {
        raise_error(fix.error());
        add_note("while processing row " + std::to_string(row) + " of the columns 'gps_time' and 'sys_time'");
        return std::nullopt;
    }
    return std::move(*fix);
}

}  // namespace

bool fixes_from_columns(PyObject* source, FixSink& sink) {
    Columns columns;
    if (!read_source(source, columns)) return false;
    for (const char* required : {"lat", "lon"}) {
        if (!columns[*field_index(required)]) {
            raise_value_error(std::string("the fix columns need '") + required + "'");
            return false;
        }
    }
    const std::size_t rows = columns[0]->rows;
    for (std::size_t f = 1; f < FIX_FIELDS.size(); ++f) {
        if (columns[f] && columns[f]->rows != rows) {
            raise_value_error("the fix column '" + std::string(FIX_FIELDS[f].name) + "' has " +
                              std::to_string(columns[f]->rows) + " rows where 'lat' has " +
                              std::to_string(rows));
            return false;
        }
    }
    // Every row is checked before the first is handed on, and the fixes are made again
    // while handing them on rather than held: a bad row hands on nothing.
    for (std::size_t row = 0; row < rows; ++row) {
        if (!row_fix(columns, row)) return false;
    }
    sink.reserve(rows);
    for (std::size_t row = 0; row < rows; ++row) {
        NavFix fix = *row_fix(columns, row);
        std::optional<SatelliteReport> report;
        if (columns[SATELLITES] && columns[SATELLITES]->has(row)) {
            // The report has the fix's times, of which one at least is present.
            report =
                SatelliteReport{std::move(columns[SATELLITES]->tracked[row]), fix.gps_time, fix.sys_time};
        }
        if (!sink.add(std::move(fix), std::move(report))) return false;
    }
    return true;
}

}  // namespace navolith::py
