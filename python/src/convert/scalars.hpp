#pragma once
// Conversions of single Python values to core values and back. Each to_* function
// returns nothing with the Python error set when it refuses its argument; each
// from_* / *_or_none function returns a new reference (nullptr with an error set).

#include <Python.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace navolith::py {

// The interpreter's float conversion: float, int, __float__ or __index__.
std::optional<double> to_double(PyObject* object);
// As to_double, then rounded to the nearest 32-bit float.
std::optional<float> to_float32(PyObject* object);
// An int or __index__ object in 0..4294967295; OverflowError outside, TypeError for a float.
std::optional<std::uint32_t> to_uint32(PyObject* object);
// True, False, or a NumPy bool scalar; anything else is a TypeError.
std::optional<bool> to_bool(PyObject* object);
// A str (subclasses too) as UTF-8; UnicodeEncodeError for a lone surrogate.
std::optional<std::string> to_text(PyObject* object);
// to_text into `text`, built in its place; false with the error set.
bool read_text(PyObject* object, std::optional<std::string>& text);

// None and a parameter left out (nullptr) are absent; anything else goes through
// `convert`. The outer optional is empty on failure.
template <class Convert>
auto to_optional(PyObject* object, Convert&& convert)
    -> std::optional<std::optional<typename decltype(convert(object))::value_type>> {
    using Value = typename decltype(convert(object))::value_type;
    if (!object || object == Py_None) return std::optional<Value>{};
    auto converted = convert(object);
    if (!converted) return std::nullopt;
    return std::optional<Value>(std::move(*converted));
}

// The optional str argument `name` (None or left out: absent) into `text`, converted in
// place; false with the error and its argument note set on failure.
bool read_optional_text(std::string_view name, PyObject* object, std::optional<std::string>& text);

PyObject* from_text(std::string_view text);
PyObject* float_or_none(const std::optional<double>& value);
PyObject* float_or_none(const std::optional<float>& value);
PyObject* text_or_none(const std::optional<std::string>& value);
PyObject* from_bool(bool value);

}  // namespace navolith::py
