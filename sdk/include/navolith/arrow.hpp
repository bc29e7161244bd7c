#pragma once
// Handing columns to Arrow consumers without copying them: an ArrayView describes an
// Arrow array over memory that already exists, and the export functions fill the C data
// interface structures with it. The exported structures hold a keep-alive reference to
// that memory until the consumer releases them, on any thread, after every object of
// ours may be gone.

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "navolith/arrow_c.hpp"

namespace navolith::arrow {

// Keeps the memory an export points into alive until the consumer releases the export.
using KeepAlive = std::shared_ptr<const void>;

// One Arrow array over existing memory: its type as a format string of the C data
// interface ("g" float64, "tsu:UTC" timestamps, "+s" struct, ...), its field name and
// metadata, and its buffers in the order the format lays them out (the first being the
// validity bitmap, or nullptr when every slot is valid).
struct ArrayView {
    std::string format;
    std::string name;
    std::vector<std::pair<std::string, std::string>> metadata;
    bool nullable = true;
    std::int64_t length = 0;
    std::int64_t null_count = 0;
    std::vector<const void*> buffers;
    std::vector<ArrayView> children;
    std::shared_ptr<const ArrayView> dictionary;  // for a dictionary-encoded array: its values
};

// A struct array ("+s") of `columns`, all of one length: a record batch.
ArrayView record_batch(std::vector<ArrayView> columns, std::int64_t length);

// Fills `out` with the type of `view` (format, name, metadata, flags, children).
void export_schema(const ArrayView& view, ArrowSchema* out);

// Fills `out` with the data of `view`; `keep_alive` is held until `out` is released.
void export_array(const ArrayView& view, KeepAlive keep_alive, ArrowArray* out);

// A stream of the given record batches (at least one; an empty table is one batch of
// length 0), whose schema is the first batch's.
void export_stream(std::vector<ArrayView> batches, KeepAlive keep_alive, ArrowArrayStream* out);

// The metadata encoding of the interface: a count, then length-prefixed keys and values,
// all lengths as native 32-bit integers. Empty for no pairs.
std::string encode_metadata(std::span<const std::pair<std::string, std::string>> pairs);

// Memory made for an export (validity bitmaps, offsets, text), owned with the content
// it describes, so one keep-alive covers both.
class ExportMemory {
  public:
    explicit ExportMemory(KeepAlive content) : content_(std::move(content)) {}
    template <class T>
    const T* hold(std::vector<T> values) {
        auto owned = std::make_shared<std::vector<T>>(std::move(values));
        const T* data = owned->data();
        blocks_.push_back(std::move(owned));
        return data;
    }

  private:
    KeepAlive content_;
    std::vector<std::shared_ptr<const void>> blocks_;
};

// A validity bitmap (bit i set when slot i is valid) of `length` slots, with the count of
// invalid ones; no bitmap when all are valid.
struct Validity {
    std::vector<std::uint8_t> bitmap;
    std::int64_t null_count = 0;
};

template <class IsValid>
Validity validity_of(std::size_t length, IsValid is_valid) {
    Validity validity;
    validity.bitmap.assign((length + 7) / 8, 0);
    for (std::size_t i = 0; i < length; ++i) {
        if (is_valid(i)) {
            validity.bitmap[i / 8] = static_cast<std::uint8_t>(validity.bitmap[i / 8] | (1u << (i % 8)));
        } else {
            ++validity.null_count;
        }
    }
    if (validity.null_count == 0) validity.bitmap.clear();
    return validity;
}

}  // namespace navolith::arrow
