/*
 * Resolves a module attribute by name, leaving Python's error set on failure.
 */
#include "toolkit/once.hpp"

#include "toolkit/ref.hpp"

namespace navolith::py {

PyObject* import_attribute(const char* module, const char* attribute) {
    Ref imported = Ref::steal(PyImport_ImportModule(module));
    if (!imported) return nullptr;
    // `imported` keeps the module alive until this lookup finishes.
    return PyObject_GetAttrString(imported.get(), attribute);
}

}  // namespace navolith::py
