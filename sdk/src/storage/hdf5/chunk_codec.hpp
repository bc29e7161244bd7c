#pragma once
// Chunks written and read by our own code where the storage is exactly our pipeline
// (byte shuffle for numeric types, then DEFLATE): the library only places the bytes.
// The datasets still declare the standard filters, so any HDF5 reader can read them.

#include <cstdint>

#include "storage/hdf5/calls.hpp"
#include "storage/hdf5/file.hpp"

namespace navolith::hdf5 {

// Writes the plan's rows into the created dataset one chunk at a time, each chunk made
// in `scratch`. Needs chunks that span every dimension but the first; false when the
// dataset is not of that shape (nothing written then).
[[nodiscard]] Result<bool> write_chunks(hid_t dataset, const DatasetPlan& plan, ChunkScratch& scratch);

// Appends all `count` elements of `type` to `out`, chunk by chunk, when the dataset is
// stored exactly as we write it: that type or one the library converts to it,
// row-spanning chunks, our filters, every chunk present and inflating to exactly its
// size. False otherwise, with whatever was appended to `out` still there.
[[nodiscard]] Result<bool> read_chunks(hid_t dataset, ElementType type, ElementSink& out,
                                       std::uint64_t count);

}  // namespace navolith::hdf5
