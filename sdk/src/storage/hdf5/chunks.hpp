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

// Reads all `count` elements of `type` into `out` when the dataset is stored exactly as
// we write it: that type, row-spanning chunks, our filters, every chunk present and
// inflating to exactly its size. False otherwise, with `out` unspecified.
[[nodiscard]] Result<bool> read_chunks(hid_t dataset, ElementType type, void* out, std::uint64_t count);

// Before the library's own read of a chunked dataset whose filters are shuffle, DEFLATE
// and Fletcher-32 in any order (or none): every stored chunk must decode to exactly the
// chunk's size. The library (1.10.8) copies a whole chunk out of whatever it read and
// decoded, reading past a shorter result.
[[nodiscard]] Result<void> check_chunk_sizes(hid_t dataset);

}  // namespace navolith::hdf5
