/*
 * Packs and unpacks dataset chunks with libdeflate and our own byte shuffle, handing the HDF5
 * library finished chunk bytes instead of running its filters. Writing takes rows from the plan,
 * pads, shuffles and compresses them one chunk at a time in a reusable scratch. Reading first
 * checks type, layout and pipeline, then fetches each chunk's bytes, undoes the filters that ran
 * and appends the elements to a sink. Whole-dataset reads go straight through, while the row
 * reader keeps decoded chunks for later calls. False or an empty optional means the case is not
 * handled here; an error means a failed call or damaged data.
 */
#include "storage/hdf5/chunk_codec.hpp"

#include <libdeflate.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <map>
#include <memory>
#include <span>

#include "result.hpp"
#include "storage/hdf5/byte_shuffle.hpp"
#include "storage/hdf5/chunk_layout.hpp"

namespace navolith::hdf5 {
namespace {

// Deleter that pairs libdeflate's allocation with its own free function, so a unique_ptr can own
// the compressor.
struct CompressorFree {
    void operator()(libdeflate_compressor* c) const { libdeflate_free_compressor(c); }
};

// Element bytes pass between memory and chunks without swapping, and the file types are
// little-endian, so reading and writing here both give up on other hosts.
bool little_endian_host() {
    return std::endian::native == std::endian::little;
}

// A chunked dataset our own code can decode: chunks that span every dimension but the
// first, and a pipeline of at most byte shuffle and then DEFLATE.
struct StoredChunks {
    RowChunks shape;
    // Number of dimensions, which is also the length of the offset that addresses a chunk.
    std::size_t rank = 0;
    std::size_t element = 0;  // stored element size
    int shuffle_at = -1;      // pipeline positions, -1 when absent
    int deflate_at = -1;
    Handle type;  // the stored element type
    // The creation property list. read_shape and read_pipeline query it, so stored_chunks fills it
    // before calling them.
    Handle dcpl;
    // Sizes of a full chunk, padding rows included. With 4 rows per chunk, 3 elements per row and
    // 8-byte elements: 12 elements, 96 bytes per chunk, 24 bytes per row.
    std::size_t chunk_elements() const { return shape.chunk_rows * shape.row_elements; }
    std::size_t chunk_bytes() const { return chunk_elements() * element; }
    std::size_t row_bytes() const { return shape.row_elements * element; }
};

// Records where shuffle and DEFLATE sit; false for any other pipeline.
[[nodiscard]] Result<bool> read_pipeline(StoredChunks& s) {
    auto filters = pipeline_filters(Access::id(s.dcpl));
    NAVOLITH_TRY(filters);
    if (filters->size() > 2) return false;
    for (int i = 0; i < static_cast<int>(filters->size()); ++i) {
        const H5Z_filter_t id = (*filters)[static_cast<std::size_t>(i)];
        // Shuffle is accepted once and only ahead of DEFLATE, because decode_chunk inflates first
        // and unshuffles second. An empty pipeline passes with both positions left at -1.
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

// Fills shape and rank from the dataset's current dimensions; false when the layout is not chunked
// or row_chunks finds no row-wise shape.
[[nodiscard]] Result<bool> read_shape(hid_t dataset, StoredChunks& s) {
    auto layout = h5p_get_layout(Access::id(s.dcpl));
    NAVOLITH_TRY(layout);
    // Tested before asking for chunk dimensions, which the library refuses for other layouts; a
    // contiguous dataset is thus a plain false, not an error.
    if (*layout != H5D_CHUNKED) return false;
    auto chunk = h5p_get_chunk(Access::id(s.dcpl));
    NAVOLITH_TRY(chunk);
    auto space = h5d_get_space(dataset);
    NAVOLITH_TRY(space);
    auto dims = h5s_get_simple_extent_dims(Access::id(*space));
    NAVOLITH_TRY(dims);
    const auto shape = row_chunks(*dims, *chunk);
    if (!shape) return false;
    s.shape = *shape;
    s.rank = dims->size();
    return true;
}

// Gathers all that decoding needs to know about a dataset without reading any chunk. An empty
// optional means the dataset is readable but not by this code; a failed library call stays an
// error.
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

// Where one dataset's chunks are decoded: the stored bytes, the inflated (still
// shuffled) bytes, and a run of unshuffled elements small enough to stay in the
// nearest cache on its way to the column.
struct DecodeRoom {
    // `packed` is resized for each chunk, but `inflated` and `run` must be sized before
    // decode_chunk is called, since it writes through their data pointers.
    std::vector<std::uint8_t> packed, inflated, run;
};

// Gives 2048 elements per run at 8 bytes each, or 4096 at 4 bytes.
constexpr std::size_t RUN_BYTES = 16 * 1024;

// Appends the first `used` elements of a chunk from its stored bytes to `out`, undoing
// the filters its mask says ran.
[[nodiscard]] Result<void> decode_chunk(const StoredChunks& s, std::span<const std::uint8_t> stored,
                                        std::uint32_t mask, libdeflate_decompressor* decompressor,
                                        std::size_t used, DecodeRoom& room, ElementSink& out) {
    // A set mask bit means the filter at that position was skipped. With shuffle at 0 and DEFLATE
    // at 1, mask 2 marks bytes that are shuffled but not compressed. The test for -1 comes first
    // so that the shift never gets a negative count.
    const auto ran = [&](int at) { return at >= 0 && (mask & (1u << at)) == 0; };
    const std::size_t size = s.chunk_bytes();
    std::span<const std::uint8_t> plain = stored;
    if (ran(s.deflate_at)) {
        std::size_t inflated = 0;
        // Given a place for the length, libdeflate also reports success for output shorter than
        // the room, so the length must be compared as well. Even an edge chunk inflates to the
        // full chunk size.
        if (libdeflate_zlib_decompress(decompressor, stored.data(), stored.size(), room.inflated.data(), size,
                                       &inflated) != LIBDEFLATE_SUCCESS ||
            inflated != size) {
            return std::unexpected(damaged_chunk());
        }
        plain = std::span<const std::uint8_t>(room.inflated.data(), size);
    } else if (stored.size() != size) {
        return std::unexpected(damaged_chunk());
    }
    // Shuffling one-byte elements changes nothing, so they take the direct path too. Taking only
    // the first `used` elements drops an edge chunk's padding.
    if (!ran(s.shuffle_at) || s.element == 1) {
        out.append(plain.first(used * s.element));
        return {};
    }
    // Unshuffled a run at a time: each run is written once into the column.
    const std::size_t per_run = RUN_BYTES / s.element;
    // 5000 used elements of 8 bytes go out as runs of 2048, 2048 and 904.
    for (std::size_t first = 0; first < used; first += per_run) {
        const std::size_t count = std::min(per_run, used - first);
        // The whole chunk's element count is passed, not `used`, because shuffled byte planes are
        // laid out over the full chunk, padding included.
        unshuffle_bytes(plain.data(), room.run.data(), s.chunk_elements(), s.element, first, count);
        out.append(std::span<const std::uint8_t>(room.run.data(), count * s.element));
    }
    return {};
}

// Collects elements in a buffer of their own, for a dataset stored in another type.
class BufferSink final : public ElementSink {
  public:
    // Holds a reference, so the vector must outlive the sink.
    explicit BufferSink(std::vector<std::uint8_t>& bytes) : bytes_(bytes) {}
    void append(std::span<const std::uint8_t> bytes) override {
        bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
    }
    void* room(std::uint64_t) override { return nullptr; }  // never asked for here

  private:
    std::vector<std::uint8_t>& bytes_;
};

// Every chunk of a dataset our own code can decode, appended to `out`; false when one
// is missing.
[[nodiscard]] Result<bool> decode_chunks(hid_t dataset, const StoredChunks& s, ElementSink& out) {
    const Decompressor decompressor(libdeflate_alloc_decompressor());
    // Nothing has been appended yet, so the caller can still read the dataset another way.
    if (!decompressor) return false;
    const std::size_t chunk_bytes = s.chunk_bytes();
    DecodeRoom room;
    room.inflated.resize(chunk_bytes);
    room.run.resize(std::min(RUN_BYTES, chunk_bytes));
    std::vector<hsize_t> offset(s.rank, 0);
    for (std::uint64_t row = 0; row < s.shape.rows; row += s.shape.chunk_rows) {
        // 10 rows in chunks of 4 give 4, 4 and 2 used rows.
        const std::uint64_t used_rows = std::min(s.shape.chunk_rows, s.shape.rows - row);
        offset[0] = row;
        auto stored = h5d_get_chunk_info_by_coord(dataset, offset);
        NAVOLITH_TRY(stored);
        // Earlier chunks are already in `out` at this point, which is why read_chunks compares the
        // number of written chunks beforehand.
        if (stored->size == 0) return false;
        // Checked before the resize, so a damaged size in the chunk index cannot ask for an
        // enormous buffer.
        if (stored->size > max_stored_chunk_bytes(chunk_bytes)) return std::unexpected(damaged_chunk());
        room.packed.resize(stored->size);
        auto mask = h5d_read_chunk(dataset, offset, room.packed.data(), room.packed.size());
        NAVOLITH_TRY(mask);
        NAVOLITH_TRY(decode_chunk(s, room.packed, *mask, decompressor.get(), used_rows * s.shape.row_elements,
                                  room, out));
    }
    return true;
}

}  // namespace

// What write_chunks keeps between datasets. `level` is the one the compressor was made for; the
// buffers may be larger than the current chunk, so users go by the chunk size and not by size().
struct ChunkScratch::State {
    std::unique_ptr<libdeflate_compressor, CompressorFree> compressor;
    int level = -1;
    std::vector<std::uint8_t> plain, shuffled, packed;
};

ChunkScratch::ChunkScratch() : state_(std::make_unique<State>()) {}
// Defaulted here because the unique_ptr needs the complete State to delete it; the same holds for
// RowChunkReader below.
ChunkScratch::~ChunkScratch() = default;

struct ChunkScratchAccess {
    static ChunkScratch::State& state(ChunkScratch& scratch) { return *scratch.state_; }
};

namespace {

// The compressor for `level` and room for a chunk of `chunk_bytes`, kept from earlier
// datasets where they fit. False when no compressor can be had.
bool prepare(ChunkScratch::State& s, int level, std::size_t chunk_bytes) {
    // A libdeflate compressor is fixed to the level it was allocated with, so a new level needs a
    // new one. If allocation fails the pointer stays null, and the next call tries again.
    if (!s.compressor || s.level != level) {
        s.compressor.reset(libdeflate_alloc_compressor(level));
        s.level = level;
        if (!s.compressor) return false;
    }
    // `shuffled` is always resized together with `plain`, so one test covers both.
    if (s.plain.size() < chunk_bytes) {
        s.plain.resize(chunk_bytes);
        s.shuffled.resize(chunk_bytes);
    }
    // The bound is libdeflate's worst case for this input size, enough even for data that does not
    // shrink. The maximum keeps a larger buffer from an earlier dataset.
    s.packed.resize(
        std::max(s.packed.size(), libdeflate_zlib_compress_bound(s.compressor.get(), chunk_bytes)));
    return true;
}

}  // namespace

// Returns false only before the first chunk is written; after that the outcome is true or an
// error, and an error leaves the earlier chunks in the dataset. The chunks bypass the library's
// filters, so the dataset must have been created with the pipeline that is applied here.
[[nodiscard]] Result<bool> write_chunks(hid_t dataset, const DatasetPlan& plan, ChunkScratch& scratch) {
    const std::size_t element = element_size(plan.type);
    const auto shape = row_chunks(plan.dims, plan.chunk);
    if (!shape || !little_endian_host()) return false;
    ChunkScratch::State& s = ChunkScratchAccess::state(scratch);
    const std::size_t row_bytes = shape->row_elements * element;
    const std::size_t chunk_bytes = shape->chunk_rows * row_bytes;
    if (!prepare(s, static_cast<int>(plan.deflate_level), chunk_bytes)) return false;
    const auto* data = static_cast<const std::uint8_t*>(plan.data);
    std::vector<hsize_t> offset(plan.dims.size(), 0);
    for (std::uint64_t row = 0; row < shape->rows; row += shape->chunk_rows) {
        // 10 rows of 24 bytes in chunks of 4 use 96, 96 and 48 bytes; the last chunk then gets 48
        // bytes of padding. A full chunk of existing data is used in place, without a copy.
        const std::size_t used = std::min(shape->chunk_rows, shape->rows - row) * row_bytes;
        const std::uint8_t* input = data != nullptr ? data + row * row_bytes : nullptr;
        if (input == nullptr || used < chunk_bytes) {
            // Rows made for the chunk, or an edge chunk, which is stored whole, padded with
            // the zero fill value.
            if (input == nullptr) {
                // The callback gets the chunk's first row and room for its used rows only. It must
                // write every byte, since the buffer may still hold an earlier chunk.
                NAVOLITH_TRY(plan.fill(row, std::span(s.plain.data(), used)));
            } else {
                std::memcpy(s.plain.data(), input, used);
            }
            // Stops at the chunk size, not at the buffer's end, which may lie further on. Without
            // it, rows of an earlier chunk would be stored as padding.
            std::fill(s.plain.begin() + static_cast<std::ptrdiff_t>(used),
                      s.plain.begin() + static_cast<std::ptrdiff_t>(chunk_bytes), 0);
            input = s.plain.data();
        }
        // Skipping the shuffle for one-byte elements still matches a pipeline that lists it, as
        // the result would be identical.
        if (plan.shuffle && element > 1) {
            shuffle_bytes(input, s.shuffled.data(), chunk_bytes / element, element);
            input = s.shuffled.data();
        }
        const std::size_t size = libdeflate_zlib_compress(s.compressor.get(), input, chunk_bytes,
                                                          s.packed.data(), s.packed.size());
        // libdeflate gives 0 when the output does not fit.
        if (size == 0) return std::unexpected(hdf5_error("DEFLATE could not compress a chunk"));
        // Offsets count elements, not bytes. The other coordinates stay 0 because a chunk spans
        // those dimensions whole.
        offset[0] = row;
        NAVOLITH_TRY(h5d_write_chunk(dataset, offset, s.packed.data(), size));
    }
    return true;
}

// Appends the entire dataset as elements of `type`; `count` must be its total number of elements.
// The suitability checks all come before decoding, so a false from them leaves `out` untouched.
[[nodiscard]] Result<bool> read_chunks(hid_t dataset, ElementType type, ElementSink& out,
                                       std::uint64_t count) {
    if (!little_endian_host()) return false;
    auto found = stored_chunks(dataset);
    NAVOLITH_TRY(found);
    if (!*found || (*found)->shape.rows * (*found)->shape.row_elements != count) return false;
    const StoredChunks& s = **found;
    // A chunk never written reads as the fill value, which only the library's own read
    // derives soundly (asking 1.10.8 for it on a damaged file can crash it).
    auto space = h5d_get_space(dataset);
    NAVOLITH_TRY(space);
    auto written = h5d_get_num_chunks(dataset, Access::id(*space));
    NAVOLITH_TRY(written);
    // Rounds up: 10 rows in chunks of 4 need (10 + 3) / 4 = 3 chunks. An empty dataset needs 0 and
    // reads as true with nothing appended.
    if (*written != (s.shape.rows + s.shape.chunk_rows - 1) / s.shape.chunk_rows) return false;
    auto same = h5t_equal(Access::id(s.type), memory_type(type));
    NAVOLITH_TRY(same);
    if (*same) return decode_chunks(dataset, s, out);
    // Stored in another type: decoded into a buffer wide enough for both, then converted.
    std::vector<std::uint8_t> wide;
    // For 1000 elements stored in 4 bytes and wanted in 8, 8000 bytes are reserved, 4000 are
    // filled by decoding, and the conversion then spreads them over all 8000.
    wide.reserve(count * std::max(s.element, element_size(type)));
    BufferSink stored(wide);
    auto decoded = decode_chunks(dataset, s, stored);
    NAVOLITH_TRY(decoded);
    if (!*decoded) return false;
    // Has to follow the decoding, because the sink appends at the vector's end.
    wide.resize(count * std::max(s.element, element_size(type)));
    NAVOLITH_TRY(h5t_convert(Access::id(s.type), memory_type(type), count, wide.data()));
    // When the wanted type is the narrower one, the converted elements fill only the front of the
    // buffer.
    out.append(std::span<const std::uint8_t>(wide.data(), count * element_size(type)));
    return true;
}

}  // namespace navolith::hdf5

namespace navolith::hdf5 {

struct RowChunkReader::State {
    // Borrowed, not owned: the Dataset given to open must stay open while the reader is in use.
    hid_t dataset = -1;
    StoredChunks stored;
    Decompressor decompressor;
    DecodeRoom room;
    std::uint64_t chunk_count = 0;
    // Entries are never dropped, so memory grows with the chunks touched. Map nodes do not move,
    // which keeps returned spans valid while other chunks are added.
    std::map<std::uint64_t, std::vector<std::uint8_t>> decoded;  // by chunk index
    InflateCount inflated;
};

RowChunkReader::RowChunkReader(std::unique_ptr<State> state) : state_(std::move(state)) {}
RowChunkReader::RowChunkReader(RowChunkReader&&) noexcept = default;
RowChunkReader& RowChunkReader::operator=(RowChunkReader&&) noexcept = default;
RowChunkReader::~RowChunkReader() = default;

// Unlike read_chunks, this converts nothing, so a dataset stored in another type gives an empty
// optional.
Result<std::optional<RowChunkReader>> RowChunkReader::open(const Dataset& dataset, ElementType type) {
    using None = std::optional<RowChunkReader>;
    const hid_t id = Access::id(dataset);
    if (!little_endian_host()) return None{};
    auto found = stored_chunks(id);
    NAVOLITH_TRY(found);
    if (!*found) return None{};
    auto same = h5t_equal(Access::id((*found)->type), memory_type(type));
    NAVOLITH_TRY(same);
    if (!*same) return None{};
    auto state = std::make_unique<State>();
    state->dataset = id;
    state->stored = std::move(**found);
    // Refers to the copy inside the state, as `found` has just been moved from.
    const StoredChunks& s = state->stored;
    state->chunk_count = (s.shape.rows + s.shape.chunk_rows - 1) / s.shape.chunk_rows;
    // As in read_chunks: a chunk never written is left to the library's own read.
    auto space = h5d_get_space(id);
    NAVOLITH_TRY(space);
    auto written = h5d_get_num_chunks(id, Access::id(*space));
    NAVOLITH_TRY(written);
    if (*written != state->chunk_count) return None{};
    state->decompressor.reset(libdeflate_alloc_decompressor());
    if (!state->decompressor) return None{};
    state->room.inflated.resize(s.chunk_bytes());
    state->room.run.resize(std::min(RUN_BYTES, s.chunk_bytes()));
    return None{RowChunkReader(std::move(state))};
}

std::uint64_t RowChunkReader::rows() const {
    return state_->stored.shape.rows;
}
std::uint64_t RowChunkReader::chunk_rows() const {
    return state_->stored.shape.chunk_rows;
}
std::uint64_t RowChunkReader::chunk_count() const {
    return state_->chunk_count;
}
const InflateCount& RowChunkReader::inflated() const {
    return state_->inflated;
}

// Gives the used rows of one chunk, decoding it on first request. `index` must be below
// chunk_count(), since the row arithmetic is unsigned. The span lasts as long as the reader's
// state.
Result<std::span<const std::uint8_t>> RowChunkReader::chunk(std::uint64_t index) {
    State& st = *state_;
    if (auto kept = st.decoded.find(index); kept != st.decoded.end())
        return std::span<const std::uint8_t>(kept->second);
    const StoredChunks& s = st.stored;
    const std::uint64_t row = index * s.shape.chunk_rows;
    const std::uint64_t used_rows = std::min(s.shape.chunk_rows, s.shape.rows - row);
    std::vector<hsize_t> offset(s.rank, 0);
    offset[0] = row;
    auto stored = h5d_get_chunk_info_by_coord(st.dataset, offset);
    NAVOLITH_TRY(stored);
    // open has already seen every chunk counted as written, so a missing one here counts as
    // damage.
    if (stored->size == 0 || stored->size > max_stored_chunk_bytes(s.chunk_bytes()))
        return std::unexpected(damaged_chunk());
    st.room.packed.resize(stored->size);
    auto mask = h5d_read_chunk(st.dataset, offset, st.room.packed.data(), st.room.packed.size());
    NAVOLITH_TRY(mask);
    // A fresh vector that enters the map only after decoding succeeds, so a failed chunk is never
    // kept.
    std::vector<std::uint8_t> elements;
    elements.reserve(used_rows * s.row_bytes());
    BufferSink sink(elements);
    NAVOLITH_TRY(decode_chunk(s, st.room.packed, *mask, st.decompressor.get(),
                              used_rows * s.shape.row_elements, st.room, sink));
    ++st.inflated.chunks;
    // Counts the full chunk with its padding; a request served from the map adds nothing.
    st.inflated.bytes += s.chunk_bytes();
    return std::span<const std::uint8_t>(st.decoded.emplace(index, std::move(elements)).first->second);
}

// Appends rows `first` up to but not including `last`, which must not exceed rows(). With 4 rows
// per chunk, rows 3 to 9 take row 3 from chunk 0, rows 4 to 7 from chunk 1 and row 8 from chunk 2.
// An error can leave rows of earlier chunks in `out`.
Result<void> RowChunkReader::read_rows(std::uint64_t first, std::uint64_t last, ElementSink& out) {
    const StoredChunks& s = state_->stored;
    const std::uint64_t per_chunk = s.shape.chunk_rows;
    for (std::uint64_t row = first; row < last;) {
        const std::uint64_t index = row / per_chunk;
        const std::uint64_t end = std::min(last, (index + 1) * per_chunk);
        auto elements = chunk(index);
        NAVOLITH_TRY(elements);
        out.append(elements->subspan((row - index * per_chunk) * s.row_bytes(), (end - row) * s.row_bytes()));
        row = end;
    }
    return {};
}

}  // namespace navolith::hdf5
