/*
 * Exposes column memory to Python without copying it, through a small exporter object that
 * implements the buffer protocol. column_memoryview computes shape and strides, moves them with
 * the column into a new exporter and wraps that in a memoryview; get_buffer later answers each
 * request from the stored values. The lookups by name and the dict are built on it. Time columns
 * take a further step through numpy and are copied only if an absent value has to be rewritten.
 */
#include "toolkit/column_buffer.hpp"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <memory>

#include "toolkit/heap_type.hpp"
#include "toolkit/once.hpp"

namespace navolith::py {
namespace {

// Lives inside the exporter instance, so the pointers get_buffer hands out stay valid as long as
// the view holds its reference to that instance.
struct Exported {
    ColumnMemory column;
    Py_ssize_t shape[2] = {0, 0};  // the buffer's shape and strides point here
    Py_ssize_t strides[2] = {0, 0};
};

// Fills `view` from the stored column. A writable request is refused with `obj` set to null, as
// the buffer protocol demands of a failing exporter.
int get_buffer(PyObject* self, Py_buffer* view, int flags) {
    if ((flags & PyBUF_WRITABLE) == PyBUF_WRITABLE) {
        PyErr_SetString(PyExc_BufferError, "a column of a NavFile is read-only");
        view->obj = nullptr;
        return -1;
    }
    Exported& exported = instance_of<Exported>(self)->value;
    const ColumnMemory& column = exported.column;
    view->buf = const_cast<void*>(column.data);
    // This reference keeps the exporter, and through its keep-alive the data, until the view is
    // released.
    view->obj = Py_NewRef(self);
    // In bytes: `length` already counts every value here, rows times width for a two-dimensional
    // column.
    view->len = column.length * column.itemsize;
    view->readonly = 1;
    view->itemsize = column.itemsize;
    view->format = (flags & PyBUF_FORMAT) != 0 ? const_cast<char*>(column.format.c_str()) : nullptr;
    view->ndim = column.width > 0 ? 2 : 1;
    // These flags are compared whole because PyBUF_STRIDES contains the PyBUF_ND bit; a plain
    // nonzero test would give strides to a caller that asked only for a shape.
    view->shape = (flags & PyBUF_ND) == PyBUF_ND ? exported.shape : nullptr;
    view->strides = (flags & PyBUF_STRIDES) == PyBUF_STRIDES ? exported.strides : nullptr;
    view->suboffsets = nullptr;
    view->internal = nullptr;
    return 0;
}

PyType_Slot slots[] = {
    {Py_tp_doc, const_cast<char*>("The memory of one column of a NavFile, exported read-only.")},
    {Py_tp_dealloc, reinterpret_cast<void*>(destroy_instance<Exported>)},
    {Py_bf_getbuffer, reinterpret_cast<void*>(get_buffer)},
    {0, nullptr},
};

PyType_Spec definition = {"_navolith_sdk._ColumnBuffer", instance_size<Exported>(), 0,
                          Py_TPFLAGS_DEFAULT | Py_TPFLAGS_DISALLOW_INSTANTIATION, slots};

}  // namespace

PyObject* column_buffer_class() {
    static ProcessCache cache;
    return build_class(cache, definition);
}

// Strides are in bytes and rows are contiguous. With length 3, width 2 and itemsize 8, the shape
// is (3, 2), the strides are (16, 8) and the stored length becomes 6, which get_buffer reports as
// 48 bytes.
Ref column_memoryview(ColumnMemory column) {
    PyObject* type = column_buffer_class();
    if (!type) return {};
    Exported exported;
    if (column.width > 0) {
        exported.shape[0] = column.length;
        exported.shape[1] = column.width;
        exported.strides[0] = column.width * column.itemsize;
        exported.strides[1] = column.itemsize;
        // Must follow the shape assignment above, which needs the row count.
        column.length *= column.width;  // the buffer's length counts every value
    } else {
        exported.shape[0] = column.length;
        exported.strides[0] = column.itemsize;
    }
    exported.column = std::move(column);
    Ref exporter = Ref::steal(make_instance(type, std::move(exported)));
    if (!exporter) return {};
    // The memoryview takes its own reference to the exporter, so dropping the local one here is
    // fine.
    return Ref::steal(PyMemoryView_FromObject(exporter.get()));
}

// The first match wins and is moved out; the other columns drop their keep-alives on return.
PyObject* named_column(std::vector<ColumnMemory> columns, PyObject* name, const char* what) {
    if (!PyUnicode_Check(name)) {
        PyErr_SetString(PyExc_TypeError, "a column name must be a str");
        return nullptr;
    }
    for (ColumnMemory& column : columns) {
        if (PyUnicode_CompareWithASCIIString(name, column.name.c_str()) == 0)
            return column_memoryview(std::move(column)).release();
    }
    PyErr_Format(PyExc_KeyError, "no numeric %s column named %R", what, name);
    return nullptr;
}

namespace {

// numpy's NaT as the int64 it is stored as.
constexpr std::int64_t NOT_A_TIME = std::numeric_limits<std::int64_t>::min();

// Views the microseconds as int64 and lets numpy's frombuffer read them as datetime64[us]; the
// array is read-only because the memoryview beneath it is.
PyObject* datetime64_array(DatetimeColumn time) {
    static ProcessCache frombuffer;
    PyObject* from_buffer = frombuffer.get([] { return import_attribute("numpy", "frombuffer"); });
    if (!from_buffer) return nullptr;
    ColumnMemory micros = std::move(time.micros);
    const auto* values = static_cast<const std::uint64_t*>(micros.data);
    const auto length = static_cast<std::size_t>(micros.length);
    const std::span<const std::uint64_t> stored(values, length);
    // The scan comes first so that a column without absent values keeps sharing the content's
    // memory.
    if (time.absent_as_all_ones && std::ranges::find(stored, ~std::uint64_t{0}) != stored.end()) {
        auto copy = std::make_shared<std::vector<std::int64_t>>(length);
        for (std::size_t i = 0; i < length; ++i) {
            (*copy)[i] = stored[i] == ~std::uint64_t{0} ? NOT_A_TIME : static_cast<std::int64_t>(stored[i]);
        }
        micros.data = copy->data();
        // The copy becomes what the exporter keeps alive, replacing the content's keep-alive;
        // `stored` must not be read after this.
        micros.keep_alive = std::move(copy);
    }
    micros.format = "q";
    Ref buffer = column_memoryview(std::move(micros));
    if (!buffer) return nullptr;
    return PyObject_CallFunction(from_buffer, "Os", buffer.get(), "datetime64[us]");
}

}  // namespace

// Times are searched first, so a name present in both lists yields the datetime64 array. A name
// that is not a str falls through to the other overload, which raises the TypeError.
PyObject* named_column(std::vector<ColumnMemory> columns, std::vector<DatetimeColumn> times, PyObject* name,
                       const char* what) {
    if (PyUnicode_Check(name)) {
        for (DatetimeColumn& time : times) {
            if (PyUnicode_CompareWithASCIIString(name, time.name.c_str()) == 0)
                return datetime64_array(std::move(time));
        }
    }
    return named_column(std::move(columns), name, what);
}

PyObject* column_dict(std::vector<ColumnMemory> columns) {
    Ref dict = Ref::steal(PyDict_New());
    if (!dict) return nullptr;
    for (ColumnMemory& column : columns) {
        // Copied before the column is moved from, since the key is needed afterwards. A repeated
        // name would overwrite the earlier entry.
        const std::string name = column.name;
        Ref buffer = column_memoryview(std::move(column));
        if (!buffer || PyDict_SetItemString(dict.get(), name.c_str(), buffer.get()) < 0) return nullptr;
    }
    return dict.release();
}

}  // namespace navolith::py
