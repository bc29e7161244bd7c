#pragma once
// The HDF5 operations the writer and the reader need, on our own handle types. Every
// failure comes back as the file error "HDF5 error: {}" carrying the library's error
// stack; nothing here prints, throws or hands out a raw identifier.

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "navolith/errors.hpp"
#include "storage/hdf5/element_type.hpp"
#include "storage/hdf5/handle.hpp"
#include "storage/hdf5/image_bytes.hpp"

namespace navolith::hdf5 {

// Held around every use of the library: switches the library's own error printing off
// (our errors carry the stack instead) and puts back what was there before on exit, so
// another user of the library in the process keeps its setting; when the linked library
// is not thread-safe, serialises callers.
class LibraryGuard {
  public:
    LibraryGuard();
    ~LibraryGuard();
    LibraryGuard(const LibraryGuard&) = delete;
    LibraryGuard& operator=(const LibraryGuard&) = delete;

  private:
    std::unique_lock<std::recursive_mutex> lock_;
    // The error printing found on entry, held as bytes: its type is the library's.
    alignas(void*) std::array<unsigned char, 2 * sizeof(void*)> saved_printing_{};
};

// "HDF5 error: {what}".
FileError hdf5_error(std::string what);

// ---- Files -------------------------------------------------------------------------

// A new, empty in-memory file.
[[nodiscard]] std::expected<MemoryFile, FileError> create_memory_file();

// An in-memory file opened from `image`, read-only (read in place: the image must stay
// until the file is closed) or for update (copied). The image is checked first (see
// image_check.hpp and object_header_check.hpp).
[[nodiscard]] std::expected<MemoryFile, FileError> open_memory_file(std::span<const std::uint8_t> image,
                                                                    bool writable = false);
// Read-only, for an image mapped from the file `file` reads: the checks read the file,
// so that they bring none of the mapping's pages into memory.
[[nodiscard]] std::expected<MemoryFile, FileError> open_mapped_file(std::span<const std::uint8_t> image,
                                                                    const ImageSource& file);
// The regular file at `path`, which `file` reads, opened read-only for the library to read
// itself, by pread: what it reads is never mapped into the process. Checked first as an
// image is, through `file`; refused when `path` leads to another file by the time the
// library opens it. The library takes no lock on it.
[[nodiscard]] std::expected<DiskFile, FileError> open_disk_file(const std::string& path,
                                                                const ImageSource& file);

[[nodiscard]] std::expected<Group, FileError> root_group(const MemoryFile& file);
[[nodiscard]] std::expected<Group, FileError> root_group(const DiskFile& file);

// The complete image of the file. Every object handle of the file must be closed first.
[[nodiscard]] std::expected<std::vector<std::uint8_t>, FileError> file_image(const MemoryFile& file);

// The memory a file being written keeps its image in, mapped from the system page by
// page: the library grows it in place, the finished image is taken over when the file
// closes instead of being copied out, and it is given up a piece at a time as the
// image is copied on.
class FileImage {
  public:
    FileImage();
    ~FileImage();
    FileImage(FileImage&&) noexcept;
    FileImage& operator=(FileImage&&) noexcept;
    FileImage(const FileImage&) = delete;
    FileImage& operator=(const FileImage&) = delete;

    std::size_t size() const;
    // Hands the image to `take` in order, a piece of at most 256 KiB at a time, and
    // gives up each piece's memory once `take` returns; empty afterwards.
    void drain(const std::function<void(std::span<const std::uint8_t>)>& take);

    struct Memory;  // shared with the library's callbacks

  private:
    friend struct FileImageAccess;
    std::unique_ptr<Memory> memory_;
};

// A new, empty in-memory file whose image the library keeps in `image`, which must
// stay where it is until close_into_image.
std::expected<MemoryFile, FileError> create_memory_file(FileImage& image);

// Flushes and closes `file`, made by create_memory_file(image), leaving its complete
// image in `image`. Every object handle of the file must be closed first.
std::expected<void, FileError> close_into_image(MemoryFile file, FileImage& image);

// ---- Writing -----------------------------------------------------------------------

struct TextAttribute {
    std::string_view name;
    std::string_view value;
};

// Puts rows `first` .. `first + out.size() / row bytes - 1` of a dataset into `out`.
using RowFiller =
    std::function<std::expected<void, FileError>(std::uint64_t first, std::span<std::uint8_t> out)>;

// One chunked dataset. Its elements come from `data`, the product of `dims` elements of
// `type`, or else chunk by chunk from `fill`; with neither the dataset is left unwritten
// (it reads as fill values). Filters: byte shuffle when `shuffle`, then DEFLATE. The row
// dimension may grow (so a chunk may exceed it).
struct DatasetPlan {
    std::string_view name;
    ElementType type = ElementType::Uint8;
    const void* data = nullptr;
    RowFiller fill;
    std::vector<std::uint64_t> dims;
    std::vector<std::uint64_t> chunk;
    std::span<const TextAttribute> attributes;
    bool shuffle = false;
    unsigned deflate_level = 6;
};

[[nodiscard]] std::expected<Group, FileError> create_group(const Group& parent, std::string_view name);
// The DEFLATE compressor and the one chunk's room a serialisation reuses for every
// dataset it writes.
class ChunkScratch {
  public:
    ChunkScratch();
    ~ChunkScratch();
    ChunkScratch(const ChunkScratch&) = delete;
    ChunkScratch& operator=(const ChunkScratch&) = delete;

