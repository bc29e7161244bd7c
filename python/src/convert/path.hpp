#pragma once
// Path-like arguments.

#include <Python.h>

#include <optional>
#include <string>

namespace navolith::py {

// The file system's bytes of a path-like object: os.fspath, then the file-system
// encoding for a str.
std::optional<std::string> to_fs_path(PyObject* object);

}  // namespace navolith::py
