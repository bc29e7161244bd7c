#include "storage/hdf5/chunks.hpp"

#include <libdeflate.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <memory>

namespace navolith::hdf5 {
namespace {

struct CompressorFree {
    void operator()(libdeflate_compressor* c) const { libdeflate_free_compressor(c); }
};
struct DecompressorFree {
    void operator()(libdeflate_decompressor* d) const { libdeflate_free_decompressor(d); }
};

// The same bytes as the library's shuffle filter: byte j of element i goes to j * n + i.
void shuffle(const std::uint8_t* in, std::uint8_t* out, std::size_t elements, std::size_t size) {
    for (std::size_t i = 0; i < elements; ++i) {
        for (std::size_t j = 0; j < size; ++j) out[j * elements + i] = in[i * size + j];
    }
}

void unshuffle(const std::uint8_t* in, std::uint8_t* out, std::size_t elements, std::size_t size) {
    for (std::size_t j = 0; j < size; ++j) {
        const std::uint8_t* plane = in + j * elements;
        for (std::size_t i = 0; i < elements; ++i) out[i * size + j] = plane[i];
    }
}

// Rows and bytes per row of a chunk that spans every dimension but the first; nothing
// for another chunk shape.
struct RowChunks {
    std::size_t rank = 0;
    bool shuffled = false;
    std::uint64_t rows = 0;        // dataset rows
    std::uint64_t chunk_rows = 0;  // rows per chunk
    std::uint64_t row_bytes = 0;
};

std::optional<RowChunks> row_chunks(const std::vector<std::uint64_t>& dims,
                                    const std::vector<std::uint64_t>& chunk, std::size_t element) {
    if (dims.empty() || dims.size() != chunk.size() || chunk[0] == 0) return std::nullopt;
    RowChunks r{dims.size(), false, dims[0], chunk[0], element};
    for (std::size_t d = 1; d < dims.size(); ++d) {
        if (dims[d] != chunk[d] || dims[d] == 0) return std::nullopt;
        r.row_bytes *= dims[d];
    }
    return r;
}

bool little_endian_host() {
    return std::endian::native == std::endian::little;
}

// Whether the dataset's filters are DEFLATE alone (false) or byte shuffle then DEFLATE
// (true); nothing for any other pipeline.
Result<std::optional<bool>> deflate_pipeline(hid_t dcpl) {
    using None = std::optional<bool>;
    auto count = h5p_get_nfilters(dcpl);
    if (!count) return std::unexpected(count.error());
    if (*count != 1 && *count != 2) return None{};
    std::vector<H5Z_filter_t> filters;
    for (int i = 0; i < *count; ++i) {
        std::vector<unsigned> values;
        auto id = h5p_get_filter2(dcpl, static_cast<unsigned>(i), values);
        if (!id) return std::unexpected(id.error());
        filters.push_back(*id);
    }
    if (filters.back() != H5Z_FILTER_DEFLATE) return None{};
    if (filters.size() == 2 && filters.front() != H5Z_FILTER_SHUFFLE) return None{};
    return None{filters.size() == 2};
}

// Whether the stored type is exactly the little-endian type we write for `type`.
Result<bool> has_our_type(hid_t dataset, ElementType type) {
    auto stored = h5d_get_type(dataset);
    if (!stored) return std::unexpected(stored.error());
    return h5t_equal(Access::id(*stored), file_type(type));
}

Result<std::optional<RowChunks>> stored_row_chunks(hid_t dataset, ElementType type) {
    using None = std::optional<RowChunks>;
    auto our_type = has_our_type(dataset, type);
    if (!our_type) return std::unexpected(our_type.error());
    if (!*our_type) return None{};
    auto dcpl = h5d_get_create_plist(dataset);
    if (!dcpl) return std::unexpected(dcpl.error());
    auto layout = h5p_get_layout(Access::id(*dcpl));
    if (!layout) return std::unexpected(layout.error());
    if (*layout != H5D_CHUNKED) return None{};
    auto pipeline = deflate_pipeline(Access::id(*dcpl));
    if (!pipeline) return std::unexpected(pipeline.error());
    if (!*pipeline) return None{};
    auto chunk = h5p_get_chunk(Access::id(*dcpl));
    if (!chunk) return std::unexpected(chunk.error());
    auto space = h5d_get_space(dataset);
    if (!space) return std::unexpected(space.error());
    auto dims = h5s_get_simple_extent_dims(Access::id(*space));
    if (!dims) return std::unexpected(dims.error());
    auto shape = row_chunks(std::vector<std::uint64_t>(dims->begin(), dims->end()),
                            std::vector<std::uint64_t>(chunk->begin(), chunk->end()), element_size(type));
    if (shape) shape->shuffled = **pipeline;
    return shape;
}

Result<bool> short_chunk(std::uint64_t row, std::size_t size, std::size_t chunk_bytes) {
    return std::unexpected(hdf5_error("the chunk at row " + std::to_string(row) + " holds " +
                                      std::to_string(size) + " bytes, short of its " +
                                      std::to_string(chunk_bytes)));
}

}  // namespace

Result<bool> write_chunks(hid_t dataset, const DatasetPlan& plan) {
    const std::size_t element = element_size(plan.type);
    const auto shape = row_chunks(plan.dims, plan.chunk, element);
    if (!shape || !little_endian_host()) return false;
    const std::unique_ptr<libdeflate_compressor, CompressorFree> compressor(
        libdeflate_alloc_compressor(static_cast<int>(plan.deflate_level)));
    if (!compressor) return false;
    const std::size_t chunk_bytes = shape->chunk_rows * shape->row_bytes;
    std::vector<std::uint8_t> plain(chunk_bytes), shuffled(chunk_bytes);
    std::vector<std::uint8_t> packed(libdeflate_zlib_compress_bound(compressor.get(), chunk_bytes));
    const auto* data = static_cast<const std::uint8_t*>(plan.data);
    std::vector<hsize_t> offset(plan.dims.size(), 0);
    for (std::uint64_t row = 0; row < shape->rows; row += shape->chunk_rows) {
        const std::size_t used = std::min(shape->chunk_rows, shape->rows - row) * shape->row_bytes;
        // An edge chunk is stored whole, padded with the zero fill value.
        std::memcpy(plain.data(), data + row * shape->row_bytes, used);
        std::fill(plain.begin() + static_cast<std::ptrdiff_t>(used), plain.end(), 0);
        const std::uint8_t* input = plain.data();
        if (plan.shuffle) {
            shuffle(plain.data(), shuffled.data(), chunk_bytes / element, element);
            input = shuffled.data();
        }
        const std::size_t size =
            libdeflate_zlib_compress(compressor.get(), input, chunk_bytes, packed.data(), packed.size());
        if (size == 0) return std::unexpected(hdf5_error("DEFLATE could not compress a chunk"));
        offset[0] = row;
        if (auto r = h5d_write_chunk(dataset, offset, packed.data(), size); !r)
            return std::unexpected(r.error());
    }
    return true;
}

Result<bool> read_chunks(hid_t dataset, ElementType type, void* out, std::uint64_t count) {
    if (!little_endian_host()) return false;
    auto shape = stored_row_chunks(dataset, type);
    if (!shape) return std::unexpected(shape.error());
    if (!*shape || (*shape)->rows * (*shape)->row_bytes != count * element_size(type)) return false;
    const RowChunks& s = **shape;
    const std::size_t element = element_size(type);
    const std::size_t chunk_bytes = s.chunk_rows * s.row_bytes;
    const std::unique_ptr<libdeflate_decompressor, DecompressorFree> decompressor(
        libdeflate_alloc_decompressor());
    if (!decompressor) return false;
    std::vector<std::uint8_t> packed, plain(chunk_bytes), unshuffled(s.shuffled ? chunk_bytes : 0);
    std::vector<hsize_t> offset(s.rank, 0);
    auto* target = static_cast<std::uint8_t*>(out);
    for (std::uint64_t row = 0; row < s.rows; row += s.chunk_rows) {
        offset[0] = row;
        auto stored = h5d_get_chunk_storage_size(dataset, offset);
        if (!stored) return std::unexpected(stored.error());
        // A chunk never written reads as the fill value, and one larger than any DEFLATE
        // stream of its data is not ours: both are left to the library.
        if (*stored == 0 || *stored > 2 * chunk_bytes + 1024) return false;
        packed.resize(*stored);
        auto mask = h5d_read_chunk(dataset, offset, packed.data(), packed.size());
        if (!mask) return std::unexpected(mask.error());
        // The library (1.10) copies a whole chunk out of whatever its filters return, so a
        // chunk that comes back short would be read past its end there: refuse it here.
        const std::uint32_t deflate_skipped = 1u << (s.shuffled ? 1 : 0);
        if ((*mask & deflate_skipped) != 0 && *stored < chunk_bytes)
            return short_chunk(row, *stored, chunk_bytes);
        if (*mask != 0) return false;
        std::size_t inflated = 0;
        const auto result = libdeflate_zlib_decompress(decompressor.get(), packed.data(), packed.size(),
                                                       plain.data(), chunk_bytes, &inflated);
        if (result == LIBDEFLATE_SUCCESS && inflated < chunk_bytes)
            return short_chunk(row, inflated, chunk_bytes);
        if (result != LIBDEFLATE_SUCCESS || inflated != chunk_bytes) return false;
        const std::uint8_t* rows = plain.data();
        if (s.shuffled) {
            unshuffle(plain.data(), unshuffled.data(), chunk_bytes / element, element);
            rows = unshuffled.data();
        }
        const std::size_t used = std::min(s.chunk_rows, s.rows - row) * s.row_bytes;
        std::memcpy(target + row * s.row_bytes, rows, used);
    }
    return true;
}

}  // namespace navolith::hdf5