    struct State;  // defined by the chunk codec

  private:
    friend struct ChunkScratchAccess;
    std::unique_ptr<State> state_;
};

[[nodiscard]] std::expected<void, FileError> write_dataset(const Group& parent, const DatasetPlan& plan,
                                                           ChunkScratch& scratch);
[[nodiscard]] std::expected<void, FileError> write_dataset(const Group& parent, const DatasetPlan& plan);

// The steps of write_dataset where our own chunk path does not apply: the plan's dataset
// created with its chunks and filters, its elements written through the library's own
// filter pipeline in one call (nothing when it has none), its attributes.
[[nodiscard]] std::expected<Dataset, FileError> create_dataset(const Group& parent, const DatasetPlan& plan);
[[nodiscard]] std::expected<void, FileError> write_elements_through_library(const Dataset& dataset,
                                                                            const DatasetPlan& plan);
[[nodiscard]] std::expected<void, FileError> write_dataset_attributes(const Dataset& dataset,
                                                                      const DatasetPlan& plan);

// Scalar fixed-length UTF-8 string, null padded, of the text's byte length (1 when empty).
[[nodiscard]] std::expected<void, FileError> write_text_attribute(const Group& object, std::string_view name,
                                                                  std::string_view value);
[[nodiscard]] std::expected<void, FileError> write_text_attribute(const Dataset& object,
                                                                  std::string_view name,
                                                                  std::string_view value);
// Scalar float64.
[[nodiscard]] std::expected<void, FileError> write_float64_attribute(const Group& object,
                                                                     std::string_view name, double value);
// One-dimensional array of fixed-length UTF-8 strings sized to the longest text (at least 1).
[[nodiscard]] std::expected<void, FileError> write_text_array_attribute(const Group& object,
                                                                        std::string_view name,
                                                                        std::span<const std::string> values);

// ---- Reading -----------------------------------------------------------------------

// With the `image` the file was opened from, the object's header is first checked in it:
// a header running past the image (which the library would allocate whole first), for a
// dataset a damaged layout, for a group a symbol table reaching outside the image.
[[nodiscard]] std::expected<Group, FileError> open_group(const Group& parent, std::string_view name,
                                                         const ImageSource& image = {});
[[nodiscard]] std::expected<Dataset, FileError> open_dataset(const Group& parent, std::string_view name,
                                                             const ImageSource& image = {});
// Nothing when no link of that name exists; any other failure is an error.
[[nodiscard]] std::expected<std::optional<Group>, FileError> open_optional_group(
    const Group& parent, std::string_view name, const ImageSource& image = {});
[[nodiscard]] std::expected<std::optional<Dataset>, FileError> open_optional_dataset(
    const Group& parent, std::string_view name, const ImageSource& image = {});

// Names of the group's members in ascending byte order.
[[nodiscard]] std::expected<std::vector<std::string>, FileError> member_names(const Group& group);

// What a dataset declares before any of its data is read.
struct DatasetExtent {
    std::vector<std::uint64_t> dims;  // empty for a scalar dataspace
    bool null_space = false;          // a dataspace that holds no elements at all
    std::size_t stored_element_size = 0;
    std::vector<std::uint64_t> chunk;  // empty unless chunked
};
[[nodiscard]] std::expected<DatasetExtent, FileError> dataset_extent(const Dataset& dataset);

// Where a read puts a dataset's elements: appended in order, some whole elements at a
// time, or else all at once into room it makes for them, which replaces anything
// appended before.
class ElementSink {
  public:
    virtual void append(std::span<const std::uint8_t> bytes) = 0;
    // Room for `count` elements, value-initialised.
    virtual void* room(std::uint64_t count) = 0;

  protected:
    ~ElementSink() = default;
};

// Reads all `count` elements, converted by the library to `type`, into `out`.
[[nodiscard]] std::expected<void, FileError> read_dataset(const Dataset& dataset, ElementType type,
                                                          ElementSink& out, std::uint64_t count);
[[nodiscard]] std::expected<void, FileError> read_dataset(const Dataset& dataset, ElementType type, void* out,
                                                          std::uint64_t count);

// Run before the first attribute of `object` is looked up: refuses the object when its
// header holds an attribute message the library would read past while decoding it.
// `image` is the image the object's file was opened from.
[[nodiscard]] std::expected<void, FileError> check_object_attributes(const Group& object,
                                                                     const ImageSource& image);

// Any string attribute: fixed or variable length, scalar or exactly one element; the
// text ends at its first nul byte. Nothing when missing or of another form. Attributes
// holding more than `max_bytes` are refused.
[[nodiscard]] std::expected<std::optional<std::string>, FileError> read_text_attribute(
    const Group& object, std::string_view name, std::uint64_t max_bytes);
// Every string of a string attribute (a scalar gives one); nothing when missing or not text.
[[nodiscard]] std::expected<std::optional<std::vector<std::string>>, FileError> read_text_list_attribute(
    const Group& object, std::string_view name, std::uint64_t max_bytes);
// A float32 or float64 scalar or one-element array, widened; nothing otherwise.
[[nodiscard]] std::expected<std::optional<double>, FileError> read_float_attribute(const Group& object,
                                                                                   std::string_view name);

}  // namespace navolith::hdf5
