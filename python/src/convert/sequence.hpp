#pragma once
// List parameters: any sequence except a str, taken element by element in iteration
// order.

#include <Python.h>

#include <optional>
#include <vector>

#include "toolkit/ref.hpp"

namespace navolith::py {

// collections.abc.Sequence, cached for the life of the process (borrowed).
PyObject* sequence_class();

// An iterator over `object` when it is a list argument: TypeError for a str and for an
// object that is not a sequence. `size_hint` receives its length when it reports one.
Ref iterate_list_argument(PyObject* object, std::size_t& size_hint);

// The elements of a list argument converted by `convert`; nothing with the error set
// at the first element that fails.
template <class Convert>
auto to_list(PyObject* object, Convert&& convert)
    -> std::optional<std::vector<typename decltype(convert(object))::value_type>> {
    using Value = typename decltype(convert(object))::value_type;
    std::size_t size_hint = 0;
    Ref iterator = iterate_list_argument(object, size_hint);
    if (!iterator) return std::nullopt;
    std::vector<Value> values;
    values.reserve(size_hint);
    while (Ref item = Ref::steal(PyIter_Next(iterator.get()))) {
        auto converted = convert(item.get());
        if (!converted) return std::nullopt;
        values.push_back(std::move(*converted));
    }
    if (PyErr_Occurred()) return std::nullopt;
    return values;
}

}  // namespace navolith::py
