/*
 * Resolves a path argument to bytes, encoding only when os.fspath gave a str.
 */
#include "convert/path.hpp"

#include "toolkit/ref.hpp"

namespace navolith::py {

std::optional<std::string> to_fs_path(PyObject* object) {
    Ref path = Ref::steal(PyOS_FSPath(object));
    if (!path) return std::nullopt;
    if (PyUnicode_Check(path.get())) {
        path = Ref::steal(PyUnicode_EncodeFSDefault(path.get()));
        if (!path) return std::nullopt;
    }
    char* data = nullptr;
    Py_ssize_t size = 0;
    if (PyBytes_AsStringAndSize(path.get(), &data, &size) < 0) return std::nullopt;
    // Copied by size while path still owns the buffer that data points into.
    return std::string(data, static_cast<std::size_t>(size));
}

}  // namespace navolith::py
