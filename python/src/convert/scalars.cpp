/*
 * Converts single values through the interpreter's own calls, so Python's rules decide what is
 * accepted, with extra checks where those rules are wider than the target type. read_text does the
 * work for both to_text and read_optional_text. The calls that signal failure by -1 need the error
 * indicator clear on entry, since a genuine -1 is told apart only by it.
 */
#include "convert/scalars.hpp"

#include <limits>

#include "toolkit/args.hpp"
#include "toolkit/errors.hpp"
#include "toolkit/ref.hpp"

namespace navolith::py {
namespace {

// NumPy's bool scalar: a type named bool_ or bool in the module numpy.
bool is_numpy_bool(PyObject* object) {
    auto* type = reinterpret_cast<PyObject*>(Py_TYPE(object));
    // The type is recognised by its names, so NumPy need not be imported or linked.
    Ref module = Ref::steal(PyObject_GetAttrString(type, "__module__"));
    if (!module || !PyUnicode_Check(module.get())) {
        // A failed lookup only means "not NumPy"; clearing it lets to_bool raise its own
        // TypeError.
        PyErr_Clear();
        return false;
    }
    if (PyUnicode_CompareWithASCIIString(module.get(), "numpy") != 0) return false;
    const std::string name = type_name(object);
    return name == "bool_" || name == "bool";
}

}  // namespace

std::optional<double> to_double(PyObject* object) {
    const double value = PyFloat_AsDouble(object);
    if (value == -1.0 && PyErr_Occurred()) return std::nullopt;
    return value;
}

std::optional<float> to_float32(PyObject* object) {
    auto value = to_double(object);
    if (!value) return std::nullopt;
    return static_cast<float>(*value);
}

std::optional<std::uint32_t> to_uint32(PyObject* object) {
    // PyNumber_Index turns __index__ objects into an int and refuses floats, which are not
    // truncated.
    Ref index = Ref::steal(PyNumber_Index(object));
    if (!index) return std::nullopt;
    const unsigned long long value = PyLong_AsUnsignedLongLong(index.get());
    if (value == static_cast<unsigned long long>(-1) && PyErr_Occurred()) return std::nullopt;
    // Negative numbers already failed in the conversion above; this catches those that fit 64 bits
    // but not 32, such as 4294967296.
    if (value > std::numeric_limits<std::uint32_t>::max()) {
        PyErr_SetString(PyExc_OverflowError, "Python int too large to convert to C unsigned int");
        return std::nullopt;
    }
    return static_cast<std::uint32_t>(value);
}

std::optional<bool> to_bool(PyObject* object) {
    // True and False are singletons and bool cannot be subclassed, so identity is enough; an int
    // such as 1 falls through to the error.
    if (object == Py_True) return true;
    if (object == Py_False) return false;
    if (is_numpy_bool(object)) {
        const int truth = PyObject_IsTrue(object);
        if (truth < 0) return std::nullopt;
        return truth == 1;
    }
    raise_not_instance(object, "bool");
    return std::nullopt;
}

bool read_text(PyObject* object, std::optional<std::string>& text) {
    if (!PyUnicode_Check(object)) {
        raise_not_instance(object, "str");
        return false;
    }
    Py_ssize_t size = 0;
    const char* data = PyUnicode_AsUTF8AndSize(object, &size);
    if (!data) return false;
    // The UTF-8 buffer belongs to the str object, so it is copied. On failure text keeps whatever
    // it held before.
    text.emplace(data, static_cast<std::size_t>(size));
    return true;
}

std::optional<std::string> to_text(PyObject* object) {
    std::optional<std::string> text;
    if (!read_text(object, text)) return std::nullopt;
    return text;
}

bool read_optional_text(std::string_view name, PyObject* object, std::optional<std::string>& text) {
    if (!object || object == Py_None) {
        // Reset so that a value from earlier does not pass for the argument.
        text.reset();
        return true;
    }
    if (read_text(object, text)) return true;
    add_argument_note(name);
    return false;
}

PyObject* from_text(std::string_view text) {
    return PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size()));
}

PyObject* float_or_none(const std::optional<double>& value) {
    if (!value) Py_RETURN_NONE;
    return PyFloat_FromDouble(*value);
}

PyObject* float_or_none(const std::optional<float>& value) {
    if (!value) Py_RETURN_NONE;
    // Widening is exact, so Python shows the stored value: 0.1f appears as 0.10000000149011612.
    return PyFloat_FromDouble(static_cast<double>(*value));
}

PyObject* text_or_none(const std::optional<std::string>& value) {
    if (!value) Py_RETURN_NONE;
    return from_text(*value);
}

PyObject* from_bool(bool value) {
    return PyBool_FromLong(value ? 1 : 0);
}

}  // namespace navolith::py
