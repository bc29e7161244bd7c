#pragma once
// Buffers of the buffer protocol: one held for the length of a call, and the bytes handed
// to a streaming reader of the core by the `feed($self, data)` method every reader has.

#include <Python.h>

#include <cstddef>
#include <string_view>

#include "toolkit/args.hpp"
#include "toolkit/heap_type.hpp"

namespace navolith::py {

// A buffer of the buffer protocol, released at the end of the scope.
struct HeldBuffer {
    Py_buffer view{};
    bool held = false;
    HeldBuffer() = default;
    HeldBuffer(const HeldBuffer&) = delete;
    HeldBuffer& operator=(const HeldBuffer&) = delete;
    ~HeldBuffer() {
        if (held) PyBuffer_Release(&view);
    }
};

// feed($self, data): the bytes of any bytes-like `data` (the buffer protocol's TypeError
// otherwise), passed to `feed(Reading&, std::string_view)` under an exclusive access of
// `self`. `feed` returns a new reference or nullptr with an error set.
template <class Reading, class Feed>
PyObject* feed_bytes(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames,
                     Feed&& feed) {
    static const Signature signature("feed($self, data)");
    auto a = parse_arguments(signature, args, nargs, kwnames);
    if (!a) return nullptr;
    HeldBuffer data;
    if (PyObject_GetBuffer((*a)[0], &data.view, PyBUF_SIMPLE) < 0) return nullptr;
    data.held = true;
    const std::string_view bytes(static_cast<const char*>(data.view.buf),
                                 static_cast<std::size_t>(data.view.len));
    return change_exclusive<Reading>(self, [&](Reading& r) -> PyObject* { return feed(r, bytes); });
}

}  // namespace navolith::py
