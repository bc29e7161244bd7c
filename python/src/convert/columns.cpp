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
    column.error = take_raised();
}

// Adds one time row; a count outside the supported range makes the row bad.
bool add_time(ColumnValues& column, std::size_t row, std::int64_t micros) {
    if (!from_unix_micros(micros)) {
        raise_value_error(std::to_string(micros) +
                          " microseconds since the epoch is outside the supported range of times");
        keep_bad_row(column, row);
        return false;
    }
    column.micros[row] = micros;
    return true;
}

void mark_absent(ColumnValues& column, std::size_t row) {
    if (column.present.empty()) column.present.assign(column.rows, 1);
    column.present[row] = 0;
}

void size_for(ColumnValues& column, ColumnKind kind, std::size_t rows) {
    column.rows = rows;
    if (kind == ColumnKind::Number) {
        column.numbers.assign(rows, 0.0);
    } else {
        column.micros.assign(rows, 0);
    }
}

template <class T>
T load(const void* data, std::size_t index) {
    T value;
    std::memcpy(&value, static_cast<const char*>(data) + index * sizeof(T), sizeof(T));
    return value;
}

// Reads `rows` elements of type T from `data`, starting at `first`, into rows `at`... of the column.
template <class T>
void widen(ColumnValues& column, const void* data, std::size_t first, std::size_t rows, std::size_t at) {
    for (std::size_t i = 0; i < rows; ++i)
        column.numbers[at + i] = static_cast<double>(load<T>(data, first + i));
}

// Reads number elements of the one-character type code `code` (struct-module codes);
// false when the code is not a number.
bool widen_code(char code, ColumnValues& column, const void* data, std::size_t first, std::size_t rows,
                std::size_t at) {
    switch (code) {
        case 'd':
            widen<double>(column, data, first, rows, at);
            return true;
        case 'f':
            widen<float>(column, data, first, rows, at);
            return true;
        case 'b':
            widen<std::int8_t>(column, data, first, rows, at);
            return true;
        case 'B':
            widen<std::uint8_t>(column, data, first, rows, at);
            return true;
        case 'h':
            widen<std::int16_t>(column, data, first, rows, at);
            return true;
        case 'H':
            widen<std::uint16_t>(column, data, first, rows, at);
            return true;
        case 'i':
            widen<std::int32_t>(column, data, first, rows, at);
            return true;
        case 'I':
            widen<std::uint32_t>(column, data, first, rows, at);
            return true;
        case 'l':
        case 'q':
        case 'n':
            widen<std::int64_t>(column, data, first, rows, at);
            return true;
        case 'L':
        case 'Q':
        case 'N':
            widen<std::uint64_t>(column, data, first, rows, at);
            return true;
        default:
            return false;
    }
}

const char* kind_text(ColumnKind kind) {
    return kind == ColumnKind::Number ? "a number column" : "a time column";
}

// ---- Buffers -----------------------------------------------------------------------

struct BufferHold {
    Py_buffer view{};
    bool held = false;
    ~BufferHold() {
        if (held) PyBuffer_Release(&view);
    }
};

std::optional<ColumnValues> read_buffer(PyObject* object, ColumnKind kind) {
    BufferHold hold;
    if (PyObject_GetBuffer(object, &hold.view, PyBUF_C_CONTIGUOUS | PyBUF_FORMAT) < 0) return std::nullopt;
    hold.held = true;
    const Py_buffer& view = hold.view;
    if (view.ndim != 1) {
        raise_value_error("a column must be one-dimensional, not of " + std::to_string(view.ndim) +
                          " dimensions");
        return std::nullopt;
    }
    std::string_view format = view.format != nullptr ? view.format : "B";
    if (!format.empty() && (format[0] == '@' || format[0] == '=' || format[0] == '<'))
        format.remove_prefix(1);
    const std::size_t rows = view.itemsize > 0 ? static_cast<std::size_t>(view.len / view.itemsize) : 0;
    ColumnValues column;
    size_for(column, kind, rows);
    const bool single = format.size() == 1;
    if (kind == ColumnKind::Number && single && widen_code(format[0], column, view.buf, 0, rows, 0)) {
        return column;
    }
    if (kind == ColumnKind::Time && single && view.itemsize == 8 &&
        (format[0] == 'q' || format[0] == 'l' || format[0] == 'n')) {
        for (std::size_t i = 0; i < rows; ++i) {
            if (!add_time(column, i, load<std::int64_t>(view.buf, i))) break;
        }
        return column;
    }
    raise_type_error(std::string(kind_text(kind)) + " cannot hold elements of the buffer format '" +
                     std::string(view.format != nullptr ? view.format : "B") +
                     (kind == ColumnKind::Time ? "' (times are int64 microseconds or datetime64)" : "'"));
    return std::nullopt;
}

