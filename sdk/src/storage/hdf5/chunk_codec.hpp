#pragma once
// Chunks written and read by our own code where the storage is exactly our pipeline
// (byte shuffle for numeric types, then DEFLATE): the library only places the bytes.
// The datasets still declare the standard filters, so any HDF5 reader can read them.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>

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

// What a read inflated: chunks and the bytes they inflated to.
struct InflateCount {
    std::uint64_t chunks = 0;
    std::uint64_t bytes = 0;
};

// A dataset stored as read_chunks decodes it, and in `type` exactly, read a chunk at a
// time: for reads of some of its rows. Each chunk decoded is kept, so a chunk looked at
// while searching the rows is not inflated again when they are read. The dataset must
// stay open while the reader is used.
class RowChunkReader {
  public:
    // Nothing when the dataset is not stored so.
    [[nodiscard]] static Result<std::optional<RowChunkReader>> open(const Dataset& dataset, ElementType type);
    RowChunkReader(RowChunkReader&&) noexcept;
    RowChunkReader& operator=(RowChunkReader&&) noexcept;
    ~RowChunkReader();

    std::uint64_t rows() const;
    std::uint64_t chunk_rows() const;
    std::uint64_t chunk_count() const;
    // The elements of chunk `index`'s rows within the dataset, in row order.
    [[nodiscard]] Result<std::span<const std::uint8_t>> chunk(std::uint64_t index);
    // Appends the elements of rows `first` .. `last` - 1.
    [[nodiscard]] Result<void> read_rows(std::uint64_t first, std::uint64_t last, ElementSink& out);
    const InflateCount& inflated() const;

    struct State;

  private:
    explicit RowChunkReader(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

}  // namespace navolith::hdf5
