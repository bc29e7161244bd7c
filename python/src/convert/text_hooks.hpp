#pragma once
// Python's own readings of texts, as the hooks of the core's text format readers take
// them: a reader asks for these only where a text is outside its everyday spelling, so
// every result and every refusal is the one Python's own reading gives.

#include <Python.h>

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "navolith/hook.hpp"

namespace navolith::py {

// Whether the error set is one of `kinds` (then cleared: a refusal), else a failure.
bool refused_by(std::initializer_list<PyObject*> kinds);
// float(text); none when it raises ValueError.
HookResult<std::optional<double>> python_number(std::string_view text);
// repr(text).
HookResult<std::string> python_repr(std::string_view text);

}  // namespace navolith::py
