#pragma once
// The Arrow PyCapsule interface: C data interface structures handed to Python consumers
// in capsules named "arrow_schema", "arrow_array" and "arrow_array_stream". A capsule
// that no consumer took releases its structure when it is collected.

#include <Python.h>

#include <memory>
#include <vector>

#include "navolith/arrow.hpp"
#include "toolkit/ref.hpp"

namespace navolith::py {

// A new capsule with the schema of `view`; an empty Ref with an exception set on failure.
Ref schema_capsule(const arrow::ArrayView& view);

// The (schema, array) pair of capsules `__arrow_c_array__` returns.
Ref array_capsules(const arrow::ArrayView& view, arrow::KeepAlive keep_alive);

// A new capsule with a stream of the batches.
Ref stream_capsule(std::vector<arrow::ArrayView> batches, arrow::KeepAlive keep_alive);

// Capsules taking ownership of structures already filled.
Ref schema_capsule(std::unique_ptr<ArrowSchema> schema);
Ref stream_capsule(std::unique_ptr<ArrowArrayStream> stream);

// Parses the arguments of `__arrow_c_stream__` / `__arrow_c_array__`: an optional
// `requested_schema`, a hint a producer may ignore (ours have one layout each).
bool parse_requested_schema(PyObject* args, PyObject* kwargs);

}  // namespace navolith::py