// ---- numpy's __array_interface__ (datetime64 arrays) --------------------------------

// Microseconds per count of a datetime64 unit, or 0 for nanoseconds (divided instead).
std::optional<std::int64_t> micros_per_count(std::string_view unit) {
    if (unit == "us") return 1;
    if (unit == "ns") return 0;
    if (unit == "ms") return 1'000;
    if (unit == "s") return 1'000'000;
    if (unit == "m") return 60'000'000;
    if (unit == "h") return 3'600'000'000;
    if (unit == "D") return 86'400'000'000;
    return std::nullopt;
}

// A count in `per` microseconds (0: nanoseconds) as microseconds, floored; nothing on overflow.
std::optional<std::int64_t> scaled_micros(std::int64_t count, std::int64_t per) {
    if (per == 0) return count / 1000 - ((count % 1000 < 0) ? 1 : 0);
    std::int64_t micros = 0;
    if (__builtin_mul_overflow(count, per, &micros)) return std::nullopt;
    return micros;
}

void raise_out_of_range(std::int64_t count, std::string_view unit) {
    raise_value_error(std::to_string(count) + " " + std::string(unit) +
                      " since the epoch is outside the supported range of times");
}

// Whether the array interface of `object` describes datetime64 elements (never fails).
bool is_datetime_array(PyObject* object) {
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
    const bool is_datetime = text.size() > 5 && (text[0] == '<' || text[0] == '|' || text[0] == '=') &&
                             text.substr(1, 3) == "M8[" && text.back() == ']';
    if (kind != ColumnKind::Time || !is_datetime) {
        raise_type_error(std::string(kind_text(kind)) + " cannot hold elements of the array type '" + *type +
                         "'");
        return std::nullopt;
    }
    const std::string_view unit = text.substr(4, text.size() - 5);
    auto per = micros_per_count(unit);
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
    Py_ssize_t step = 8;
    if (strides && strides != Py_None) {
        if (!PyTuple_Check(strides) || PyTuple_Size(strides) != 1) {
            raise_value_error("a column must be one-dimensional");
            return std::nullopt;
        }
        step = PyLong_AsSsize_t(PyTuple_GetItem(strides, 0));
        if (step == -1 && PyErr_Occurred()) return std::nullopt;
    }
    void* address = PyLong_AsVoidPtr(PyTuple_GetItem(data, 0));
    if (!address && PyErr_Occurred()) return std::nullopt;
    ColumnValues column;
    size_for(column, kind, static_cast<std::size_t>(length));
    const auto* base = static_cast<const char*>(address);
    for (Py_ssize_t i = 0; i < length; ++i) {
        std::int64_t count = 0;
        std::memcpy(&count, base + i * step, sizeof count);
        const auto row = static_cast<std::size_t>(i);
        if (count == std::numeric_limits<std::int64_t>::min()) {  // NaT
            mark_absent(column, row);
            continue;
        }
        auto micros = scaled_micros(count, *per);
        if (!micros) {
            raise_out_of_range(count, unit);
            keep_bad_row(column, row);
            break;
        }
        if (!add_time(column, row, *micros)) break;
    }
    return column;
}

// ---- Sequences -----------------------------------------------------------------------

