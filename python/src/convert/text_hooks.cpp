/*
 * Runs float() and repr() on a text and separates a refusal by Python, which is a result, from a
 * failure, which leaves the error set.
 */
#include "convert/text_hooks.hpp"

#include <utility>

#include "convert/scalars.hpp"
#include "toolkit/ref.hpp"

namespace navolith::py {

bool refused_by(std::initializer_list<PyObject*> kinds) {
    for (PyObject* kind : kinds) {
        // Subclasses of a kind match too.
        if (PyErr_ExceptionMatches(kind)) {
            PyErr_Clear();
            return true;
        }
    }
    return false;
}

HookResult<std::optional<double>> python_number(std::string_view text) {
    Ref object = Ref::steal(from_text(text));
    Ref parsed = object ? Ref::steal(PyFloat_FromString(object.get())) : Ref();
    if (parsed) return PyFloat_AsDouble(parsed.get());
    // Only float's own ValueError counts as a refusal. If from_text fails, its UnicodeDecodeError
    // is also a ValueError, so object is tested first.
    if (object && refused_by({PyExc_ValueError})) return std::optional<double>();
    return std::unexpected(HookFailed{});
}

HookResult<std::string> python_repr(std::string_view text) {
    Ref object = Ref::steal(from_text(text));
    Ref repr = object ? Ref::steal(PyObject_Repr(object.get())) : Ref();
    auto shown = repr ? to_text(repr.get()) : std::nullopt;
    if (!shown) return std::unexpected(HookFailed{});
    return std::move(*shown);
}

}  // namespace navolith::py
