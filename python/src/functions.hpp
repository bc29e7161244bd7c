#pragma once
// The module-level functions, in registration order.

#include <Python.h>

#include <span>

namespace navolith::py {

std::span<PyMethodDef> module_functions();

}  // namespace navolith::py
