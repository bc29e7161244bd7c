#include "storage/hdf5/chunks.hpp"
#include "result.hpp"

#include <libdeflate.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <memory>
#include <span>

namespace navolith::hdf5 {
namespace {

struct CompressorFree {
    void operator()(libdeflate_compressor* c) const { libdeflate_free_compressor(c); }
};
struct DecompressorFree {
    void operator()(libdeflate_decompressor* d) const { libdeflate_free_decompressor(d); }
};

// The same bytes as the library's shuffle filter: byte j of element i goes to j * n + i.
// A known element size lets the compiler keep the inner loop in registers.
// Plane by plane: the writes stay sequential, which here runs twice as fast as element
// by element.
template <std::size_t Size>
void shuffle_fixed(const std::uint8_t* in, std::uint8_t* out, std::size_t elements) {
    for (std::size_t j = 0; j < Size; ++j) {
        std::uint8_t* plane = out + j * elements;
        for (std::size_t i = 0; i < elements; ++i) plane[i] = in[i * Size + j];
    }
}

template <std::size_t Size>
void unshuffle_fixed(const std::uint8_t* in, std::uint8_t* out, std::size_t elements) {
    for (std::size_t i = 0; i < elements; ++i) {
        for (std::size_t j = 0; j < Size; ++j) out[i * Size + j] = in[j * elements + i];
    }
}

void shuffle(const std::uint8_t* in, std::uint8_t* out, std::size_t elements, std::size_t size) {
    switch (size) {
        case 2:
            return shuffle_fixed<2>(in, out, elements);
        case 4:
            return shuffle_fixed<4>(in, out, elements);
        case 8:
            return shuffle_fixed<8>(in, out, elements);
        default:
            break;
    }
    for (std::size_t i = 0; i < elements; ++i) {
        for (std::size_t j = 0; j < size; ++j) out[j * elements + i] = in[i * size + j];
    }
}

void unshuffle(const std::uint8_t* in, std::uint8_t* out, std::size_t elements, std::size_t size) {
    switch (size) {
        case 2:
            return unshuffle_fixed<2>(in, out, elements);
        case 4:
            return unshuffle_fixed<4>(in, out, elements);
        case 8:
            return unshuffle_fixed<8>(in, out, elements);
        default:
            break;
    }
    for (std::size_t j = 0; j < size; ++j) {
        const std::uint8_t* plane = in + j * elements;
        for (std::size_t i = 0; i < elements; ++i) out[i * size + j] = plane[i];
    }
}

// Rows and bytes per row of a chunk that spans every dimension but the first; nothing
// for another chunk shape.
struct RowChunks {
    std::size_t rank = 0;
    std::uint64_t rows = 0;        // dataset rows
    std::uint64_t chunk_rows = 0;  // rows per chunk
    std::uint64_t row_bytes = 0;
};

std::optional<RowChunks> row_chunks(const std::vector<std::uint64_t>& dims,
                                    const std::vector<std::uint64_t>& chunk, std::size_t element) {
    if (dims.empty() || dims.size() != chunk.size() || chunk[0] == 0) return std::nullopt;
    RowChunks r{dims.size(), dims[0], chunk[0], element};
    for (std::size_t d = 1; d < dims.size(); ++d) {
        if (dims[d] != chunk[d] || dims[d] == 0) return std::nullopt;
        r.row_bytes *= dims[d];
    }
    return r;
}

bool little_endian_host() {
    return std::endian::native == std::endian::little;
}

// A chunked dataset our own code can decode: chunks that span every dimension but the
// first, and a pipeline of at most byte shuffle and then DEFLATE.
struct StoredChunks {
    std::size_t rank = 0;
    std::uint64_t rows = 0;
    std::uint64_t chunk_rows = 0;
    std::uint64_t row_elements = 1;
    std::size_t element = 0;  // stored element size
    int shuffle_at = -1;      // pipeline positions, -1 when absent
    int deflate_at = -1;
    Handle type;  // the stored element type
    Handle dcpl;
    std::size_t chunk_bytes() const { return chunk_rows * row_elements * element; }
    std::size_t row_bytes() const { return row_elements * element; }
};

// The filter numbers of a dataset's pipeline, in pipeline order.
[[nodiscard]] Result<std::vector<H5Z_filter_t>> pipeline_filters(hid_t dcpl) {
    auto count = h5p_get_nfilters(dcpl);
    NAVOLITH_TRY(count);
    std::vector<H5Z_filter_t> filters;
    for (int i = 0; i < *count; ++i) {
        std::vector<unsigned> values;
        auto id = h5p_get_filter2(dcpl, static_cast<unsigned>(i), values);
        NAVOLITH_TRY(id);
        filters.push_back(*id);
    }
    return filters;
}

// Records where shuffle and DEFLATE sit; false for any other pipeline.
[[nodiscard]] Result<bool> read_pipeline(StoredChunks& s) {
    auto filters = pipeline_filters(Access::id(s.dcpl));
    NAVOLITH_TRY(filters);
    if (filters->size() > 2) return false;
    for (int i = 0; i < static_cast<int>(filters->size()); ++i) {
        const H5Z_filter_t id = (*filters)[static_cast<std::size_t>(i)];
        if (id == H5Z_FILTER_SHUFFLE && s.shuffle_at < 0 && s.deflate_at < 0) {
            s.shuffle_at = i;
        } else if (id == H5Z_FILTER_DEFLATE && s.deflate_at < 0) {
            s.deflate_at = i;
        } else {
            return false;
        }
    }
    return true;
}

[[nodiscard]] Result<bool> read_shape(hid_t dataset, StoredChunks& s) {
    auto layout = h5p_get_layout(Access::id(s.dcpl));
    NAVOLITH_TRY(layout);
    if (*layout != H5D_CHUNKED) return false;
    auto chunk = h5p_get_chunk(Access::id(s.dcpl));
    NAVOLITH_TRY(chunk);
    auto space = h5d_get_space(dataset);
    NAVOLITH_TRY(space);
    auto dims = h5s_get_simple_extent_dims(Access::id(*space));
    NAVOLITH_TRY(dims);
    if (dims->empty() || dims->size() != chunk->size() || (*chunk)[0] == 0) return false;
    s.rank = dims->size();
    s.rows = (*dims)[0];
    s.chunk_rows = (*chunk)[0];
    for (std::size_t d = 1; d < dims->size(); ++d) {
        if ((*dims)[d] != (*chunk)[d] || (*dims)[d] == 0) return false;
        s.row_elements *= (*dims)[d];
    }
    return true;
}

[[nodiscard]] Result<std::optional<StoredChunks>> stored_chunks(hid_t dataset) {
    using None = std::optional<StoredChunks>;
    StoredChunks s;
    auto type = h5d_get_type(dataset);
    NAVOLITH_TRY(type);
    s.type = std::move(*type);
    auto size = h5t_get_size(Access::id(s.type));
    NAVOLITH_TRY(size);
    s.element = *size;
    auto dcpl = h5d_get_create_plist(dataset);
    NAVOLITH_TRY(dcpl);
    s.dcpl = std::move(*dcpl);
    auto shape = read_shape(dataset, s);
    NAVOLITH_TRY(shape);
    if (!*shape) return None{};
    auto pipeline = read_pipeline(s);
    NAVOLITH_TRY(pipeline);
    if (!*pipeline) return None{};
    return None{std::move(s)};
}

FileError damaged_chunk() {
    return hdf5_error("a chunk does not decode to the size its dataset declares");
}

// The chunk's plain bytes from its stored ones into `out` (a whole chunk's room),
// undoing the filters its mask says ran; `scratch` holds the inflated, still shuffled bytes.
[[nodiscard]] Result<void> decode_chunk(const StoredChunks& s, std::span<const std::uint8_t> stored,
                                        std::uint32_t mask, libdeflate_decompressor* decompressor,
                                        std::uint8_t* out, std::vector<std::uint8_t>& scratch) {
    const auto ran = [&](int at) { return at >= 0 && (mask & (1u << at)) == 0; };
    const std::size_t size = s.chunk_bytes();
    const bool shuffled = ran(s.shuffle_at) && s.element > 1;
    std::uint8_t* inflated_to = shuffled ? scratch.data() : out;
    if (ran(s.deflate_at)) {
        std::size_t inflated = 0;
        if (libdeflate_zlib_decompress(decompressor, stored.data(), stored.size(), inflated_to, size,
                                       &inflated) != LIBDEFLATE_SUCCESS ||
            inflated != size) {
            return std::unexpected(damaged_chunk());
        }
    } else {
        if (stored.size() != size) return std::unexpected(damaged_chunk());
        std::memcpy(inflated_to, stored.data(), size);
    }
    if (shuffled) unshuffle(scratch.data(), out, size / s.element, s.element);
    return {};
}

}  // namespace

struct ChunkScratch::State {
    std::unique_ptr<libdeflate_compressor, CompressorFree> compressor;
    int level = -1;
    std::vector<std::uint8_t> plain, shuffled, packed;
};

ChunkScratch::ChunkScratch() : state_(std::make_unique<State>()) {}
ChunkScratch::~ChunkScratch() = default;

struct ChunkScratchAccess {
    static ChunkScratch::State& state(ChunkScratch& scratch) { return *scratch.state_; }
};

namespace {

// The compressor for `level` and room for a chunk of `chunk_bytes`, kept from earlier
// datasets where they fit. False when no compressor can be had.
bool prepare(ChunkScratch::State& s, int level, std::size_t chunk_bytes) {
    if (!s.compressor || s.level != level) {
        s.compressor.reset(libdeflate_alloc_compressor(level));
        s.level = level;
        if (!s.compressor) return false;
    }
    if (s.plain.size() < chunk_bytes) {
        s.plain.resize(chunk_bytes);
        s.shuffled.resize(chunk_bytes);
    }
    s.packed.resize(
        std::max(s.packed.size(), libdeflate_zlib_compress_bound(s.compressor.get(), chunk_bytes)));
    return true;
}

}  // namespace

Result<bool> write_chunks(hid_t dataset, const DatasetPlan& plan, ChunkScratch& scratch) {
    const std::size_t element = element_size(plan.type);
    const auto shape = row_chunks(plan.dims, plan.chunk, element);
    if (!shape || !little_endian_host()) return false;
    ChunkScratch::State& s = ChunkScratchAccess::state(scratch);
    const std::size_t chunk_bytes = shape->chunk_rows * shape->row_bytes;
    if (!prepare(s, static_cast<int>(plan.deflate_level), chunk_bytes)) return false;
    const auto* data = static_cast<const std::uint8_t*>(plan.data);
    std::vector<hsize_t> offset(plan.dims.size(), 0);
    for (std::uint64_t row = 0; row < shape->rows; row += shape->chunk_rows) {
        const std::size_t used = std::min(shape->chunk_rows, shape->rows - row) * shape->row_bytes;
        const std::uint8_t* input = data != nullptr ? data + row * shape->row_bytes : nullptr;
        if (input == nullptr || used < chunk_bytes) {
            // Rows made for the chunk, or an edge chunk, which is stored whole, padded with
            // the zero fill value.
            if (input == nullptr) {
                NAVOLITH_TRY(plan.fill(row, std::span(s.plain.data(), used)));
            } else {
                std::memcpy(s.plain.data(), input, used);
            }
            std::fill(s.plain.begin() + static_cast<std::ptrdiff_t>(used),
                      s.plain.begin() + static_cast<std::ptrdiff_t>(chunk_bytes), 0);
            input = s.plain.data();
        }
        if (plan.shuffle && element > 1) {
            shuffle(input, s.shuffled.data(), chunk_bytes / element, element);
            input = s.shuffled.data();
        }
        const std::size_t size = libdeflate_zlib_compress(s.compressor.get(), input, chunk_bytes,
                                                          s.packed.data(), s.packed.size());
        if (size == 0) return std::unexpected(hdf5_error("DEFLATE could not compress a chunk"));
        offset[0] = row;
        NAVOLITH_TRY(h5d_write_chunk(dataset, offset, s.packed.data(), size));
    }
    return true;
}

namespace {

// The filters of a pipeline whose output size we can work out, in pipeline order;
// nothing when another filter is in it.
[[nodiscard]] Result<std::optional<std::vector<H5Z_filter_t>>> sized_filters(hid_t dcpl) {
    using None = std::optional<std::vector<H5Z_filter_t>>;
    auto filters = pipeline_filters(dcpl);
    NAVOLITH_TRY(filters);
    const auto sized = [](H5Z_filter_t id) {
        return id == H5Z_FILTER_SHUFFLE || id == H5Z_FILTER_DEFLATE || id == H5Z_FILTER_FLETCHER32;
    };
    if (!std::ranges::all_of(*filters, sized)) return None{};
    return None{std::move(*filters)};
}

// Undoes the size changes of the filters that ran on a stored chunk, last filter first:
// DEFLATE inflates (into at most `scratch.size()` bytes), Fletcher-32 drops its 4-byte
// checksum, shuffle keeps the size. `bytes` holds the stored chunk, whose contents only
// DEFLATE reads, and is used up. Gives the decoded size; nothing when a stream does not
// inflate.
std::optional<std::size_t> decoded_size(std::span<const H5Z_filter_t> filters, std::uint32_t mask,
                                        std::vector<std::uint8_t>& bytes, std::vector<std::uint8_t>& scratch,
                                        libdeflate_decompressor* decompressor) {
    constexpr std::size_t CHECKSUM = 4;
    for (std::size_t i = filters.size(); i-- > 0;) {
        if (i < 32 && (mask & (1u << i))) continue;  // skipped when the chunk was stored
        if (filters[i] == H5Z_FILTER_FLETCHER32) {
            if (bytes.size() < CHECKSUM) return std::nullopt;
            bytes.resize(bytes.size() - CHECKSUM);
        } else if (filters[i] == H5Z_FILTER_DEFLATE) {
            std::size_t size = 0;
            if (libdeflate_zlib_decompress(decompressor, bytes.data(), bytes.size(), scratch.data(),
                                           scratch.size(), &size) != LIBDEFLATE_SUCCESS) {
                return std::nullopt;
            }
            bytes.assign(scratch.begin(), scratch.begin() + static_cast<std::ptrdiff_t>(size));
        }
    }
    return bytes.size();
}

}  // namespace

Result<void> check_chunk_sizes(hid_t dataset) {
    auto dcpl = h5d_get_create_plist(dataset);
    NAVOLITH_TRY(dcpl);
    auto layout = h5p_get_layout(Access::id(*dcpl));
    NAVOLITH_TRY(layout);
    if (*layout != H5D_CHUNKED) return {};
    auto filters = sized_filters(Access::id(*dcpl));
    NAVOLITH_TRY(filters);
    if (!*filters) return {};  // the library checks what its other filters return
    const bool inflates = std::ranges::find(**filters, H5Z_FILTER_DEFLATE) != (*filters)->end();
    auto chunk = h5p_get_chunk(Access::id(*dcpl));
    NAVOLITH_TRY(chunk);
    auto type = h5d_get_type(dataset);
    NAVOLITH_TRY(type);
    auto element = h5t_get_size(Access::id(*type));
    NAVOLITH_TRY(element);
    auto space = h5d_get_space(dataset);
    NAVOLITH_TRY(space);
    auto dims = h5s_get_simple_extent_dims(Access::id(*space));
    NAVOLITH_TRY(dims);
    if (dims->size() != chunk->size()) return {};  // the library refuses the read
    // The size guard has held the chunk to what the image can inflate to.
    std::size_t chunk_bytes = *element;
    for (const hsize_t d : *chunk) chunk_bytes *= d;
    for (std::size_t d = 0; d < dims->size(); ++d) {
        if ((*dims)[d] == 0 || (*chunk)[d] == 0) return {};  // nothing to read
    }
    // No stage of a sound chunk's decoding comes near twice its size.
    const std::size_t limit = 2 * chunk_bytes + 1024;
    const std::unique_ptr<libdeflate_decompressor, DecompressorFree> decompressor(
        libdeflate_alloc_decompressor());
    if (!decompressor) return std::unexpected(hdf5_error("no memory to check a chunk"));
    std::vector<std::uint8_t> bytes, scratch(inflates ? limit : 0);
    // Every chunk position the read covers, looked up by its offset: the library finds a
    // chunk by index only by walking all those before it.
    std::vector<hsize_t> offset(dims->size(), 0);
    while (true) {
        auto stored = h5d_get_chunk_info_by_coord(dataset, offset);
        NAVOLITH_TRY(stored);
        if (stored->size != 0) {
            if (stored->size > limit) return std::unexpected(damaged_chunk());
            // The bytes themselves only matter to DEFLATE; otherwise the size is enough.
            bytes.resize(stored->size);
            if (inflates) {
                auto mask = h5d_read_chunk(dataset, offset, bytes.data(), bytes.size());
                NAVOLITH_TRY(mask);
            }
            const auto decoded =
                decoded_size(**filters, stored->filter_mask, bytes, scratch, decompressor.get());
            if (decoded != chunk_bytes) return std::unexpected(damaged_chunk());
        }
        // The next position, the last dimension moving fastest.
        std::size_t d = dims->size();
        while (d > 0) {
            --d;
            offset[d] += (*chunk)[d];
            if (offset[d] < (*dims)[d]) break;
            offset[d] = 0;
            if (d == 0) return {};
        }
    }
}

Result<bool> read_chunks(hid_t dataset, ElementType type, void* out, std::uint64_t count) {
    if (!little_endian_host()) return false;
    auto found = stored_chunks(dataset);
    NAVOLITH_TRY(found);
    if (!*found || (*found)->rows * (*found)->row_elements != count) return false;
    const StoredChunks& s = **found;
    // A chunk never written reads as the fill value, which only the library's own read
    // derives soundly (asking 1.10.8 for it on a damaged file can crash it).
    auto space = h5d_get_space(dataset);
    NAVOLITH_TRY(space);
    auto written = h5d_get_num_chunks(dataset, Access::id(*space));
    NAVOLITH_TRY(written);
    if (*written != (s.rows + s.chunk_rows - 1) / s.chunk_rows) return false;
    // Stored in another type: decode into a buffer wide enough for both, then convert.
    auto same = h5t_equal(Access::id(s.type), memory_type(type));
    NAVOLITH_TRY(same);
    std::vector<std::uint8_t> wide;
    auto* target = static_cast<std::uint8_t*>(out);
    if (!*same) {
        wide.resize(count * std::max(s.element, element_size(type)));
        target = wide.data();
    }
    const std::unique_ptr<libdeflate_decompressor, DecompressorFree> decompressor(
        libdeflate_alloc_decompressor());
    if (!decompressor) return false;
    const std::size_t chunk_bytes = s.chunk_bytes();
    std::vector<std::uint8_t> packed, plain(chunk_bytes), scratch(chunk_bytes);
    std::vector<hsize_t> offset(s.rank, 0);
    for (std::uint64_t row = 0; row < s.rows; row += s.chunk_rows) {
        const std::uint64_t used_rows = std::min(s.chunk_rows, s.rows - row);
        std::uint8_t* rows = target + row * s.row_bytes();
        offset[0] = row;
        auto stored = h5d_get_chunk_info_by_coord(dataset, offset);
        NAVOLITH_TRY(stored);
        if (stored->size == 0) return false;
        // No DEFLATE stream of a chunk's data comes near twice its size.
        if (stored->size > 2 * chunk_bytes + 1024) return std::unexpected(damaged_chunk());
        packed.resize(stored->size);
        auto mask = h5d_read_chunk(dataset, offset, packed.data(), packed.size());
        NAVOLITH_TRY(mask);
        // A whole chunk decodes straight into the column; an edge chunk's padding does not fit there.
        const bool whole = used_rows == s.chunk_rows;
        NAVOLITH_TRY(
            decode_chunk(s, packed, *mask, decompressor.get(), whole ? rows : plain.data(), scratch));
        if (!whole) std::memcpy(rows, plain.data(), used_rows * s.row_bytes());
    }
    if (!*same) {
        NAVOLITH_TRY(h5t_convert(Access::id(s.type), memory_type(type), count, wide.data()));
        std::memcpy(out, wide.data(), count * element_size(type));
    }
    return true;
}

}  // namespace navolith::hdf5
