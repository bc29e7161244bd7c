#pragma once
// Classes as heap types built with PyType_FromSpec, and the instance layout that
// every class shares: the object header, the borrow counter, then one core value.
//
// Every class derives from object, cannot be subclassed (no Py_TPFLAGS_BASETYPE), has
// no instance __dict__ and no weak references. A class without a constructor carries
// Py_TPFLAGS_DISALLOW_INSTANTIATION, so calling it raises TypeError. Each class object
// is built once per process and reused by every later initialisation of the module.

#include <Python.h>

#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "toolkit/borrow.hpp"
#include "toolkit/once.hpp"

namespace navolith::py {

// Py_TPFLAGS_SEQUENCE (the flag structural pattern matching reads) is outside the
// limited API's headers; its value is part of the stable ABI.
inline constexpr unsigned long SEQUENCE_TYPE_FLAG = 1UL << 5;

template <class Value>
struct Instance {
    PyObject ob_base;  // the object header (PyObject_HEAD)
    BorrowCounter borrow;
    Value value;
};

template <class Value>
Instance<Value>* instance_of(PyObject* self) {
    return reinterpret_cast<Instance<Value>*>(self);
}

// The PyType_Spec basicsize of a class holding `Value`.
template <class Value>
constexpr int instance_size() {
    return static_cast<int>(sizeof(Instance<Value>));
}

// A new instance of `type` holding `value` (nullptr with MemoryError set on failure).
template <class Given>
PyObject* make_instance(PyObject* type, Given&& value) {
    using Value = std::remove_cvref_t<Given>;
    auto* type_object = reinterpret_cast<PyTypeObject*>(type);
    auto alloc = reinterpret_cast<allocfunc>(PyType_GetSlot(type_object, Py_tp_alloc));
    PyObject* self = alloc(type_object, 0);
    if (!self) return nullptr;
    auto* instance = instance_of<Value>(self);
    new (&instance->borrow) BorrowCounter(0);
    new (&instance->value) Value(std::forward<Given>(value));
    return self;
}

// The Py_tp_dealloc slot of a class holding `Value`.
template <class Value>
void destroy_instance(PyObject* self) {
    PyTypeObject* type = Py_TYPE(self);
    auto* instance = instance_of<Value>(self);
    instance->value.~Value();
    instance->borrow.~BorrowCounter();
    auto free_memory = reinterpret_cast<freefunc>(PyType_GetSlot(type, Py_tp_free));
    free_memory(self);
    Py_DECREF(type);  // instances of heap types own a reference to their type
}

// Garbage collector support for a class whose Value holds Python objects: the Value
// has `int traverse(visitproc, void*) const` visiting each, and `void clear()` dropping
// them. The class adds Py_TPFLAGS_HAVE_GC and the three slots gc_slots gives.
template <class Value>
int traverse_instance(PyObject* self, visitproc visit, void* arg) {
    Py_VISIT(Py_TYPE(self));  // an instance of a heap type holds its type
    return instance_of<Value>(self)->value.traverse(visit, arg);
}

template <class Value>
int clear_instance(PyObject* self) {
    instance_of<Value>(self)->value.clear();
    return 0;
}

template <class Value>
void destroy_tracked_instance(PyObject* self) {
    PyObject_GC_UnTrack(self);
    destroy_instance<Value>(self);
}

#define NAVOLITH_GC_SLOTS(Value)                                                                \
    {Py_tp_traverse, reinterpret_cast<void*>(::navolith::py::traverse_instance<Value>)},        \
        {Py_tp_clear, reinterpret_cast<void*>(::navolith::py::clear_instance<Value>)}, {        \
        Py_tp_dealloc, reinterpret_cast<void*>(::navolith::py::destroy_tracked_instance<Value>) \
    }

// Runs `read(const Value&)` under a shared access of `self`; `read` returns a new
// reference or nullptr with an error set.
template <class Value, class Read>
PyObject* read_shared(PyObject* self, Read&& read) {
    auto* instance = instance_of<Value>(self);
    auto access = SharedAccess::acquire(instance->borrow);
    if (!access) return nullptr;
    return read(static_cast<const Value&>(instance->value));
}

// Runs `change(Value&)` under an exclusive access of `self` ("Already borrowed" on a
// conflict); `change` returns a new reference or nullptr with an error set.
template <class Value, class Change>
PyObject* change_exclusive(PyObject* self, Change&& change) {
    auto* instance = instance_of<Value>(self);
    auto access = ExclusiveAccess::acquire(instance->borrow);
    if (!access) return nullptr;
    return change(instance->value);
}

// A copy of the value of `object` when it is an instance of `type`; TypeError
// "'{type}' object is not an instance of '{target}'" otherwise.
template <class Value>
std::optional<Value> copy_value(PyObject* object, PyObject* type, std::string_view target);

// The class built from its type definition, cached in `cache` (borrowed; nullptr with an error set).
PyObject* build_class(ProcessCache& cache, PyType_Spec& definition);

// Whether `object` is an instance of the class `type` (never fails).
inline bool is_instance(PyObject* object, PyObject* type) {
    return PyObject_TypeCheck(object, reinterpret_cast<PyTypeObject*>(type)) != 0;
}

// Casts a METH_FASTCALL | METH_KEYWORDS function to the PyMethodDef member type.
template <class Function>
PyCFunction as_method(Function function) {
    return reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(function));
}

}  // namespace navolith::py

#include "toolkit/errors.hpp"

namespace navolith::py {

template <class Value>
std::optional<Value> copy_value(PyObject* object, PyObject* type, std::string_view target) {
    if (!is_instance(object, type)) {
        raise_not_instance(object, target);
        return std::nullopt;
    }
    auto* instance = instance_of<Value>(object);
    auto access = SharedAccess::acquire(instance->borrow);
    if (!access) return std::nullopt;
    return instance->value;
}

}  // namespace navolith::py

namespace navolith::py {

// The Py_tp_richcompare slot of a class with value equality: == and != compare the
// core values (the record's own equality); every other operator, and an object of
// another class, gives NotImplemented.
template <class Value>
PyObject* value_richcompare(PyObject* self, PyObject* other, int op) {
    if ((op != Py_EQ && op != Py_NE) || Py_TYPE(other) != Py_TYPE(self)) Py_RETURN_NOTIMPLEMENTED;
    auto* left = instance_of<Value>(self);
    auto* right = instance_of<Value>(other);
    auto left_access = SharedAccess::acquire(left->borrow);
    if (!left_access) return nullptr;
    auto right_access = SharedAccess::acquire(right->borrow);
    if (!right_access) return nullptr;
    const bool equal = left->value == right->value;
    return PyBool_FromLong((op == Py_EQ) == equal ? 1 : 0);
}

// A getter slot that builds a property's Python value from the core value under a
// shared access: `Get` returns a new reference or nullptr with an error set.
template <class Value, PyObject* (*Get)(const Value&)>
PyObject* property_getter(PyObject* self, void*) {
    return read_shared<Value>(self, Get);
}

// The Py_tp_repr slot from a function rendering the core value.
template <class Value, std::string (*Render)(const Value&)>
PyObject* repr_slot(PyObject* self) {
    return read_shared<Value>(self, [](const Value& value) -> PyObject* {
        const std::string text = Render(value);
        return PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size()));
    });
}

}  // namespace navolith::py

namespace navolith::py {

// A new object of the class returned by `class_object` holding `value`.
template <class Value>
PyObject* new_instance_of(PyObject* (*class_object)(), Value value) {
    PyObject* type = class_object();
    if (!type) return nullptr;
    return make_instance(type, std::move(value));
}

}  // namespace navolith::py
