// Unit and ChannelUnit: the catalog units (as class attributes of Unit) and a channel's
// recognized, custom or legacy unit. Both have value equality and a hash consistent with it.
#include <string>

#include "classes/classes.hpp"
#include "convert/scalars.hpp"
#include "navolith/quote.hpp"
#include "navolith/units.hpp"
#include "toolkit/args.hpp"
#include "toolkit/errors.hpp"
#include "toolkit/heap_type.hpp"
#include "toolkit/ref.hpp"

namespace navolith::py {
namespace {

// The interpreter reserves -1 for "failed".
Py_hash_t as_python_hash(std::size_t hash) {
    // A hash with all bits set converts to -1 and is returned as -2; other values pass unchanged.
    // The mapping is fixed, so equal values still hash alike, and sharing -2 with another value is
    // merely a collision.
    const auto value = static_cast<Py_hash_t>(hash);
    return value == -1 ? -2 : value;
}

// Rendering for `str()` follows the same steps as for `repr()`, so this reuses `repr_slot` with a
// different render function.
template <class Value, std::string (*Render)(const Value&)>
PyObject* str_slot(PyObject* self) {
    return repr_slot<Value, Render>(self);
}

// ---- Unit --------------------------------------------------------------------------

std::string unit_label(const Unit& unit) {
    // The render functions must return an owned `std::string`, hence the explicit conversion of
    // the label.
    return std::string(unit.label());
}
std::string unit_repr(const Unit& unit) {
    return "Unit(" + quoted(unit.label()) + ")";
}
PyObject* unit_label_property(const Unit& unit) {
    return from_text(unit.label());
}

Py_hash_t unit_hash(PyObject* self) {
    auto* instance = instance_of<Unit>(self);
    auto access = SharedAccess::acquire(instance->borrow);
    // -1 is the hash slot's failure result, which is why a real hash must go through
    // `as_python_hash`.
    if (!access) return -1;
    const Unit& unit = instance->value;
    // Mixes the two parts into one number: a base of 2 and a prefix of 1 give 2 * 31 + 1 = 63.
    // Units that compare equal must hash alike, so anything added here must also count in the
    // equality.
    return as_python_hash(static_cast<std::size_t>(unit.base) * 31U + static_cast<std::size_t>(unit.prefix));
}

PyGetSetDef unit_properties[] = {
    {"label", property_getter<Unit, unit_label_property>, nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

constexpr const char* UNIT_DOC =
    "A recognized, convertible channel unit.\n\n"
    "The catalog is exposed as class attributes named after the canonical\n"
    "spelling with ``/`` written as ``_PER_``: ``Unit.KM_PER_H`` is ``km/h``,\n"
    "``Unit.M_PER_S2`` is ``m/s2``, ``Unit.PER_MIN`` is ``per min``. ``Unit.G``,\n"
    "``Unit.MG`` and ``Unit.UG`` are standard gravity and its sub-scales.\n\n"
    "Pass one straight to :class:`Channel`, or ``Unit.MG.label`` for its\n"
    "spelling.";

// Comparison and hash belong together: a class that sets the comparison slot without a hash slot
// becomes unhashable, and its objects could no longer be dict keys or set members.
PyType_Slot unit_slots[] = {
    {Py_tp_doc, const_cast<char*>(UNIT_DOC)},
    {Py_tp_dealloc, reinterpret_cast<void*>(destroy_instance<Unit>)},
    {Py_tp_getset, unit_properties},
    {Py_tp_repr, reinterpret_cast<void*>(repr_slot<Unit, unit_repr>)},
    {Py_tp_str, reinterpret_cast<void*>(str_slot<Unit, unit_label>)},
    {Py_tp_richcompare, reinterpret_cast<void*>(value_richcompare<Unit>)},
    {Py_tp_hash, reinterpret_cast<void*>(unit_hash)},
    {0, nullptr},
};

// Calling `Unit(...)` from Python is refused, so its instances come from C++ code. The class is
// not marked immutable, and must not be, because `build_unit_class` sets attributes on it after
// creation.
PyType_Spec unit_spec = {"_navolith_sdk.Unit", instance_size<Unit>(), 0,
                         Py_TPFLAGS_DEFAULT | Py_TPFLAGS_DISALLOW_INSTANTIATION, unit_slots};

// The class with its 29 catalog attributes, each one object for the life of the class.
PyObject* build_unit_class() {
    // The class must exist before its members, since each member is an instance of it. The loop
    // uses this local `type` and not `unit_class()`, whose cache is still waiting for this
    // function to finish.
    Ref type = Ref::steal(PyType_FromSpec(&unit_spec));
    if (!type) return nullptr;
    for (const Unit& unit : UNIT_CATALOG) {
        Ref member = Ref::steal(make_instance(type.get(), unit));
        const std::string name(unit.attribute_name());
        // Setting the attribute takes a new reference, so `member` releases its own at the end of
        // each pass and the class keeps the object. On any failure the half-filled class is
        // dropped, and callers see either the full catalog or null.
        if (!member || PyObject_SetAttrString(type.get(), name.c_str(), member.get()) < 0) return nullptr;
    }
    return type.release();
}

// ---- ChannelUnit -------------------------------------------------------------------

std::string channel_unit_label(const ChannelUnit& unit) {
    return std::string(unit.label());
}
std::string channel_unit_repr(const ChannelUnit& unit) {
    return "ChannelUnit(" + quoted(unit.label()) + ")";
}
PyObject* channel_unit_label_property(const ChannelUnit& unit) {
    return from_text(unit.label());
}
PyObject* channel_unit_is_custom(const ChannelUnit& unit) {
    return from_bool(unit.is_custom());
}

Py_hash_t channel_unit_hash(PyObject* self) {
    auto* instance = instance_of<ChannelUnit>(self);
    auto access = SharedAccess::acquire(instance->borrow);
    if (!access) return -1;
    // The hash comes from the value itself, so its agreement with equality is kept in
    // `ChannelUnit`; only the reserved -1 is handled here.
    return as_python_hash(instance->value.hash());
}

// recognized(label) and custom(label): the label through `make`, a core error as ValueError.
template <std::expected<ChannelUnit, UnitError> (*Make)(std::string_view)>
PyObject* channel_unit_from_label(const char* signature_text, PyObject* const* args, Py_ssize_t nargs,
                                  PyObject* kwnames) {
    // The text is read only on the first call for each `Make`, and later calls reuse the parsed
    // signature. Each `Make` must therefore be used with one fixed text, as the two callers below
    // do.
    static const Signature signature(signature_text);  // one instantiation per method
    auto a = parse_arguments(signature, args, nargs, kwnames);
    if (!a) return nullptr;
    // `label` is the only parameter, so it is at position 0 whether it was passed by position or
    // by keyword.
    auto label = convert_argument("label", (*a)[0], to_text);
    if (!label) return nullptr;
    // A rejected label comes back as a value in the `expected`, not as a C++ exception. It has to
    // be turned into a Python exception before null is returned, because a null result without one
    // is an error to the interpreter.
    auto unit = Make(*label);
    if (!unit) {
        raise_error(unit.error());
        return nullptr;
    }
    return new_channel_unit(std::move(*unit));
}

// The unnamed first parameter is the `self` position, which carries nothing for a static method.
PyObject* recognized(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return channel_unit_from_label<&ChannelUnit::recognized>("recognized(label)", args, nargs, kwnames);
}

PyObject* custom(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return channel_unit_from_label<&ChannelUnit::custom>("custom(label)", args, nargs, kwnames);
}

// Both methods are static, so they are called on the class and need no existing instance. The
// flags must match the four-argument functions: a vector of arguments, their count and the keyword
// names.
PyMethodDef channel_unit_methods[] = {
    {"recognized", as_method(recognized), METH_FASTCALL | METH_KEYWORDS | METH_STATIC,
     "recognized(label)\n--\n\n"
     "Parse a catalog unit label, which queries convert and compare.\n\n"
     "Aliases resolve to the canonical spelling: ``\"kph\"`` is ``\"km/h\"``,\n"
     "``\"degrees\"`` is ``\"deg\"``, ``\"m/s\xc2\xb2\"`` is ``\"m/s2\"``. A label outside\n"
     "the catalog raises ``ValueError``: store it with :meth:`custom`."},
    {"custom", as_method(custom), METH_FASTCALL | METH_KEYWORDS | METH_STATIC,
     "custom(label)\n--\n\n"
     "Construct a display-only unit whose values are dimensionless in queries.\n\n"
     "The label is trimmed. ``ValueError`` is raised for an empty label, a\n"
     "label with a control character, or a label that spells a catalog unit:\n"
     "declare that one with :meth:`recognized`."},
    {nullptr, nullptr, 0, nullptr},
};

PyGetSetDef channel_unit_properties[] = {
    {"label", property_getter<ChannelUnit, channel_unit_label_property>, nullptr,
     "The canonical label as stored in the file.", nullptr},
    {"is_custom", property_getter<ChannelUnit, channel_unit_is_custom>, nullptr,
     "True for a display-only custom label, false for a catalog unit.", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

constexpr const char* CHANNEL_UNIT_DOC =
    "A recognized channel unit or an explicit display-only custom unit.\n\n"
    "A recognized unit is one of the :class:`Unit` catalog entries: it has a\n"
    "physical quantity and a conversion factor, so a Navolith query compares it\n"
    "against unit literals. A custom unit is any other label, stored and shown\n"
    "verbatim with its values dimensionless in queries.\n\n"
    "A unit read back from a file is also a ``ChannelUnit``. ``is_custom`` is\n"
    "true for a label that is not a catalog unit, including a legacy label an\n"
    "older writer stored, which raises ``ValueError`` when written again.";

PyType_Slot channel_unit_slots[] = {
    {Py_tp_doc, const_cast<char*>(CHANNEL_UNIT_DOC)},
    {Py_tp_dealloc, reinterpret_cast<void*>(destroy_instance<ChannelUnit>)},
    {Py_tp_methods, channel_unit_methods},
    {Py_tp_getset, channel_unit_properties},
    {Py_tp_repr, reinterpret_cast<void*>(repr_slot<ChannelUnit, channel_unit_repr>)},
    {Py_tp_str, reinterpret_cast<void*>(str_slot<ChannelUnit, channel_unit_label>)},
    {Py_tp_richcompare, reinterpret_cast<void*>(value_richcompare<ChannelUnit>)},
    {Py_tp_hash, reinterpret_cast<void*>(channel_unit_hash)},
    {0, nullptr},
};

// Direct construction is turned off, so Python code has to choose between `recognized` and
// `custom`, and each label passes the check of the one chosen.
PyType_Spec channel_unit_spec = {"_navolith_sdk.ChannelUnit", instance_size<ChannelUnit>(), 0,
                                 Py_TPFLAGS_DEFAULT | Py_TPFLAGS_DISALLOW_INSTANTIATION, channel_unit_slots};

}  // namespace

PyObject* unit_class() {
    static ProcessCache cache;
    // Uses its own build function where `channel_unit_class` needs just the spec, because the
    // catalog attributes have to be in place before the class is cached and handed out.
    return cache.get(build_unit_class);
}

PyObject* channel_unit_class() {
    static ProcessCache cache;
    return build_class(cache, channel_unit_spec);
}

PyObject* new_channel_unit(ChannelUnit value) {
    // Passes the accessor and not a finished class, so a failure to build the class can be
    // reported from there. Both label methods end here when they succeed.
    return new_instance_of(channel_unit_class, std::move(value));
}

}  // namespace navolith::py
