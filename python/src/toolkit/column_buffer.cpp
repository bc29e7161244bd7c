#include "toolkit/column_buffer.hpp"

#include "toolkit/heap_type.hpp"

namespace navolith::py {
namespace {

struct Exported {
    ColumnMemory column;
    Py_ssize_t shape = 0;  // the buffer's shape and strides point here
    Py_ssize_t stride = 0;
};

int get_buffer(PyObject* self, Py_buffer* view, int flags) {
    if ((flags & PyBUF_WRITABLE) == PyBUF_WRITABLE) {
        PyErr_SetString(PyExc_BufferError, "a column of a NavFile is read-only");
        view->obj = nullptr;
        return -1;
    }
    Exported& exported = instance_of<Exported>(self)->value;
    const ColumnMemory& column = exported.column;
    view->buf = const_cast<void*>(column.data);
    view->obj = Py_NewRef(self);
    view->len = column.length * column.itemsize;
    view->readonly = 1;
    view->itemsize = column.itemsize;
    view->format = (flags & PyBUF_FORMAT) != 0 ? const_cast<char*>(column.format.c_str()) : nullptr;
    view->ndim = 1;
    view->shape = (flags & PyBUF_ND) == PyBUF_ND ? &exported.shape : nullptr;
    view->strides = (flags & PyBUF_STRIDES) == PyBUF_STRIDES ? &exported.stride : nullptr;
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

Ref column_memoryview(ColumnMemory column) {
    PyObject* type = column_buffer_class();
    if (!type) return {};
    const Py_ssize_t length = column.length;
    const Py_ssize_t itemsize = column.itemsize;
    Ref exporter = Ref::steal(make_instance(type, Exported{std::move(column), length, itemsize}));
    if (!exporter) return {};
    return Ref::steal(PyMemoryView_FromObject(exporter.get()));
}

}  // namespace navolith::py
