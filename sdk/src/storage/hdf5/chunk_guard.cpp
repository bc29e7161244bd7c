#include "storage/hdf5/chunk_guard.hpp"

#include <algorithm>
#include <span>

#include "result.hpp"
#include "storage/hdf5/chunk_layout.hpp"
#include "storage/hdf5/file.hpp"

namespace navolith::hdf5 {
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

[[nodiscard]] Result<void> check_chunk_sizes(hid_t dataset) {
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
    const std::size_t limit = max_stored_chunk_bytes(chunk_bytes);
    const Decompressor decompressor(libdeflate_alloc_decompressor());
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
                NAVOLITH_TRY(h5d_read_chunk(dataset, offset, bytes.data(), bytes.size()));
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

}  // namespace navolith::hdf5
