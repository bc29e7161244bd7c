#pragma once
// Argument parsing driven by a text signature such as
// "NavFix(lat, lon, *, gps_time=None)" or "with_title($self, title)": positional
// parameters before `*`, keyword-only ones after it, defaults after `=`. A call's
// missing, surplus, unknown and doubled arguments fail with the interpreter's usual
// TypeError wording.

#include <Python.h>

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "toolkit/errors.hpp"

namespace navolith::py {

struct Parameter {
    std::string name;
    bool keyword_only = false;
    bool has_default = false;
};

class Signature {
  public:
    // `text` is the text signature exactly as the docstring shows it; a leading
    // "$self" (or "$type", "$module") parameter is not part of the call.
    explicit Signature(std::string_view text);

    const std::string& function_name() const { return function_name_; }
    const std::vector<Parameter>& parameters() const { return parameters_; }
    std::size_t positional_count() const { return positional_count_; }
    // The indexes of the parameters without a default.
    const std::vector<std::size_t>& required() const { return required_; }
    // The parameter named by the str `key`, or nothing. Names are compared as interned
    // strs first (a call's keywords mostly are), then by their text.
    std::optional<std::size_t> find_keyword(PyObject* key) const;

  private:
    std::string function_name_;
    std::vector<Parameter> parameters_;
    std::size_t positional_count_ = 0;
    std::vector<std::size_t> required_;
    mutable std::vector<PyObject*> interned_;  // made on first use, kept for the process
};

// The arguments of one call, one per parameter in signature order: borrowed
// references valid for the duration of the call, nullptr for a parameter left out.
// Held inline for up to INLINE parameters, so a call allocates nothing.
class Arguments {
  public:
    static constexpr std::size_t INLINE = 12;
    explicit Arguments(std::size_t count) : count_(count) {
        if (count > INLINE) overflow_.assign(count, nullptr);
    }
    PyObject* operator[](std::size_t index) const {
        return count_ > INLINE ? overflow_[index] : inline_[index];
    }
    PyObject*& slot(std::size_t index) { return count_ > INLINE ? overflow_[index] : inline_[index]; }

  private:
    std::size_t count_;
    std::array<PyObject*, INLINE> inline_{};
    std::vector<PyObject*> overflow_;
};

// A call made with a tuple and a dict (tp_new, tp_init, tp_call).
std::optional<Arguments> parse_arguments(const Signature& signature, PyObject* args, PyObject* kwargs);

// A vectorcall / METH_FASTCALL | METH_KEYWORDS call.
std::optional<Arguments> parse_arguments(const Signature& signature, PyObject* const* args, Py_ssize_t nargs,
                                         PyObject* kwnames);

// The __doc__ of a class or a function: its text signature, a line "--", an empty line
// and the body, joined at compile time, so that the parser and the docstring read one
// declaration of the signature.
template <std::size_t S, std::size_t B>
consteval std::array<char, S + B + 4> docstring(const char (&signature)[S], const char (&body)[B]) {
    std::array<char, S + B + 4> text{};
    std::size_t at = 0;
    for (std::size_t i = 0; i + 1 < S; ++i) text[at++] = signature[i];
    for (const char c : {'\n', '-', '-', '\n', '\n'}) text[at++] = c;
    for (std::size_t i = 0; i < B; ++i) text[at++] = body[i];  // the body's terminating nul too
    return text;
}

// Runs `convert(object)` for the argument `name`; a failure keeps its own exception
// and gets the note "while processing '{name}'".
template <class Convert>
auto convert_argument(std::string_view name, PyObject* object, Convert&& convert)
    -> decltype(convert(object)) {
    auto converted = convert(object);
    if (!converted) add_argument_note(name);
    return converted;
}

}  // namespace navolith::py
