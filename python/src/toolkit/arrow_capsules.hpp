#pragma once
// The Arrow PyCapsule interface: C data interface structures handed to Python consumers
// in capsules named "arrow_schema", "arrow_array" and "arrow_array_stream". A capsule
// that no consumer took releases its structure when it is collected.

#include <Python.h>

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

}  // namespace navolith::py
