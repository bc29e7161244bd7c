// Filling the C data interface structures from ArrayViews. Every structure we fill owns
// its private data and its children; releasing it releases them, once.

#include <cerrno>
#include <cstring>
#include <new>

#include "navolith/arrow.hpp"

namespace navolith::arrow {
namespace {

// Turns trees of ArrayView into the C data interface's structures. export_schema and export_array
// recurse through a view, build one heap-allocated private struct for each node, point the
// output's raw pointers into it and hand it over in private_data with a release callback. The
// callback releases the node's children before freeing the private struct that holds them.
// export_stream keeps the batches and exports them one at a time as the consumer asks, the schema
// coming from the first. Buffers are passed on as pointers, without copying their contents.
struct SchemaPrivate {
    std::string format;
    std::string name;
    std::string metadata;
    std::unique_ptr<ArrowSchema[]> children;
    std::vector<ArrowSchema*> child_pointers;
    std::unique_ptr<ArrowSchema> dictionary;
};

// A null release marks a structure as already released, so a second call does nothing. The
// children go first because their structs live inside `own`.
void release_schema(ArrowSchema* schema) {
    if (schema == nullptr || schema->release == nullptr) return;
    auto* own = static_cast<SchemaPrivate*>(schema->private_data);
    // A consumer may have moved a child out, marking it released: skip it then.
    for (ArrowSchema* child : own->child_pointers) {
        if (child->release != nullptr) child->release(child);
    }
    if (own->dictionary && own->dictionary->release != nullptr)
        own->dictionary->release(own->dictionary.get());
    delete own;
    // The struct itself belongs to the caller or to the parent's private data, so only its fields
    // are cleared here.
    schema->release = nullptr;
    schema->private_data = nullptr;
}

// Every node stores its own KeepAlive, not just the root, so a child that a consumer moves out can
// outlast its parent.
struct ArrayPrivate {
    KeepAlive keep_alive;
    std::vector<const void*> buffers;
    std::unique_ptr<ArrowArray[]> children;
    // The interface wants an array of pointers while `children` holds the structs side by side;
    // these point into it, and out->children is this vector's storage.
    std::vector<ArrowArray*> child_pointers;
    std::unique_ptr<ArrowArray> dictionary;
};

void release_array(ArrowArray* array) {
    if (array == nullptr || array->release == nullptr) return;
    auto* own = static_cast<ArrayPrivate*>(array->private_data);
    for (ArrowArray* child : own->child_pointers) {
        if (child->release != nullptr) child->release(child);
    }
    if (own->dictionary && own->dictionary->release != nullptr)
        own->dictionary->release(own->dictionary.get());
    delete own;
    array->release = nullptr;
    array->private_data = nullptr;
}

// `next` is the index of the batch to hand out next, and `last_error` is the storage behind the
// pointer that stream_get_last_error returns.
struct StreamPrivate {
    std::vector<ArrayView> batches;
    KeepAlive keep_alive;
    std::size_t next = 0;
    std::string last_error;
};

// Does not move the stream on, so it may be called at any point and more than once. The caller is
// C, so running out of memory becomes an errno value.
int stream_get_schema(ArrowArrayStream* stream, ArrowSchema* out) {
    auto* own = static_cast<StreamPrivate*>(stream->private_data);
    if (own->batches.empty()) {
        own->last_error = "a stream without a batch has no schema";
        return EINVAL;
    }
    try {
        export_schema(own->batches.front(), out);
    } catch (const std::bad_alloc&) {
        own->last_error = "out of memory while exporting the schema";
        return ENOMEM;
    }
    return 0;
}

int stream_get_next(ArrowArrayStream* stream, ArrowArray* out) {
    auto* own = static_cast<StreamPrivate*>(stream->private_data);
    if (own->next == own->batches.size()) {
        std::memset(out, 0, sizeof *out);  // a released array marks the end of the stream
        return 0;
    }
    try {
        export_array(own->batches[own->next], own->keep_alive, out);
    } catch (const std::bad_alloc&) {
        own->last_error = "out of memory while exporting a record batch";
        return ENOMEM;
    }
    // Advanced only after a successful export, so a call that ran out of memory can be repeated
    // for the same batch.
    ++own->next;
    return 0;
}

// The pointer holds until a later failure overwrites the text or the stream is released.
const char* stream_get_last_error(ArrowArrayStream* stream) {
    auto* own = static_cast<StreamPrivate*>(stream->private_data);
    return own->last_error.empty() ? nullptr : own->last_error.c_str();
}

// Arrays already handed out have private data and a KeepAlive of their own, so they stay usable
// after this.
void release_stream(ArrowArrayStream* stream) {
    if (stream == nullptr || stream->release == nullptr) return;
    delete static_cast<StreamPrivate*>(stream->private_data);
    stream->release = nullptr;
    stream->private_data = nullptr;
}

// Writes the bytes in the machine's own order, as Arrow's metadata encoding asks.
void append_int32(std::string& out, std::int32_t value) {
    char bytes[sizeof value];
    std::memcpy(bytes, &value, sizeof value);
    out.append(bytes, sizeof value);
}

}  // namespace

ArrayView record_batch(std::vector<ArrayView> columns, std::int64_t length) {
    ArrayView batch;
    batch.format = "+s";
    batch.nullable = false;
    batch.length = length;
    // A struct array has a single buffer, the validity bitmap; null means that no row is null.
    batch.buffers = {nullptr};
    batch.children = std::move(columns);
    return batch;
}

// The layout is the number of pairs, then for each the key's length and bytes and the value's
// length and bytes, with no terminators. The one pair "a", "bc" takes 4 + 4 + 1 + 4 + 2 = 15
// bytes. No pairs give an empty string, which export_schema turns into a null pointer.
std::string encode_metadata(std::span<const std::pair<std::string, std::string>> pairs) {
    std::string out;
    if (pairs.empty()) return out;
    append_int32(out, static_cast<std::int32_t>(pairs.size()));
    for (const auto& [key, value] : pairs) {
        append_int32(out, static_cast<std::int32_t>(key.size()));
        out += key;
        append_int32(out, static_cast<std::int32_t>(value.size()));
        out += value;
    }
    return out;
}

void export_schema(const ArrayView& view, ArrowSchema* out) {
    auto own = std::make_unique<SchemaPrivate>();
    own->format = view.format;
    own->name = view.name;
    own->metadata = encode_metadata(view.metadata);
    const std::size_t n = view.children.size();
    // Allocated at its full size and never resized, so the addresses taken in the loop stay good.
    own->children = std::make_unique<ArrowSchema[]>(n);
    for (std::size_t i = 0; i < n; ++i) {
        export_schema(view.children[i], &own->children[i]);
        own->child_pointers.push_back(&own->children[i]);
    }
    if (view.dictionary) {
        own->dictionary = std::make_unique<ArrowSchema>();
        export_schema(*view.dictionary, own->dictionary.get());
    }
    // `out` is written only from here on, after every step that can throw; the pointers reach into
    // `own`, whose address does not change when it is released below.
    out->format = own->format.c_str();
    out->name = own->name.c_str();
    out->metadata = own->metadata.empty() ? nullptr : own->metadata.data();
    out->flags = view.nullable ? ARROW_FLAG_NULLABLE : 0;
    out->n_children = static_cast<std::int64_t>(n);
    out->children = own->child_pointers.data();
    out->dictionary = own->dictionary.get();
    out->release = release_schema;
    out->private_data = own.release();
}

void export_array(const ArrayView& view, KeepAlive keep_alive, ArrowArray* out) {
    auto own = std::make_unique<ArrayPrivate>();
    own->buffers = view.buffers;
    const std::size_t n = view.children.size();
    own->children = std::make_unique<ArrowArray[]>(n);
    for (std::size_t i = 0; i < n; ++i) {
        export_array(view.children[i], keep_alive, &own->children[i]);
        own->child_pointers.push_back(&own->children[i]);
    }
    if (view.dictionary) {
        own->dictionary = std::make_unique<ArrowArray>();
        export_array(*view.dictionary, keep_alive, own->dictionary.get());
    }
    // Moved only after the recursion, which copies it for each child; moved earlier, the children
    // would get an emptied one.
    own->keep_alive = std::move(keep_alive);
    out->length = view.length;
    out->null_count = view.null_count;
    // Element 0 of each buffer is row 0 of the view.
    out->offset = 0;
    out->n_buffers = static_cast<std::int64_t>(own->buffers.size());
    out->n_children = static_cast<std::int64_t>(n);
    out->buffers = own->buffers.data();
    out->children = own->child_pointers.data();
    out->dictionary = own->dictionary.get();
    out->release = release_array;
    out->private_data = own.release();
}

// Nothing is exported yet: the views wait here, and the one `keep_alive` is copied into each batch
// that stream_get_next hands out.
void export_stream(std::vector<ArrayView> batches, KeepAlive keep_alive, ArrowArrayStream* out) {
    auto own = std::make_unique<StreamPrivate>();
    own->batches = std::move(batches);
    own->keep_alive = std::move(keep_alive);
    out->get_schema = stream_get_schema;
    out->get_next = stream_get_next;
    out->get_last_error = stream_get_last_error;
    out->release = release_stream;
    out->private_data = own.release();
}

}  // namespace navolith::arrow
