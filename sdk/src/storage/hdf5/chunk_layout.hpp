#pragma once
// What the chunk codec and the guard of the library's own read path agree on: the one
// chunk shape our own code writes and reads, the largest stored chunk either accepts,
// and a dataset's filter pipeline.

#include <libdeflate.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "storage/hdf5/calls.hpp"

namespace navolith::hdf5 {

// A chunk that spans every dimension but the first: the dataset's rows, the rows of a
// chunk and the elements of a row.
struct RowChunks {
    std::uint64_t rows = 0;
    std::uint64_t chunk_rows = 0;
    std::uint64_t row_elements = 1;
};

// Nothing when `chunk` is not of that shape for `dims` (or either is empty, or a row
// holds nothing).
template <class Dims, class Chunk>
std::optional<RowChunks> row_chunks(const Dims& dims, const Chunk& chunk) {
    if (dims.empty() || dims.size() != chunk.size() || chunk[0] == 0) return std::nullopt;
    RowChunks shape{dims[0], chunk[0], 1};
    for (std::size_t d = 1; d < dims.size(); ++d) {
        if (dims[d] != chunk[d] || dims[d] == 0) return std::nullopt;
        shape.row_elements *= dims[d];
    }
    return shape;
}

// The largest stored chunk accepted for a chunk of `chunk_bytes`: no DEFLATE stream of a
// chunk's data, and no stage of a sound chunk's decoding, comes near twice its size.
constexpr std::uint64_t max_stored_chunk_bytes(std::uint64_t chunk_bytes) {
    return 2 * chunk_bytes + 1024;
}

// The error of a stored chunk that does not decode to its chunk's size.
FileError damaged_chunk();

struct DecompressorFree {
    void operator()(libdeflate_decompressor* d) const { libdeflate_free_decompressor(d); }
};
using Decompressor = std::unique_ptr<libdeflate_decompressor, DecompressorFree>;

// The filter numbers of a dataset's pipeline, in pipeline order.
[[nodiscard]] Result<std::vector<H5Z_filter_t>> pipeline_filters(hid_t dcpl);

}  // namespace navolith::hdf5