std::optional<ColumnValues> read_sequence(PyObject* object, ColumnKind kind, bool optional) {
    std::size_t size_hint = 0;
    Ref iterator = iterate_list_argument(object, size_hint);
    if (!iterator) return std::nullopt;
    ColumnValues column;
    std::vector<std::uint8_t> present;
    present.reserve(size_hint);
    std::size_t row = 0;
    bool any_absent = false;
    for (; Ref item = Ref::steal(PyIter_Next(iterator.get())); ++row) {
        if (column.bad_row) continue;  // only counted after the first bad row
        if (optional && item.get() == Py_None) {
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
    if (PyErr_Occurred()) return std::nullopt;
    column.rows = row;
    column.numbers.resize(kind == ColumnKind::Number ? row : 0);
    column.micros.resize(kind == ColumnKind::Time ? row : 0);
    if (any_absent) {
        present.resize(row, 1);
        column.present = std::move(present);
    }
    return column;
}

// ---- Arrow ---------------------------------------------------------------------------

struct OwnedSchema {
    ArrowSchema value{};
    ~OwnedSchema() {
        if (value.release) value.release(&value);
    }
};
struct OwnedArray {
    ArrowArray value{};
    ~OwnedArray() {
        if (value.release) value.release(&value);
    }
};
struct OwnedStream {
    ArrowArrayStream value{};
    ~OwnedStream() {
        if (value.release) value.release(&value);
    }
};

// Moves the structure out of a capsule, leaving it released there.
template <class Structure>
bool take_capsule(PyObject* capsule, const char* name, Structure& out) {
    auto* structure = static_cast<Structure*>(PyCapsule_GetPointer(capsule, name));
    if (!structure) return false;
    if (!structure->release) {
        raise_value_error(std::string("the ") + name + " capsule was already consumed");
        return false;
    }
    out = *structure;
    structure->release = nullptr;
    return true;
}

// How one Arrow column is read.
struct ArrowFormat {
    char code = 0;         // a struct-module code for numbers, 'T' for times
    std::int64_t per = 1;  // times: microseconds per count (0: nanoseconds)
    std::string unit = "us";
};

std::optional<ArrowFormat> arrow_format(const std::string& name, std::string_view format, ColumnKind kind) {
    ArrowFormat out;
    if (format.size() == 1) {
        static constexpr std::string_view numbers = "gfcCsSiIlL";
        static constexpr std::string_view codes = "dfbBhHiIqQ";
        const auto at = numbers.find(format[0]);
        if (kind == ColumnKind::Number && at != std::string_view::npos) {
            out.code = codes[at];
            return out;
        }
        if (kind == ColumnKind::Time && format[0] == 'l') {
            out.code = 'T';
            return out;
        }
    }
    if (kind == ColumnKind::Time && format.size() >= 4 && format.substr(0, 2) == "ts" && format[3] == ':') {
        if (format.size() == 4) {
            raise_type_error("column '" + name +
                             "': a timestamp column without a time zone is not accepted; times must be "
                             "timezone-aware");
            return std::nullopt;
        }
        out.code = 'T';
        switch (format[2]) {
            case 's':
                out.per = 1'000'000;
                out.unit = "s";
                return out;
            case 'm':
                out.per = 1'000;
                out.unit = "ms";
                return out;
            case 'u':
                out.per = 1;
                out.unit = "us";
                return out;
            case 'n':
                out.per = 0;
                out.unit = "ns";
                return out;
            default:
                break;
        }
    }
    raise_type_error("column '" + name + "': " + kind_text(kind) + " cannot hold the Arrow type '" +
                     std::string(format) + "'");
    return std::nullopt;
}

bool valid_at(const ArrowArray& array, std::int64_t index) {
    if (array.null_count == 0 || array.n_buffers < 1 || array.buffers[0] == nullptr) return true;
    const auto* bits = static_cast<const std::uint8_t*>(array.buffers[0]);
    return ((bits[index / 8] >> (index % 8)) & 1) != 0;
}

// Appends the rows of one batch's column to `column`.
void append_arrow(ColumnValues& column, const ArrowFormat& format, const ArrowArray& child,
                  std::int64_t first, std::size_t rows, ColumnKind kind) {
    const std::size_t at = column.rows;
    const std::size_t total = at + rows;
    if (kind == ColumnKind::Number)
        column.numbers.resize(total, 0.0);
    else
        column.micros.resize(total, 0);
    if (!column.present.empty()) column.present.resize(total, 1);
    column.rows = total;
    if (column.bad_row) return;
    const std::int64_t start = first + child.offset;
    const void* data = child.n_buffers > 1 ? child.buffers[1] : nullptr;
    if (rows == 0 || data == nullptr) return;
    if (format.code != 'T') {
        widen_code(format.code, column, data, static_cast<std::size_t>(start), rows, at);
    }
    for (std::size_t i = 0; i < rows; ++i) {
        const std::size_t row = at + i;
        if (!valid_at(child, start + static_cast<std::int64_t>(i))) {
            mark_absent(column, row);
            continue;
        }
        if (format.code != 'T') continue;
        const std::int64_t count = load<std::int64_t>(data, static_cast<std::size_t>(start) + i);
        auto micros = scaled_micros(count, format.per);
        if (!micros) {
            raise_out_of_range(count, format.unit);
            keep_bad_row(column, row);
            return;
        }
        if (!add_time(column, row, *micros)) return;
    }
}

// ---- Arrow lists of satellites ------------------------------------------------------

// Where each field of a satellite struct is: its child index (-1: not given) and format.
struct SatelliteLayout {
    bool large_offsets = false;  // "+L": int64 offsets
    struct Field {
        int child = -1;
        char code = 0;            // numbers and prn: a struct-module code; constellation: 'u', 'U' or 'D'
        char index_code = 0;      // constellation as a dictionary: the code of its indices
        bool large_text = false;  // constellation text (or its dictionary) with int64 offsets
    };
    Field constellation, prn, in_fix, elevation, azimuth, snr;
};

constexpr std::string_view SATELLITE_FIELDS = "constellation, prn, in_fix, elevation, azimuth and snr";

std::optional<char> number_code(std::string_view format, bool integers_only) {
    static constexpr std::string_view numbers = "gfcCsSiIlL";
    static constexpr std::string_view codes = "dfbBhHiIqQ";
    if (format.size() != 1) return std::nullopt;
    const auto at = numbers.find(format[0]);
    if (at == std::string_view::npos || (integers_only && at < 2)) return std::nullopt;
    return codes[at];
}

std::optional<SatelliteLayout> satellite_layout(const std::string& name, const ArrowSchema& list) {
    const std::string_view format = list.format;
    auto refuse = [&](const std::string& what) {
        raise_type_error("column '" + name + "': " + what);
        return std::nullopt;
    };
    if ((format != "+l" && format != "+L") || list.n_children != 1 ||
        std::string_view(list.children[0]->format) != "+s")
        return refuse("a satellites column must be a list of structs, not of the Arrow type '" +
                      std::string(format) + "'");
    SatelliteLayout layout;
    layout.large_offsets = format == "+L";
    const ArrowSchema& item = *list.children[0];
    for (std::int64_t i = 0; i < item.n_children; ++i) {
        const ArrowSchema& child = *item.children[i];
        const std::string_view field = child.name ? child.name : "";
        const std::string_view type = child.format;
        SatelliteLayout::Field* slot = nullptr;
        std::optional<char> code;
        if (field == "constellation") {
            slot = &layout.constellation;
            const ArrowSchema* text = &child;
            if (child.dictionary != nullptr) {
                layout.constellation.index_code = number_code(type, true).value_or(0);
                text = child.dictionary;
            }
            const std::string_view text_type = text->format;
            if ((text_type == "u" || text_type == "U") &&
                (child.dictionary == nullptr || layout.constellation.index_code != 0)) {
                code = child.dictionary != nullptr ? 'D' : text_type[0];
                layout.constellation.large_text = text_type == "U";
            }
        } else if (field == "prn") {
            slot = &layout.prn;
            code = number_code(type, true);
        } else if (field == "in_fix") {
            slot = &layout.in_fix;
            if (type == "b") code = 'b';
        } else if (field == "elevation" || field == "azimuth" || field == "snr") {
            slot = field == "elevation" ? &layout.elevation
                   : field == "azimuth" ? &layout.azimuth
                                        : &layout.snr;
            code = number_code(type, false);
        } else {
            return refuse("unknown satellite field '" + std::string(field) + "'; the fields are " +
                          std::string(SATELLITE_FIELDS));
        }
        if (!code)
            return refuse("the satellite field '" + std::string(field) + "' cannot hold the Arrow type '" +
                          std::string(type) + "'");
        slot->child = static_cast<int>(i);
        slot->code = *code;
    }
    for (auto [field, slot] :
         {std::pair{"constellation", &layout.constellation}, std::pair{"prn", &layout.prn}}) {
        if (slot->child < 0) return refuse(std::string("the satellites need the field '") + field + "'");
    }
    return layout;
}

// Element `i` of an integer buffer of struct-module code `code`, as a Python int would hold it.
struct Integer {
    bool negative = false;
    std::uint64_t magnitude = 0;
};

Integer integer_at(const void* data, char code, std::size_t i) {
    auto signed_value = [](std::int64_t v) {
        return Integer{v < 0, v < 0 ? 0 - static_cast<std::uint64_t>(v) : static_cast<std::uint64_t>(v)};
    };
    switch (code) {
        case 'b':
            return signed_value(load<std::int8_t>(data, i));
        case 'B':
            return Integer{false, load<std::uint8_t>(data, i)};
        case 'h':
            return signed_value(load<std::int16_t>(data, i));
        case 'H':
            return Integer{false, load<std::uint16_t>(data, i)};
        case 'i':
            return signed_value(load<std::int32_t>(data, i));
        case 'I':
            return Integer{false, load<std::uint32_t>(data, i)};
        case 'q':
            return signed_value(load<std::int64_t>(data, i));
        default:
            return Integer{false, load<std::uint64_t>(data, i)};
    }
}

double number_at(const void* data, char code, std::size_t i) {
    switch (code) {
        case 'd':
            return load<double>(data, i);
        case 'f':
            return static_cast<double>(load<float>(data, i));
        default: {
            const Integer n = integer_at(data, code, i);
            const auto magnitude = static_cast<double>(n.magnitude);
            return n.negative ? -magnitude : magnitude;
        }
    }
}

std::optional<Constellation> constellation_named(std::string_view name) {
    for (Constellation c : ALL_CONSTELLATIONS) {
        if (constellation_name(c) == name) return c;
    }
    raise_value_error("unknown constellation '" + std::string(name) +
                      "'; the constellations are gps, glonass, "
                      "galileo, beidou, navic and qzss");
    return std::nullopt;
}

std::string_view text_at(const ArrowArray& array, bool large, std::size_t i) {
    const auto* bytes = static_cast<const char*>(array.buffers[2]);
    if (large) {
        const auto begin = load<std::int64_t>(array.buffers[1], i);
        const auto end = load<std::int64_t>(array.buffers[1], i + 1);
        return {bytes + begin, static_cast<std::size_t>(end - begin)};
    }
    const auto begin = load<std::int32_t>(array.buffers[1], i);
    const auto end = load<std::int32_t>(array.buffers[1], i + 1);
    return {bytes + begin, static_cast<std::size_t>(end - begin)};
}

// The satellites of one struct array, read row by row.
class SatelliteReader {
  public:
    SatelliteReader(const SatelliteLayout& layout, const ArrowArray& items)
        : layout_(layout), items_(items) {}

    // Satellite `k` of the item array (its offset not yet added); nothing with the error
    // set, noted with the field.
    std::optional<Satellite> satellite(std::int64_t k) {
        const std::int64_t at = items_.offset + k;
        if (!valid_at(items_, at)) {
            raise_not_instance(Py_None, "Satellite");
            return std::nullopt;
        }
        auto constellation = read_constellation(at);
        if (!constellation) return noted("constellation");
        auto prn = read_prn(at);
        if (!prn) return noted("prn");
        auto in_fix = read_in_fix(at);
        if (!in_fix) return noted("in_fix");
        return make_satellite(*constellation, *prn, *in_fix, read_number(layout_.elevation, at),
                              read_number(layout_.azimuth, at), read_number(layout_.snr, at));
    }

  private:
    static std::optional<Satellite> noted(const char* field) {
        add_note(std::string("while processing the field '") + field + "'");
        return std::nullopt;
    }

    const ArrowArray& child(const SatelliteLayout::Field& field) const {
        return *items_.children[field.child];
    }

    std::optional<Constellation> read_constellation(std::int64_t at) {
        const auto& field = layout_.constellation;
        const ArrowArray& array = child(field);
        const std::int64_t i = at + array.offset;
        if (!valid_at(array, i)) {
            raise_not_instance(Py_None, "Constellation");
            return std::nullopt;
        }
        if (field.code != 'D')
            return constellation_named(text_at(array, field.large_text, static_cast<std::size_t>(i)));
        const Integer index = integer_at(array.buffers[1], field.index_code, static_cast<std::size_t>(i));
        const ArrowArray& names = *array.dictionary;
        if (index.negative || index.magnitude >= static_cast<std::uint64_t>(names.length)) {
            raise_value_error("a dictionary index outside the dictionary");
            return std::nullopt;
        }
        const std::int64_t name_at = names.offset + static_cast<std::int64_t>(index.magnitude);
        if (!valid_at(names, name_at)) {
            raise_not_instance(Py_None, "Constellation");
            return std::nullopt;
        }
        return constellation_named(text_at(names, field.large_text, static_cast<std::size_t>(name_at)));
    }

    // The checks of Satellite's prn: a null, a negative or a too large value raises the
    // error converting the same Python value raises.
    std::optional<std::uint32_t> read_prn(std::int64_t at) {
        const ArrowArray& array = child(layout_.prn);
        const std::int64_t i = at + array.offset;
        if (!valid_at(array, i)) return to_uint32(Py_None);
        const Integer n = integer_at(array.buffers[1], layout_.prn.code, static_cast<std::size_t>(i));
        if (!n.negative && n.magnitude <= std::numeric_limits<std::uint32_t>::max())
            return static_cast<std::uint32_t>(n.magnitude);
        Ref value = Ref::steal(n.negative ? PyLong_FromLongLong(-static_cast<long long>(n.magnitude - 1) - 1)
                                          : PyLong_FromUnsignedLongLong(n.magnitude));
        if (!value) return std::nullopt;
        return to_uint32(value.get());
    }

    std::optional<bool> read_in_fix(std::int64_t at) {
        if (layout_.in_fix.child < 0) return false;
        const ArrowArray& array = child(layout_.in_fix);
        const std::int64_t i = at + array.offset;
        if (!valid_at(array, i)) return to_bool(Py_None);
        const auto* bits = static_cast<const std::uint8_t*>(array.buffers[1]);
        return ((bits[i / 8] >> (i % 8)) & 1) != 0;
    }

    std::optional<double> read_number(const SatelliteLayout::Field& field, std::int64_t at) const {
        if (field.child < 0) return std::nullopt;
        const ArrowArray& array = child(field);
        const std::int64_t i = at + array.offset;
        if (!valid_at(array, i)) return std::nullopt;
        return number_at(array.buffers[1], field.code, static_cast<std::size_t>(i));
    }

    const SatelliteLayout& layout_;
    const ArrowArray& items_;
};

// Appends the rows `first`... of a list array of satellites to `column`.
void append_satellites(ColumnValues& column, const SatelliteLayout& layout, const ArrowArray& list,
                       std::int64_t first, std::size_t rows) {
    const std::size_t at = column.rows;
    column.rows = at + rows;
    column.tracked.resize(column.rows);
    if (!column.present.empty()) column.present.resize(column.rows, 1);
    if (column.bad_row) return;
    SatelliteReader reader(layout, *list.children[0]);
    for (std::size_t r = 0; r < rows; ++r) {
        const std::size_t row = at + r;
        const std::int64_t i = first + list.offset + static_cast<std::int64_t>(r);
        if (!valid_at(list, i)) {
            mark_absent(column, row);
            continue;
        }
        const auto index = static_cast<std::size_t>(i);
        const std::int64_t begin = layout.large_offsets ? load<std::int64_t>(list.buffers[1], index)
                                                        : load<std::int32_t>(list.buffers[1], index);
        const std::int64_t end = layout.large_offsets ? load<std::int64_t>(list.buffers[1], index + 1)
                                                      : load<std::int32_t>(list.buffers[1], index + 1);
        std::vector<Satellite>& tracked = column.tracked[row];
        tracked.reserve(static_cast<std::size_t>(end - begin));
        for (std::int64_t k = begin; k < end; ++k) {
            auto satellite = reader.satellite(k);
            if (!satellite) {
                add_note("while processing satellite " + std::to_string(k - begin));
                keep_bad_row(column, row);
                return;
            }
            tracked.push_back(*satellite);
        }
    }
}

struct ArrowInput {
    std::vector<std::pair<std::string, ColumnValues>> columns;
    std::vector<ArrowFormat> formats;
    std::vector<std::optional<SatelliteLayout>> layouts;  // for a Satellites column
    std::vector<ColumnKind> kinds;
};

bool read_schema(const ArrowSchema& schema, ArrowColumnReader& reader, ArrowInput& input) {
    if (std::string_view(schema.format) != "+s") {
        raise_type_error("an Arrow column source must be a table or a record batch, not of the type '" +
                         std::string(schema.format) + "'");
        return false;
    }
    for (std::int64_t i = 0; i < schema.n_children; ++i) {
        const ArrowSchema& child = *schema.children[i];
        std::string name = child.name ? child.name : "";
        auto kind = reader.kind_of(name);
        if (!kind) return false;
        std::optional<ArrowFormat> format;
        std::optional<SatelliteLayout> layout;
        if (*kind == ColumnKind::Satellites) {
            layout = satellite_layout(name, child);
            if (!layout) return false;
            format = ArrowFormat{};
        } else {
            format = arrow_format(name, child.format, *kind);
            if (!format) return false;
        }
        input.columns.emplace_back(std::move(name), ColumnValues{});
        input.formats.push_back(*format);
        input.layouts.push_back(layout);
        input.kinds.push_back(*kind);
    }
    return true;
}

void read_batch(const ArrowArray& batch, ArrowInput& input) {
    const auto rows = static_cast<std::size_t>(batch.length);
    for (std::size_t j = 0; j < input.columns.size(); ++j) {
        if (input.layouts[j]) {
            append_satellites(input.columns[j].second, *input.layouts[j], *batch.children[j], batch.offset,
                              rows);
        } else {
            append_arrow(input.columns[j].second, input.formats[j], *batch.children[j], batch.offset, rows,
                         input.kinds[j]);
        }
    }
}

std::string stream_error(ArrowArrayStream& stream) {
    const char* text = stream.get_last_error ? stream.get_last_error(&stream) : nullptr;
    return text ? text : "no reason given";
}

}  // namespace

void ColumnValues::raise_bad_row() {
    PyErr_SetRaisedException(error.release());
}

bool is_array_column(PyObject* object) {
    if (PyUnicode_Check(object) || PyList_Check(object) || PyTuple_Check(object)) return false;
    return PyObject_CheckBuffer(object) != 0 || PyObject_HasAttrString(object, "__array_interface__") != 0;
}

std::optional<ColumnValues> read_column(PyObject* object, ColumnKind kind, bool optional) {
    if (!PyUnicode_Check(object) && !PyList_Check(object) && !PyTuple_Check(object)) {
        // numpy's datetime64 arrays export no buffer, only their interface.
        const bool has_interface = PyObject_HasAttrString(object, "__array_interface__") != 0;
        if (PyObject_CheckBuffer(object) && !(has_interface && is_datetime_array(object)))
            return read_buffer(object, kind);
        if (has_interface) return read_array_interface(object, kind);
    }
    return read_sequence(object, kind, optional);
}

namespace {

// An array column whose every row holds a value; nothing with the error set, noted with the row.
std::optional<ColumnValues> full_array_column(PyObject* object, ColumnKind kind) {
    auto column = read_column(object, kind, false);
    if (!column) return std::nullopt;
    for (std::size_t row = 0; row < column->rows; ++row) {
        if (column->bad_row == row) {
            column->raise_bad_row();
        } else if (!column->has(row)) {
            raise_not_instance(Py_None, kind == ColumnKind::Time ? "datetime" : "float");
        } else {
            continue;
        }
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
    for (std::int64_t micros : column->micros) times.push_back(*from_unix_micros(micros));
    return times;
}

std::optional<std::vector<double>> to_number_list(PyObject* object) {
    if (!is_array_column(object)) return to_list(object, to_double);
    auto column = full_array_column(object, ColumnKind::Number);
    if (!column) return std::nullopt;
    return std::move(column->numbers);
}

bool is_arrow_source(PyObject* object) {
    return PyObject_HasAttrString(object, "__arrow_c_stream__") != 0 ||
           PyObject_HasAttrString(object, "__arrow_c_array__") != 0;
}

std::optional<std::vector<std::pair<std::string, ColumnValues>>> read_arrow_columns_with(
    PyObject* object, ArrowColumnReader& reader) {
    ArrowInput input;
    if (PyObject_HasAttrString(object, "__arrow_c_stream__")) {
        Ref capsule = Ref::steal(PyObject_CallMethod(object, "__arrow_c_stream__", nullptr));
        if (!capsule) return std::nullopt;
        OwnedStream stream;
        if (!take_capsule(capsule.get(), "arrow_array_stream", stream.value)) return std::nullopt;
        OwnedSchema schema;
        if (stream.value.get_schema(&stream.value, &schema.value) != 0) {
            raise_value_error("the Arrow stream gave no schema: " + stream_error(stream.value));
            return std::nullopt;
        }
        if (!read_schema(schema.value, reader, input)) return std::nullopt;
        while (true) {
            OwnedArray batch;
            if (stream.value.get_next(&stream.value, &batch.value) != 0) {
                raise_value_error("the Arrow stream failed: " + stream_error(stream.value));
                return std::nullopt;
            }
            if (!batch.value.release) break;  // the end of the stream
            read_batch(batch.value, input);
        }
        return std::move(input.columns);
    }
    Ref pair = Ref::steal(PyObject_CallMethod(object, "__arrow_c_array__", nullptr));
    if (!pair) return std::nullopt;
    if (!PyTuple_Check(pair.get()) || PyTuple_Size(pair.get()) != 2) {
        raise_type_error("__arrow_c_array__ must give a pair of capsules");
        return std::nullopt;
    }
    OwnedSchema schema;
    if (!take_capsule(PyTuple_GetItem(pair.get(), 0), "arrow_schema", schema.value)) return std::nullopt;
    OwnedArray batch;
    if (!take_capsule(PyTuple_GetItem(pair.get(), 1), "arrow_array", batch.value)) return std::nullopt;
    if (!read_schema(schema.value, reader, input)) return std::nullopt;
    read_batch(batch.value, input);
    return std::move(input.columns);
}

namespace {

// Each array of an Arrow array source (__arrow_c_stream__ of arrays, or __arrow_c_array__),
// handed with the schema to `read(schema, array)`; false with the error set on failure.
template <class Read>
bool each_arrow_array(PyObject* object, Read&& read) {
    if (PyObject_HasAttrString(object, "__arrow_c_stream__")) {
        Ref capsule = Ref::steal(PyObject_CallMethod(object, "__arrow_c_stream__", nullptr));
        if (!capsule) return false;
        OwnedStream stream;
        if (!take_capsule(capsule.get(), "arrow_array_stream", stream.value)) return false;
        OwnedSchema schema;
        if (stream.value.get_schema(&stream.value, &schema.value) != 0) {
            raise_value_error("the Arrow stream gave no schema: " + stream_error(stream.value));
            return false;
        }
        bool any = false;  // an empty stream still has its schema checked
        while (true) {
            OwnedArray array;
            if (stream.value.get_next(&stream.value, &array.value) != 0) {
                raise_value_error("the Arrow stream failed: " + stream_error(stream.value));
                return false;
            }
            if (!array.value.release) return any || read(schema.value, nullptr);  // the end of the stream
            any = true;
            if (!read(schema.value, &array.value)) return false;
        }
    }
    Ref pair = Ref::steal(PyObject_CallMethod(object, "__arrow_c_array__", nullptr));
    if (!pair) return false;
    if (!PyTuple_Check(pair.get()) || PyTuple_Size(pair.get()) != 2) {
        raise_type_error("__arrow_c_array__ must give a pair of capsules");
        return false;
    }
    OwnedSchema schema;
    if (!take_capsule(PyTuple_GetItem(pair.get(), 0), "arrow_schema", schema.value)) return false;
    OwnedArray array;
    if (!take_capsule(PyTuple_GetItem(pair.get(), 1), "arrow_array", array.value)) return false;
    return read(schema.value, &array.value);
}

std::optional<ColumnValues> read_arrow_satellites(PyObject* object) {
    ColumnValues column;
    std::optional<SatelliteLayout> layout;
    const bool read = each_arrow_array(object, [&](const ArrowSchema& schema, const ArrowArray* array) {
        if (!layout) layout = satellite_layout("satellites", schema);
        if (!layout) return false;
        if (array) append_satellites(column, *layout, *array, 0, static_cast<std::size_t>(array->length));
        return true;
    });
    if (!read) return std::nullopt;
    return column;
}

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
                add_note("while processing satellite " + std::to_string(tracked.size()));
                break;
            }
            tracked.push_back(*converted);
        }
        if (PyErr_Occurred()) keep_bad_row(column, index);
    }
    if (PyErr_Occurred()) return std::nullopt;
    column.rows = column.tracked.size();
    if (any_absent) column.present = std::move(present);
    return column;
}

}  // namespace

std::optional<ColumnValues> read_satellite_column(PyObject* object, SatelliteElement satellite) {
    if (!PyUnicode_Check(object) && !PyList_Check(object) && !PyTuple_Check(object) &&
        is_arrow_source(object))
        return read_arrow_satellites(object);
    return read_satellite_sequence(object, satellite);
}

}  // namespace navolith::py
