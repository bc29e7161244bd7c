#pragma once
// One checked wrapper per HDF5 C call we use, named after it (h5d_read beside H5Dread).
// A negative return value becomes the file error carrying the library's error stack;
// identifiers that must be closed come back as owning Handles. Only this folder
// includes this header.

#include <hdf5.h>

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "navolith/errors.hpp"
#include "storage/hdf5/element_type.hpp"
#include "storage/hdf5/handle.hpp"

namespace navolith::hdf5 {

static_assert(sizeof(hid_t) == sizeof(std::int64_t), "handles keep the identifier in 64 bits");

struct Access {
    static hid_t id(const Handle& h) { return static_cast<hid_t>(h.id_); }
    static hid_t id(const MemoryFile& f) { return id(f.handle_); }
    static hid_t id(const DiskFile& f) { return id(f.handle_); }
    static hid_t id(const Group& g) { return id(g.handle_); }
    static hid_t id(const Dataset& d) { return id(d.handle_); }
    static MemoryFile file(std::unique_ptr<char> tag, Handle h) {
        return MemoryFile(std::move(tag), std::move(h));
    }
    static DiskFile disk_file(Handle h) { return DiskFile(std::move(h)); }
    static Group group(Handle h) { return Group(std::move(h)); }
    static Dataset dataset(Handle h) { return Dataset(std::move(h)); }
};

// The library's little-endian file type and native memory type of an element type.
hid_t file_type(ElementType type);
hid_t memory_type(ElementType type);

// The error of a failed call: the library's error stack, outermost first.
FileError failure(std::string_view call);

template <class T>
using Result = std::expected<T, FileError>;

// Files and property lists
[[nodiscard]] Result<Handle> h5p_create(hid_t cls);
Result<void> h5p_set_fapl_core(hid_t fapl, std::size_t increment, bool backing_store);
[[nodiscard]] Result<void> h5p_set_fapl_sec2(hid_t fapl);
[[nodiscard]] Result<void> h5p_set_file_locking(hid_t fapl, bool use_file_locking);
[[nodiscard]] Result<void> h5p_set_file_image(hid_t fapl, const void* buf, std::size_t len);
[[nodiscard]] Result<void> h5p_set_file_image_callbacks(hid_t fapl, H5FD_file_image_callbacks_t& callbacks);
Result<void> h5p_set_chunk(hid_t dcpl, const std::vector<hsize_t>& dims);
[[nodiscard]] Result<void> h5p_set_shuffle(hid_t dcpl);
Result<void> h5p_set_deflate(hid_t dcpl, unsigned level);
[[nodiscard]] Result<void> h5p_set_obj_track_times(hid_t ocpl, bool track);
Result<H5D_layout_t> h5p_get_layout(hid_t dcpl);
[[nodiscard]] Result<std::vector<hsize_t>> h5p_get_chunk(hid_t dcpl);
Result<int> h5p_get_nfilters(hid_t dcpl);
[[nodiscard]] Result<H5Z_filter_t> h5p_get_filter2(hid_t dcpl, unsigned index, std::vector<unsigned>& values);
Result<Handle> h5f_create(const std::string& name, hid_t fcpl, hid_t fapl);
[[nodiscard]] Result<Handle> h5f_open(const std::string& name, unsigned flags, hid_t fapl);
// The descriptor a file opened by the POSIX driver reads.
[[nodiscard]] Result<int> h5f_get_vfd_handle_posix(hid_t file, hid_t fapl);
Result<void> h5f_flush(hid_t file);
[[nodiscard]] Result<std::size_t> h5f_get_file_image(hid_t file, void* buf, std::size_t len);

// Groups and links
[[nodiscard]] Result<Handle> h5g_create2(hid_t parent, const std::string& name, hid_t gcpl);
Result<Handle> h5g_open2(hid_t parent, const std::string& name);
[[nodiscard]] Result<hsize_t> h5g_get_info_nlinks(hid_t group);
Result<std::string> h5l_get_name_by_idx(hid_t group, hsize_t index);
[[nodiscard]] Result<bool> h5l_exists(hid_t parent, const std::string& name);
Result<void> h5l_delete(hid_t parent, const std::string& name);
// Whether the link `name` is a hard or soft link (false for external and user-defined ones).
[[nodiscard]] Result<bool> h5l_get_info_is_internal(hid_t parent, const std::string& name);
Result<void> h5l_create_external(const std::string& file, const std::string& path, hid_t parent,
                                 const std::string& name);

// Dataspaces
[[nodiscard]] Result<Handle> h5s_create(H5S_class_t cls);
Result<Handle> h5s_create_simple(const std::vector<hsize_t>& dims, const std::vector<hsize_t>& maxdims);
[[nodiscard]] Result<H5S_class_t> h5s_get_simple_extent_type(hid_t space);
// The current dimensions, and the maximum ones into `maxdims` when given.
[[nodiscard]] Result<std::vector<hsize_t>> h5s_get_simple_extent_dims(
    hid_t space, std::vector<hsize_t>* maxdims = nullptr);

// Datatypes
[[nodiscard]] Result<Handle> h5t_copy(hid_t type);
Result<void> h5t_set_size(hid_t type, std::size_t size);
[[nodiscard]] Result<void> h5t_set_cset(hid_t type, H5T_cset_t cset);
Result<void> h5t_set_strpad(hid_t type, H5T_str_t pad);
[[nodiscard]] Result<std::size_t> h5t_get_size(hid_t type);
Result<H5T_class_t> h5t_get_class(hid_t type);
[[nodiscard]] Result<bool> h5t_is_variable_str(hid_t type);
Result<H5T_cset_t> h5t_get_cset(hid_t type);
[[nodiscard]] Result<H5T_str_t> h5t_get_strpad(hid_t type);
Result<H5T_sign_t> h5t_get_sign(hid_t type);
[[nodiscard]] Result<H5T_order_t> h5t_get_order(hid_t type);
// Where a number's significant bits lie in its element.
struct NumberBits {
    std::size_t precision = 0;
    std::size_t offset = 0;
};
[[nodiscard]] Result<NumberBits> h5t_get_number_bits(hid_t type);
// Bit positions and widths of a floating-point type's fields.
struct FloatFields {
    std::size_t sign_at = 0, exponent_at = 0, exponent_bits = 0, mantissa_at = 0, mantissa_bits = 0;
};
[[nodiscard]] Result<FloatFields> h5t_get_fields(hid_t type);
Result<bool> h5t_equal(hid_t a, hid_t b);
// Converts `count` elements in place; `buf` holds room for the wider of the two types.
[[nodiscard]] Result<void> h5t_convert(hid_t from, hid_t to, std::size_t count, void* buf);

// Datasets
[[nodiscard]] Result<Handle> h5d_create2(hid_t parent, const std::string& name, hid_t type, hid_t space,
                                         hid_t dcpl);
Result<Handle> h5d_open2(hid_t parent, const std::string& name);
[[nodiscard]] Result<Handle> h5d_get_space(hid_t dataset);
Result<Handle> h5d_get_type(hid_t dataset);
[[nodiscard]] Result<Handle> h5d_get_create_plist(hid_t dataset);
Result<void> h5d_write(hid_t dataset, hid_t mem_type, const void* buf);
[[nodiscard]] Result<void> h5d_read(hid_t dataset, hid_t mem_type, void* buf);
Result<void> h5d_write_chunk(hid_t dataset, const std::vector<hsize_t>& offset, const void* buf,
                             std::size_t size);
// Fills `buf` (`capacity` bytes, at least the chunk's storage size) and gives the chunk's
// filter mask.
[[nodiscard]] Result<std::uint32_t> h5d_read_chunk(hid_t dataset, const std::vector<hsize_t>& offset,
                                                   void* buf, std::size_t capacity);
// One chunk: which filters were skipped when it was stored, its stored size (0 for a
// chunk that was never written).
struct StoredChunk {
    std::uint32_t filter_mask = 0;
    hsize_t size = 0;
};
// The chunk that starts at `offset`; looked up in the chunk index, not found by walking it.
[[nodiscard]] Result<StoredChunk> h5d_get_chunk_info_by_coord(hid_t dataset,
                                                              const std::vector<hsize_t>& offset);
// How many chunks of the dataset (whose dataspace is `space`) have storage.
[[nodiscard]] Result<hsize_t> h5d_get_num_chunks(hid_t dataset, hid_t space);

// Attributes
[[nodiscard]] Result<Handle> h5a_create2(hid_t object, const std::string& name, hid_t type, hid_t space);
Result<Handle> h5a_open(hid_t object, const std::string& name);
[[nodiscard]] Result<bool> h5a_exists(hid_t object, const std::string& name);
Result<void> h5a_delete(hid_t object, const std::string& name);
[[nodiscard]] Result<Handle> h5a_get_space(hid_t attribute);
Result<Handle> h5a_get_type(hid_t attribute);
[[nodiscard]] Result<void> h5a_write(hid_t attribute, hid_t mem_type, const void* buf);
Result<void> h5a_read(hid_t attribute, hid_t mem_type, void* buf);
// The attribute names of `object` in ascending order (H5Aiterate2 over the name index).
[[nodiscard]] Result<std::vector<std::string>> h5a_iterate2_names(hid_t object);

// Objects
// The file address of the object's header. Only the basic fields are asked for, which
// leaves the header's attribute messages undecoded.
[[nodiscard]] Result<std::uint64_t> h5o_get_info_addr(hid_t object);
// The same for the object `name` leads to from `parent`, without opening it.
[[nodiscard]] Result<std::uint64_t> h5o_get_info_by_name_addr(hid_t parent, const std::string& name);
// The header address a hard link `name` holds, read from the link alone; nothing for
// another kind of link.
[[nodiscard]] Result<std::optional<std::uint64_t>> h5l_get_info_hard_addr(hid_t parent,
                                                                          const std::string& name);

// Library
[[nodiscard]] Result<bool> h5_is_library_threadsafe();
// What the library does with its error stack when a call fails (print it, by default),
// for this thread in a thread-safe build and for the process otherwise.
struct ErrorPrinting {
    H5E_auto2_t print = nullptr;
    void* data = nullptr;
};
ErrorPrinting h5e_get_auto2();
// Before the library's first use: no clean-up handler at process exit.
void h5_dont_atexit();
[[nodiscard]] Result<void> h5pl_set_loading_state(unsigned int plugin_types);
void h5e_set_auto2(const ErrorPrinting& printing);
void h5_free_memory(void* mem);

}  // namespace navolith::hdf5
