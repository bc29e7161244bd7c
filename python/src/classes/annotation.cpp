// Annotation: a user map annotation with an optional label and an icon. Value equality,
// no hash.
#include <string>

#include "classes/classes.hpp"
#include "convert/enums.hpp"
#include "convert/repr_text.hpp"
#include "convert/scalars.hpp"
#include "convert/timestamp.hpp"
#include "navolith/records.hpp"
#include "toolkit/args.hpp"
#include "toolkit/errors.hpp"
#include "toolkit/heap_type.hpp"

namespace navolith::py {
namespace {

// The constructor's signature: its parser, docstring and pickled fields follow it.
constexpr char SIGNATURE[] = "Annotation(time, *, label=None, icon=...)";

using Value = Annotation;

// Arguments are read by their position in SIGNATURE: 0 is time, 1 is label, 2 is icon. Reordering
// the signature text means changing these indexes too. Each step returns as soon as it fails, so
// with several bad arguments only the first is reported.
PyObject* construct(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
    static const Signature signature(SIGNATURE);
    auto a = parse_arguments(signature, args, kwargs);
    if (!a) return nullptr;
    auto time = convert_argument("time", (*a)[0], to_timestamp);
    if (!time) return nullptr;
    std::optional<std::string> label;
    if (!read_optional_text("label", (*a)[1], label)) return nullptr;
    // Left out means PIN; None is no member and is refused like any other object.
    auto icon = (*a)[2] ? convert_argument("icon", (*a)[2], to_marker_icon) : std::optional(MarkerIcon::Pin);
    if (!icon) return nullptr;
    // The record is built before any Python object exists. A refusal becomes a Python exception
    // here, and make_instance sees only records that make_annotation accepted.
    auto annotation = make_annotation(*time, std::move(label), *icon);
    if (!annotation) {
        raise_error(annotation.error());
        return nullptr;
    }
    return make_instance(reinterpret_cast<PyObject*>(type), std::move(*annotation));
}

PyObject* time(const Value& a) {
    return from_timestamp(a.time);
}
PyObject* label(const Value& a) {
    return text_or_none(a.label);
}
// An unknown code gives None instead of an error, so an annotation that carries one stays
// readable. The number itself is still there in icon_code.
PyObject* icon(const Value& a) {
    if (auto known = a.icon()) return from_marker_icon(*known);
    Py_RETURN_NONE;
}
// Reads the stored number and not icon(), which is empty for a code without a MarkerIcon.
PyObject* icon_code(const Value& a) {
    return PyLong_FromLong(a.icon_code);
}

// Label and icon are left out, so two annotations with the same time print alike even when they
// differ in those.
std::string repr(const Value& a) {
    return "Annotation(time=" + render_utc(a.time) + ")";
}

// The setter column is null in every row, which makes the attributes read-only: assigning to one
// raises AttributeError. The row of nulls marks the end for CPython and has to stay last.
PyGetSetDef properties[] = {
    {"time", property_getter<Value, time>, nullptr, "Timestamp (timezone-aware UTC).", nullptr},
    {"label", property_getter<Value, label>, nullptr, "Display label, or `None`.", nullptr},
    {"icon", property_getter<Value, icon>, nullptr,
     "Visual icon, or ``None`` for an icon code this build does not have.\n:attr:`icon_code` holds such a "
     "code.",
     nullptr},
    {"icon_code", property_getter<Value, icon_code>, nullptr,
     "The stored code of :attr:`icon`.\n\n"
     "An icon code this build does not have is returned unchanged, and\n:attr:`icon` is ``None`` for it.",
     nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

constexpr auto DOC =
    docstring(SIGNATURE,
              "A user-defined map annotation with an optional label and an icon.\n\n"
              "`time` must be a timezone-aware `datetime.datetime`. An empty `label` gives a\n"
              "`label` of `None`. A `label` longer than the 255 bytes the `markers/label`\n"
              "field holds raises `ValueError`.");

// The finished class keeps pointing at the getset table, so that table needs static storage. With
// PyObject_HashNotImplemented, hash() raises TypeError, and an annotation cannot be a dict key or
// a set member.
PyType_Slot slots[] = {
    {Py_tp_doc, const_cast<char*>(DOC.data())},
    {Py_tp_new, reinterpret_cast<void*>(construct)},
    {Py_tp_dealloc, reinterpret_cast<void*>(destroy_instance<Value>)},
    {Py_tp_getset, properties},
    {Py_tp_repr, reinterpret_cast<void*>(repr_slot<Value, repr>)},
    {Py_tp_richcompare, reinterpret_cast<void*>(value_richcompare<Value>)},
    {Py_tp_hash, reinterpret_cast<void*>(PyObject_HashNotImplemented)},
    {0, nullptr},
};

// Without Py_TPFLAGS_BASETYPE, Python code cannot subclass the class. The size here and
// destroy_instance in the slots must name the same Value.
PyType_Spec definition = {"_navolith_sdk.Annotation", instance_size<Value>(), 0, Py_TPFLAGS_DEFAULT, slots};

}  // namespace

// The static cache carries the class from one call to the next. The builder's add() tests items
// against the object returned here, so it must be the same class that Python code constructs.
PyObject* annotation_class() {
    static ProcessCache cache;
    return build_class(cache, definition);
}

// Wraps a finished record without going through construct or make_annotation.
PyObject* new_annotation(Annotation value) {
    return new_instance_of(annotation_class, std::move(value));
}

}  // namespace navolith::py
