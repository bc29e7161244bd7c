/*
 * Wraps Arrow C structures in named PyCapsules for Python consumers. The functions taking a view
 * or batches have the core fill a heap structure, the others receive one already filled; both
 * kinds end in capsule_of, which pairs the structure with the destructor for its name. From then
 * on the capsule is the owner, and destroy frees whatever is left when it is collected.
 */
#include "toolkit/arrow_capsules.hpp"

#include <memory>

namespace navolith::py {
namespace {

// Each capsule owns a heap structure. A consumer that takes the data moves it out and
// marks the structure released; otherwise it is released here.
template <class Structure>
void destroy(PyObject* capsule, const char* name) {
    // The lookup fails unless `name` equals the capsule's own name; a destructor has no caller to
    // report to, so the error is cleared.
    auto* structure = static_cast<Structure*>(PyCapsule_GetPointer(capsule, name));
    if (structure == nullptr) {
        PyErr_Clear();
        return;
    }
    // A null release means the contents were moved out; the heap struct itself is still deleted.
    if (structure->release != nullptr) structure->release(structure);
    delete structure;
}

void destroy_schema(PyObject* capsule) {
    destroy<ArrowSchema>(capsule, "arrow_schema");
}
void destroy_array(PyObject* capsule) {
    destroy<ArrowArray>(capsule, "arrow_array");
}
void destroy_stream(PyObject* capsule) {
    destroy<ArrowArrayStream>(capsule, "arrow_array_stream");
}

// `structure` must already be filled: if no capsule can be made, no destructor will run, so the
// release callback is called here and the unique_ptr frees only the struct.
template <class Structure>
Ref capsule_of(std::unique_ptr<Structure> structure, const char* name, PyCapsule_Destructor destructor) {
    Ref capsule = Ref::steal(PyCapsule_New(structure.get(), name, destructor));
    if (!capsule) {
        structure->release(structure.get());
        return {};
    }
    structure.release();  // the capsule owns it now
    return capsule;
}

}  // namespace

Ref schema_capsule(const arrow::ArrayView& view) {
    auto schema = std::make_unique<ArrowSchema>();
    arrow::export_schema(view, schema.get());
    return capsule_of(std::move(schema), "arrow_schema", destroy_schema);
}

Ref array_capsules(const arrow::ArrayView& view, arrow::KeepAlive keep_alive) {
    Ref schema = schema_capsule(view);
    if (!schema) return {};
    auto array = std::make_unique<ArrowArray>();
    arrow::export_array(view, std::move(keep_alive), array.get());
    Ref data = capsule_of(std::move(array), "arrow_array", destroy_array);
    if (!data) return {};
    // The tuple takes its own references, so the two Refs can drop theirs on success and failure
    // alike.
    return Ref::steal(PyTuple_Pack(2, schema.get(), data.get()));
}

Ref stream_capsule(std::vector<arrow::ArrayView> batches, arrow::KeepAlive keep_alive) {
    auto stream = std::make_unique<ArrowArrayStream>();
    arrow::export_stream(std::move(batches), std::move(keep_alive), stream.get());
    return capsule_of(std::move(stream), "arrow_array_stream", destroy_stream);
}

Ref schema_capsule(std::unique_ptr<ArrowSchema> schema) {
    return capsule_of(std::move(schema), "arrow_schema", destroy_schema);
}

Ref stream_capsule(std::unique_ptr<ArrowArrayStream> stream) {
    return capsule_of(std::move(stream), "arrow_array_stream", destroy_stream);
}

bool parse_requested_schema(PyObject* args, PyObject* kwargs) {
    static const char* keywords[] = {"requested_schema", nullptr};
    PyObject* requested = nullptr;
    return PyArg_ParseTupleAndKeywords(args, kwargs, "|O", const_cast<char**>(keywords), &requested) != 0;
}

}  // namespace navolith::py
