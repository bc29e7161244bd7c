#pragma once
// The guard in front of the library's own read of a chunked dataset, for what our own
// chunk path does not read.

#include "storage/hdf5/calls.hpp"

namespace navolith::hdf5 {

// Before the library's own read of a chunked dataset whose filters are shuffle, DEFLATE
// and Fletcher-32 in any order (or none): every stored chunk must decode to exactly the
// chunk's size. The library (1.10.8) copies a whole chunk out of whatever it read and
// decoded, reading past a shorter result.
[[nodiscard]] Result<void> check_chunk_sizes(hid_t dataset);

}  // namespace navolith::hdf5
