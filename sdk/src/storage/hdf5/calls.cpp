/*
 * Wraps HDF5's C calls so that a failure comes back as a FileError with the library's own text and
 * a new id comes back inside a Handle that owns it. Results pass through owned, checked or
 * checked_tri, or are tested on the spot where a call signals failure in another way. The error
 * paths meet in failure, which reads and clears the library's error stack, so it has to run before
 * another HDF5 call disturbs that stack. Ids passed in as arguments stay the caller's to close.
 */
#include "storage/hdf5/calls.hpp"

#include <algorithm>

namespace navolith::hdf5 {
namespace {

// Collects the description of every record of the error stack, outermost call first.
herr_t collect_record(unsigned, const H5E_error2_t* record, void* client) {
    // The client pointer is the string that failure hands to H5Ewalk2.
    auto& text = *static_cast<std::string*>(client);
    // Returning 0 lets the walk go on to the next record; a nonzero value would end it and lose
    // the deeper causes.
    if (record->desc == nullptr || record->desc[0] == '\0') return 0;
    if (!text.empty()) text += ": ";
    text += record->desc;
    return 0;
}

// A negative id is turned into an error before a Handle is built, so a Handle made here holds an
// id that needs closing. The call's name matters only when the error stack has no text.
[[nodiscard]] Result<Handle> owned(HandleKind kind, hid_t id, std::string_view call) {
    if (id < 0) return std::unexpected(failure(call));
    return Handle(kind, id);
}

[[nodiscard]] Result<void> checked(herr_t status, std::string_view call) {
    if (status < 0) return std::unexpected(failure(call));
    return {};
}

// H5Lexists and friends answer with a tri-state: positive, zero, or negative on failure.
[[nodiscard]] Result<bool> checked_tri(htri_t status, std::string_view call) {
    // This test must come before the conversion to bool: -1 > 0 is false, so a failed query would
    // otherwise read as a plain "no".
    if (status < 0) return std::unexpected(failure(call));
    return status > 0;
}

// Callback for H5Aiterate2. It copies the name into the caller's vector, and its 0 asks for the
// next attribute.
herr_t collect_attribute_name(hid_t, const char* name, const H5A_info_t*, void* client) {
    static_cast<std::vector<std::string>*>(client)->emplace_back(name);
    return 0;
}

}  // namespace

// Bytes per element, the same in the file and in memory. It must stay in step with file_type and
// memory_type: a new ElementType needs a case in all three, or it falls through to the one-byte
// answer after the switch.
std::size_t element_size(ElementType type) {
    switch (type) {
        case ElementType::Int64:
        case ElementType::Uint64:
        case ElementType::Float64:
            return 8;
        case ElementType::Uint32:
        case ElementType::Float32:
            return 4;
        case ElementType::Uint8:
            return 1;
    }
    return 1;
}

// The types stored in files are little-endian whatever the host, so the bytes written do not
// depend on the machine. The ids are the library's predefined ones: they are not the caller's to
// close and must not be put in a Handle.
hid_t file_type(ElementType type) {
    switch (type) {
        case ElementType::Int64:
            return H5T_STD_I64LE;
        case ElementType::Uint64:
            return H5T_STD_U64LE;
        case ElementType::Uint32:
            return H5T_STD_U32LE;
        case ElementType::Uint8:
            return H5T_STD_U8LE;
        case ElementType::Float64:
            return H5T_IEEE_F64LE;
        case ElementType::Float32:
            return H5T_IEEE_F32LE;
    }
    return H5T_STD_U8LE;
}

// The same element as the host lays it out. Passing this as the memory type and file_type as the
// stored type leaves any byte swapping to HDF5; on a little-endian host the two layouts agree.
// These ids are predefined too and must not be closed.
hid_t memory_type(ElementType type) {
    switch (type) {
        case ElementType::Int64:
            return H5T_NATIVE_INT64;
        case ElementType::Uint64:
            return H5T_NATIVE_UINT64;
        case ElementType::Uint32:
            return H5T_NATIVE_UINT32;
        case ElementType::Uint8:
            return H5T_NATIVE_UINT8;
        case ElementType::Float64:
            return H5T_NATIVE_DOUBLE;
        case ElementType::Float32:
            return H5T_NATIVE_FLOAT;
    }
    return H5T_NATIVE_UINT8;
}

FileError failure(std::string_view call) {
    std::string text;
    // Walking downward starts at the API call and ends at the innermost cause, so the text reads
    // from general to specific, joined as "outer: inner".
    H5Ewalk2(H5E_DEFAULT, H5E_WALK_DOWNWARD, collect_record, &text);
    // Without the clear, a later failure that records nothing itself could report this one's text.
    H5Eclear2(H5E_DEFAULT);
    // Also reached when the library call succeeded but the wrapper refused its answer, as with a
    // null driver handle; the text is then for example "H5Fget_vfd_handle failed".
    if (text.empty()) text = std::string(call) + " failed";
    return FileError{file_error::Hdf5{std::move(text)}};
}

void Handle::close() {
    if (id_ == INVALID) return;
    const auto id = static_cast<hid_t>(id_);
    // Marked as closed before the release, so calling close() again returns at the check above
    // instead of releasing an id twice.
    id_ = INVALID;
    // A failing close has nothing left to release; its error is dropped.
    switch (kind_) {
        // HDF5 has a separate close function per kind of id and refuses an id of the wrong kind,
        // so kind_ must match what the id was opened as. Under the library's default close degree,
        // a file stays open underneath until the ids of objects inside it are closed as well.
        case HandleKind::File:
            H5Fclose(id);
            break;
        case HandleKind::Group:
            H5Gclose(id);
            break;
        case HandleKind::Dataset:
            H5Dclose(id);
            break;
        case HandleKind::Attribute:
            H5Aclose(id);
            break;
        case HandleKind::Dataspace:
            H5Sclose(id);
            break;
        case HandleKind::Datatype:
            H5Tclose(id);
            break;
        case HandleKind::PropertyList:
            H5Pclose(id);
            break;
    }
}

Handle& Handle::operator=(Handle&& other) noexcept {
    // Without this check a self-move would close the id and then keep the invalid one.
    if (this != &other) {
        // The id held so far is released first; overwriting it would leak it. The source is then
        // marked INVALID, so one Handle alone owns the id.
        close();
        kind_ = other.kind_;
        id_ = other.id_;
        other.id_ = INVALID;
    }
    return *this;
}

// ---- Files and property lists ------------------------------------------------------

Result<Handle> h5p_create(hid_t cls) {
    return owned(HandleKind::PropertyList, H5Pcreate(cls), "H5Pcreate");
}

[[nodiscard]] Result<void> h5p_set_fapl_core(hid_t fapl, std::size_t increment, bool backing_store) {
    // The core driver keeps the file in memory and grows it by `increment` bytes at a time. With
    // backing_store the contents are written to the named file; without it nothing reaches the
    // disk.
    return checked(H5Pset_fapl_core(fapl, increment, backing_store), "H5Pset_fapl_core");
}

Result<void> h5p_set_fapl_sec2(hid_t fapl) {
    // Selects the driver that works on a POSIX file descriptor, the kind h5f_get_vfd_handle_posix
    // relies on.
    return checked(H5Pset_fapl_sec2(fapl), "H5Pset_fapl_sec2");
}

Result<void> h5p_set_file_locking(hid_t fapl, bool use_file_locking) {
    // The final `true` tells the library to go on when the file system has locking disabled,
    // instead of failing the open.
    return checked(H5Pset_file_locking(fapl, use_file_locking, true), "H5Pset_file_locking");
}

Result<void> h5p_set_file_image(hid_t fapl, const void* buf, std::size_t len) {
    // The C signature takes a non-const pointer, hence the cast; the library copies the image out
    // of `buf`, through the image callbacks if some are set.
    return checked(H5Pset_file_image(fapl, const_cast<void*>(buf), len), "H5Pset_file_image");
}

Result<void> h5p_set_file_image_callbacks(hid_t fapl, H5FD_file_image_callbacks_t& callbacks) {
    // Has to come before h5p_set_file_image on the same list: HDF5 refuses to change the callbacks
    // once an image is set.
    return checked(H5Pset_file_image_callbacks(fapl, &callbacks), "H5Pset_file_image_callbacks");
}

[[nodiscard]] Result<void> h5p_set_chunk(hid_t dcpl, const std::vector<hsize_t>& dims) {
    // The rank is the length of `dims`, and its entries count elements, not bytes. This also makes
    // the layout chunked, which filters such as shuffle and deflate require.
    return checked(H5Pset_chunk(dcpl, static_cast<int>(dims.size()), dims.data()), "H5Pset_chunk");
}

Result<void> h5p_set_shuffle(hid_t dcpl) {
    // Filters run in the order they were added when writing, and in reverse when reading. To help
    // compression, shuffle has to be added before deflate.
    return checked(H5Pset_shuffle(dcpl), "H5Pset_shuffle");
}

[[nodiscard]] Result<void> h5p_set_deflate(hid_t dcpl, unsigned level) {
    // Levels run from 0 to 9; the library rejects a higher one.
    return checked(H5Pset_deflate(dcpl, level), "H5Pset_deflate");
}

Result<void> h5p_set_obj_track_times(hid_t ocpl, bool track) {
    // With tracking off, object headers carry no timestamps, so the time of writing does not show
    // up in the file's bytes.
    return checked(H5Pset_obj_track_times(ocpl, track), "H5Pset_obj_track_times");
}

[[nodiscard]] Result<H5D_layout_t> h5p_get_layout(hid_t dcpl) {
    const H5D_layout_t layout = H5Pget_layout(dcpl);
    // The library's enums reserve a negative value for failure, so the sign test works here as it
    // does for an id. The class, character set, padding, sign and byte order queries below rely on
    // the same convention.
    if (layout < 0) return std::unexpected(failure("H5Pget_layout"));
    return layout;
}

Result<std::vector<hsize_t>> h5p_get_chunk(hid_t dcpl) {
    // The rank is unknown before the call, so there is room for the largest one the library
    // allows. A chunk of 4 x 8 x 16 returns 3, and the vector shrinks to those three entries.
    std::vector<hsize_t> dims(H5S_MAX_RANK);
    const int rank = H5Pget_chunk(dcpl, H5S_MAX_RANK, dims.data());
    if (rank < 0) return std::unexpected(failure("H5Pget_chunk"));
    dims.resize(static_cast<std::size_t>(rank));
    return dims;
}

[[nodiscard]] Result<int> h5p_get_nfilters(hid_t dcpl) {
    const int n = H5Pget_nfilters(dcpl);
    if (n < 0) return std::unexpected(failure("H5Pget_nfilters"));
    return n;
}

Result<H5Z_filter_t> h5p_get_filter2(hid_t dcpl, unsigned index, std::vector<unsigned>& values) {
    unsigned flags = 0;
    // Goes in as the room in `values` and comes back as the number of values the filter has, which
    // may be larger.
    std::size_t count = 8;
    values.assign(count, 0);
    char name[64];
    unsigned config = 0;
    const H5Z_filter_t id =
        H5Pget_filter2(dcpl, index, &flags, &count, values.data(), sizeof name, name, &config);
    if (id < 0) return std::unexpected(failure("H5Pget_filter2"));
    // Keeps the size within what was really filled: a filter with 1 value leaves 1 entry, one with
    // 12 leaves the first 8. The flags, name and config are fetched only because the call offers
    // them, and are dropped.
    values.resize(std::min<std::size_t>(count, 8));
    return id;
}

[[nodiscard]] Result<Handle> h5f_create(const std::string& name, hid_t fcpl, hid_t fapl) {
    // H5F_ACC_TRUNC empties an existing file of that name instead of failing.
    return owned(HandleKind::File, H5Fcreate(name.c_str(), H5F_ACC_TRUNC, fcpl, fapl), "H5Fcreate");
}

Result<Handle> h5f_open(const std::string& name, unsigned flags, hid_t fapl) {
    return owned(HandleKind::File, H5Fopen(name.c_str(), flags, fapl), "H5Fopen");
}

Result<int> h5f_get_vfd_handle_posix(hid_t file, hid_t fapl) {
    // Receives a pointer to the driver's own descriptor. The descriptor still belongs to HDF5, so
    // the caller must not close it, and it is useful only while the file is open.
    void* handle = nullptr;
    if (H5Fget_vfd_handle(file, fapl, &handle) < 0 || handle == nullptr)
        return std::unexpected(failure("H5Fget_vfd_handle"));
    // Reading an int here is right only for a driver built on a file descriptor, such as sec2.
    return *static_cast<const int*>(handle);
}

[[nodiscard]] Result<void> h5f_flush(hid_t file) {
    // Global scope covers the whole virtual file, mounted files included. The data is handed to
    // the driver; this is no promise that it has reached the device.
    return checked(H5Fflush(file, H5F_SCOPE_GLOBAL), "H5Fflush");
}

Result<std::size_t> h5f_get_file_image(hid_t file, void* buf, std::size_t len) {
    // With a null `buf` the call only returns the size needed, so callers can ask first, allocate,
    // and call again. Changes still held in the library's caches need an h5f_flush beforehand to
    // be part of the image.
    const ssize_t size = H5Fget_file_image(file, buf, len);
    if (size < 0) return std::unexpected(failure("H5Fget_file_image"));
    return static_cast<std::size_t>(size);
}

// ---- Groups and links ----------------------------------------------------------------

Result<Handle> h5g_create2(hid_t parent, const std::string& name, hid_t gcpl) {
    // Default link properties create no missing groups on the way: for "a/b", "a" must exist
    // already.
    return owned(HandleKind::Group, H5Gcreate2(parent, name.c_str(), H5P_DEFAULT, gcpl, H5P_DEFAULT),
                 "H5Gcreate2");
}

[[nodiscard]] Result<Handle> h5g_open2(hid_t parent, const std::string& name) {
    return owned(HandleKind::Group, H5Gopen2(parent, name.c_str(), H5P_DEFAULT), "H5Gopen2");
}

// The count is the upper bound for the index given to h5l_get_name_by_idx: valid indexes run from
// 0 to nlinks - 1.
Result<hsize_t> h5g_get_info_nlinks(hid_t group) {
    H5G_info_t info{};
    if (H5Gget_info(group, &info) < 0) return std::unexpected(failure("H5Gget_info"));
    return info.nlinks;
}

[[nodiscard]] Result<std::string> h5l_get_name_by_idx(hid_t group, hsize_t index) {
    // Asked with no buffer, the call returns the name's length without its terminator. The index
    // counts links in increasing name order, so adding or deleting a link can shift the ones after
    // it.
    const ssize_t length =
        H5Lget_name_by_idx(group, ".", H5_INDEX_NAME, H5_ITER_INC, index, nullptr, 0, H5P_DEFAULT);
    if (length < 0) return std::unexpected(failure("H5Lget_name_by_idx"));
    // One byte more for the terminator the library writes: "depth" has length 5, is read into 6
    // bytes and is cut back to 5 below. Without it the last character would be lost.
    std::string name(static_cast<std::size_t>(length) + 1, '\0');
    if (H5Lget_name_by_idx(group, ".", H5_INDEX_NAME, H5_ITER_INC, index, name.data(), name.size(),
                           H5P_DEFAULT) < 0) {
        return std::unexpected(failure("H5Lget_name_by_idx"));
    }
    name.resize(static_cast<std::size_t>(length));
    return name;
}

Result<bool> h5l_exists(hid_t parent, const std::string& name) {
    // Tells only whether the link is there; a soft link to nothing still counts. In a path such as
    // "a/b" a missing "a" is a failure, not a "no", so longer paths are checked step by step.
    return checked_tri(H5Lexists(parent, name.c_str(), H5P_DEFAULT), "H5Lexists");
}

[[nodiscard]] Result<void> h5l_delete(hid_t parent, const std::string& name) {
    // Removes the link, not necessarily the object, which lives on while another hard link names
    // it.
    return checked(H5Ldelete(parent, name.c_str(), H5P_DEFAULT), "H5Ldelete");
}

Result<bool> h5l_get_info_is_internal(hid_t parent, const std::string& name) {
    // H5L_info_t names the current version of the structure in every library release.
    H5L_info_t info{};
    if (H5Lget_info(parent, name.c_str(), &info, H5P_DEFAULT) < 0)
        return std::unexpected(failure("H5Lget_info"));
    // External and user-defined links give false. A soft link gives true even if its target is
    // missing, because the link is not followed.
    return info.type == H5L_TYPE_HARD || info.type == H5L_TYPE_SOFT;
}

[[nodiscard]] Result<void> h5l_create_external(const std::string& file, const std::string& path, hid_t parent,
                                               const std::string& name) {
    // File and path are stored as text and not looked up now, so a wrong target shows only when
    // the link is followed.
    return checked(
        H5Lcreate_external(file.c_str(), path.c_str(), parent, name.c_str(), H5P_DEFAULT, H5P_DEFAULT),
        "H5Lcreate_external");
}

// ---- Dataspaces ------------------------------------------------------------------------

Result<Handle> h5s_create(H5S_class_t cls) {
    return owned(HandleKind::Dataspace, H5Screate(cls), "H5Screate");
}

[[nodiscard]] Result<Handle> h5s_create_simple(const std::vector<hsize_t>& dims,
                                               const std::vector<hsize_t>& maxdims) {
    // The rank comes from `dims` alone, so `maxdims` must be at least as long; the library would
    // read past the end of a shorter one.
    return owned(HandleKind::Dataspace,
                 H5Screate_simple(static_cast<int>(dims.size()), dims.data(), maxdims.data()),
                 "H5Screate_simple");
}

Result<H5S_class_t> h5s_get_simple_extent_type(hid_t space) {
    const H5S_class_t cls = H5Sget_simple_extent_type(space);
    if (cls < 0) return std::unexpected(failure("H5Sget_simple_extent_type"));
    return cls;
}

Result<std::vector<hsize_t>> h5s_get_simple_extent_dims(hid_t space, std::vector<hsize_t>* maxdims) {
    const int rank = H5Sget_simple_extent_ndims(space);
    // The upper bound is checked along with failure, before the rank sizes any buffer.
    if (rank < 0 || rank > H5S_MAX_RANK) return std::unexpected(failure("H5Sget_simple_extent_ndims"));
    std::vector<hsize_t> dims(static_cast<std::size_t>(rank));
    // Sized before its data pointer is passed on. A null `maxdims` means the caller does not want
    // the limits.
    if (maxdims != nullptr) maxdims->assign(dims.size(), 0);
    // A scalar has rank 0 and gives an empty vector without a second call; a 3 x 4 space gives {3,
    // 4}.
    if (rank > 0 &&
        H5Sget_simple_extent_dims(space, dims.data(), maxdims != nullptr ? maxdims->data() : nullptr) < 0) {
        return std::unexpected(failure("H5Sget_simple_extent_dims"));
    }
    return dims;
}

// ---- Datatypes ---------------------------------------------------------------------------

Result<Handle> h5t_copy(hid_t type) {
    // Predefined types are read-only. A copy can be changed by the setters below, and its Handle
    // closes it.
    return owned(HandleKind::Datatype, H5Tcopy(type), "H5Tcopy");
}

[[nodiscard]] Result<void> h5t_set_size(hid_t type, std::size_t size) {
    // For a string type this is its length in bytes, not characters; H5T_VARIABLE makes it
    // variable-length.
    return checked(H5Tset_size(type, size), "H5Tset_size");
}

Result<void> h5t_set_cset(hid_t type, H5T_cset_t cset) {
    return checked(H5Tset_cset(type, cset), "H5Tset_cset");
}

[[nodiscard]] Result<void> h5t_set_strpad(hid_t type, H5T_str_t pad) {
    // Null-terminated strings spend one byte of their size on the terminator, while null-padded
    // ones may fill the size completely.
    return checked(H5Tset_strpad(type, pad), "H5Tset_strpad");
}

// H5Tget_size reports a failure as 0, which no valid type has.
Result<std::size_t> h5t_get_size(hid_t type) {
    const std::size_t size = H5Tget_size(type);
    if (size == 0) return std::unexpected(failure("H5Tget_size"));
    return size;
}

[[nodiscard]] Result<H5T_class_t> h5t_get_class(hid_t type) {
    const H5T_class_t cls = H5Tget_class(type);
    if (cls < 0) return std::unexpected(failure("H5Tget_class"));
    return cls;
}

Result<bool> h5t_is_variable_str(hid_t type) {
    // The answer decides how to read: a fixed string fills its size in bytes, a variable one
    // arrives as a char pointer to memory the library allocated, to be released with
    // h5_free_memory.
    return checked_tri(H5Tis_variable_str(type), "H5Tis_variable_str");
}

[[nodiscard]] Result<H5T_cset_t> h5t_get_cset(hid_t type) {
    const H5T_cset_t cset = H5Tget_cset(type);
    if (cset < 0) return std::unexpected(failure("H5Tget_cset"));
    return cset;
}

Result<H5T_str_t> h5t_get_strpad(hid_t type) {
    const H5T_str_t pad = H5Tget_strpad(type);
    if (pad < 0) return std::unexpected(failure("H5Tget_strpad"));
    return pad;
}

[[nodiscard]] Result<H5T_sign_t> h5t_get_sign(hid_t type) {
    // Defined for integer types only; HDF5 reports another class as a failure.
    const H5T_sign_t sign = H5Tget_sign(type);
    if (sign < 0) return std::unexpected(failure("H5Tget_sign"));
    return sign;
}

Result<H5T_order_t> h5t_get_order(hid_t type) {
    const H5T_order_t order = H5Tget_order(type);
    if (order < 0) return std::unexpected(failure("H5Tget_order"));
    return order;
}

Result<NumberBits> h5t_get_number_bits(hid_t type) {
    NumberBits bits;
    const int precision = static_cast<int>(H5Tget_precision(type));
    // Like H5Tget_size, this call signals failure with 0, whereas the offset below uses a negative
    // number.
    if (precision == 0) return std::unexpected(failure("H5Tget_precision"));
    const int offset = H5Tget_offset(type);
    if (offset < 0) return std::unexpected(failure("H5Tget_offset"));
    // Precision counts the significant bits and offset the unused ones beneath them: a 12-bit
    // value in the top of a 16-bit integer has precision 12 and offset 4.
    bits.precision = static_cast<std::size_t>(precision);
    bits.offset = static_cast<std::size_t>(offset);
    return bits;
}

Result<FloatFields> h5t_get_fields(hid_t type) {
    FloatFields f;
    // Positions are bit numbers counted from the least significant bit. An IEEE double gives sign
    // 63, exponent at 52 with 11 bits, and mantissa at 0 with 52 bits.
    if (H5Tget_fields(type, &f.sign_at, &f.exponent_at, &f.exponent_bits, &f.mantissa_at, &f.mantissa_bits) <
        0) {
        return std::unexpected(failure("H5Tget_fields"));
    }
    return f;
}

[[nodiscard]] Result<bool> h5t_equal(hid_t a, hid_t b) {
    return checked_tri(H5Tequal(a, b), "H5Tequal");
}

Result<void> h5t_convert(hid_t from, hid_t to, std::size_t count, void* buf) {
    // Converts in place, so `buf` needs room for `count` elements of the larger type: 100 floats
    // turned into doubles need 800 bytes, though only 400 are filled at the start.
    return checked(H5Tconvert(from, to, count, buf, nullptr, H5P_DEFAULT), "H5Tconvert");
}

// ---- Datasets ------------------------------------------------------------------------------

Result<Handle> h5d_create2(hid_t parent, const std::string& name, hid_t type, hid_t space, hid_t dcpl) {
    // Chunking and filters come from `dcpl` and are fixed at creation. As with groups, missing
    // parents are not created.
    return owned(HandleKind::Dataset,
                 H5Dcreate2(parent, name.c_str(), type, space, H5P_DEFAULT, dcpl, H5P_DEFAULT), "H5Dcreate2");
}

[[nodiscard]] Result<Handle> h5d_open2(hid_t parent, const std::string& name) {
    return owned(HandleKind::Dataset, H5Dopen2(parent, name.c_str(), H5P_DEFAULT), "H5Dopen2");
}

Result<Handle> h5d_get_space(hid_t dataset) {
    return owned(HandleKind::Dataspace, H5Dget_space(dataset), "H5Dget_space");
}

[[nodiscard]] Result<Handle> h5d_get_type(hid_t dataset) {
    return owned(HandleKind::Datatype, H5Dget_type(dataset), "H5Dget_type");
}

Result<Handle> h5d_get_create_plist(hid_t dataset) {
    // A copy of the settings the dataset was created with, to be queried by h5p_get_layout,
    // h5p_get_chunk and the filter calls.
    return owned(HandleKind::PropertyList, H5Dget_create_plist(dataset), "H5Dget_create_plist");
}

[[nodiscard]] Result<void> h5d_write(hid_t dataset, hid_t mem_type, const void* buf) {
    // H5S_ALL for both spaces means the whole dataset, so `buf` must hold its full element count
    // in `mem_type`, with the last dimension varying fastest. Conversion and filters are applied
    // by the library.
    return checked(H5Dwrite(dataset, mem_type, H5S_ALL, H5S_ALL, H5P_DEFAULT, buf), "H5Dwrite");
}

Result<void> h5d_read(hid_t dataset, hid_t mem_type, void* buf) {
    return checked(H5Dread(dataset, mem_type, H5S_ALL, H5S_ALL, H5P_DEFAULT, buf), "H5Dread");
}

[[nodiscard]] Result<void> h5d_write_chunk(hid_t dataset, const std::vector<hsize_t>& offset, const void* buf,
                                           std::size_t size) {
    // Bypasses conversion and filters: `buf` must already hold the chunk as stored, for example
    // shuffled and deflated. The mask 0 declares that no filter was skipped. `offset` is in
    // elements and on a chunk boundary: with 100 x 50 chunks, the second one down is {100, 0}.
    return checked(H5Dwrite_chunk(dataset, H5P_DEFAULT, 0, offset.data(), size, buf), "H5Dwrite_chunk");
}

Result<std::uint32_t> h5d_read_chunk(hid_t dataset, const std::vector<hsize_t>& offset, void* buf,
                                     std::size_t capacity) {
    // A set bit n means that filter n was skipped for this chunk. The bytes come back as stored,
    // so the caller has to undo just the filters whose bits are clear.
    std::uint32_t filter_mask = 0;
#if defined(H5Dread_chunk_vers) && H5Dread_chunk_vers >= 2
    // Later releases take the buffer's size as well.
    std::size_t size = capacity;
    const herr_t status = H5Dread_chunk2(dataset, H5P_DEFAULT, offset.data(), &filter_mask, buf, &size);
#else
    (void)capacity;
    // This form of the call is not told how large `buf` is; the caller must have sized it from the
    // stored size that h5d_get_chunk_info_by_coord reports.
    const herr_t status = H5Dread_chunk(dataset, H5P_DEFAULT, offset.data(), &filter_mask, buf);
#endif
    if (status < 0) return std::unexpected(failure("H5Dread_chunk"));
    return filter_mask;
}

Result<hsize_t> h5d_get_num_chunks(hid_t dataset, hid_t space) {
    hsize_t count = 0;
    // Counts the chunks that have storage in the file, which can be fewer than the dataset's
    // extent would hold.
    if (H5Dget_num_chunks(dataset, space, &count) < 0) return std::unexpected(failure("H5Dget_num_chunks"));
    return count;
}

Result<StoredChunk> h5d_get_chunk_info_by_coord(hid_t dataset, const std::vector<hsize_t>& offset) {
    StoredChunk chunk;
    unsigned mask = 0;
    haddr_t address = HADDR_UNDEF;
    hsize_t size = 0;
    if (H5Dget_chunk_info_by_coord(dataset, offset.data(), &mask, &address, &size) < 0) {
        return std::unexpected(failure("H5Dget_chunk_info_by_coord"));
    }
    chunk.filter_mask = mask;
    // Asking for a chunk that was never written succeeds but leaves the address undefined; a size
    // of 0 tells the caller there is nothing to read.
    chunk.size = address == HADDR_UNDEF ? 0 : size;
    return chunk;
}

// ---- Attributes -------------------------------------------------------------------------------

Result<Handle> h5a_create2(hid_t object, const std::string& name, hid_t type, hid_t space) {
    // Fails if the object already has an attribute of this name; replacing one with another type
    // or shape takes h5a_delete first.
    return owned(HandleKind::Attribute,
                 H5Acreate2(object, name.c_str(), type, space, H5P_DEFAULT, H5P_DEFAULT), "H5Acreate2");
}

[[nodiscard]] Result<Handle> h5a_open(hid_t object, const std::string& name) {
    return owned(HandleKind::Attribute, H5Aopen(object, name.c_str(), H5P_DEFAULT), "H5Aopen");
}

Result<bool> h5a_exists(hid_t object, const std::string& name) {
    // Lets a caller tell a missing attribute from a failure, which h5a_open reports alike as an
    // error.
    return checked_tri(H5Aexists(object, name.c_str()), "H5Aexists");
}

[[nodiscard]] Result<void> h5a_delete(hid_t object, const std::string& name) {
    return checked(H5Adelete(object, name.c_str()), "H5Adelete");
}

Result<Handle> h5a_get_space(hid_t attribute) {
    return owned(HandleKind::Dataspace, H5Aget_space(attribute), "H5Aget_space");
}

[[nodiscard]] Result<Handle> h5a_get_type(hid_t attribute) {
    return owned(HandleKind::Datatype, H5Aget_type(attribute), "H5Aget_type");
}

Result<void> h5a_write(hid_t attribute, hid_t mem_type, const void* buf) {
    // Attributes have no partial access: `buf` covers the whole value, here and in h5a_read.
    return checked(H5Awrite(attribute, mem_type, buf), "H5Awrite");
}

[[nodiscard]] Result<void> h5a_read(hid_t attribute, hid_t mem_type, void* buf) {
    return checked(H5Aread(attribute, mem_type, buf), "H5Aread");
}

Result<std::vector<std::string>> h5a_iterate2_names(hid_t object) {
    std::vector<std::string> names;
    // Starts at the first attribute; names arrive in increasing name order, and an object without
    // attributes gives an empty vector.
    hsize_t index = 0;
    if (H5Aiterate2(object, H5_INDEX_NAME, H5_ITER_INC, &index, collect_attribute_name, &names) < 0) {
        return std::unexpected(failure("H5Aiterate2"));
    }
    return names;
}

// ---- Library -------------------------------------------------------------------------------------

Result<std::uint64_t> h5o_get_info_addr(hid_t object) {
#if H5_VERSION_GE(1, 12, 0)
    // From 1.12 on the library identifies objects by opaque tokens, which the native connector
    // turns back into a file address; older releases give the address directly. Two hard links to
    // one object yield the same address, which identifies it only within its file.
    H5O_info2_t info{};
    if (H5Oget_info3(object, &info, H5O_INFO_BASIC) < 0) return std::unexpected(failure("H5Oget_info3"));
    haddr_t address = HADDR_UNDEF;
    if (H5VLnative_token_to_addr(object, info.token, &address) < 0) {
        return std::unexpected(failure("H5VLnative_token_to_addr"));
    }
    return address;
#else
    H5O_info_t info{};
    if (H5Oget_info2(object, &info, H5O_INFO_BASIC) < 0) return std::unexpected(failure("H5Oget_info2"));
    return info.addr;
#endif
}

Result<std::uint64_t> h5o_get_info_by_name_addr(hid_t parent, const std::string& name) {
#if H5_VERSION_GE(1, 12, 0)
    H5O_info2_t info{};
    // The name is resolved through links, so the address is that of the object reached, and a link
    // to nothing is an error. h5l_get_info_hard_addr looks at the link itself instead.
    if (H5Oget_info_by_name3(parent, name.c_str(), &info, H5O_INFO_BASIC, H5P_DEFAULT) < 0) {
        return std::unexpected(failure("H5Oget_info_by_name3"));
    }
    haddr_t address = HADDR_UNDEF;
    if (H5VLnative_token_to_addr(parent, info.token, &address) < 0) {
        return std::unexpected(failure("H5VLnative_token_to_addr"));
    }
    return address;
#else
    H5O_info_t info{};
    if (H5Oget_info_by_name2(parent, name.c_str(), &info, H5O_INFO_BASIC, H5P_DEFAULT) < 0) {
        return std::unexpected(failure("H5Oget_info_by_name2"));
    }
    return info.addr;
#endif
}

Result<std::optional<std::uint64_t>> h5l_get_info_hard_addr(hid_t parent, const std::string& name) {
#if H5_VERSION_GE(1, 12, 0)
    H5L_info2_t info{};
    if (H5Lget_info2(parent, name.c_str(), &info, H5P_DEFAULT) < 0)
        return std::unexpected(failure("H5Lget_info2"));
    // Must precede the use of info.u, a union that holds a token only for hard links. An empty
    // optional therefore means "another kind of link", distinct from an error.
    if (info.type != H5L_TYPE_HARD) return std::optional<std::uint64_t>{};
    haddr_t address = HADDR_UNDEF;
    if (H5VLnative_token_to_addr(parent, info.u.token, &address) < 0) {
        return std::unexpected(failure("H5VLnative_token_to_addr"));
    }
    return std::optional<std::uint64_t>{address};
#else
    H5L_info_t info{};
    if (H5Lget_info(parent, name.c_str(), &info, H5P_DEFAULT) < 0)
        return std::unexpected(failure("H5Lget_info"));
    // The same rule for the older structure: the union holds an address only for hard links.
    if (info.type != H5L_TYPE_HARD) return std::optional<std::uint64_t>{};
    return std::optional<std::uint64_t>{info.u.address};
#endif
}

// When this gives false, the callers themselves must keep two threads from being inside the
// library at once.
Result<bool> h5_is_library_threadsafe() {
    hbool_t threadsafe = false;
    if (H5is_library_threadsafe(&threadsafe) < 0) return std::unexpected(failure("H5is_library_threadsafe"));
    return threadsafe;
}

void h5_dont_atexit() {
    // Takes effect only before the library's first initialization, so it must precede other HDF5
    // calls. The library then installs no cleanup at exit, and files still open are not closed for
    // the program.
    H5dont_atexit();
}

Result<void> h5pl_set_loading_state(unsigned int plugin_types) {
    // The argument is a bit mask of plugin kinds that may be loaded dynamically; 0 turns them all
    // off.
    if (H5PLset_loading_state(plugin_types) < 0) return std::unexpected(failure("H5PLset_loading_state"));
    return {};
}

// Returns the print function together with its data pointer, so that the pair can be put back
// later with h5e_set_auto2. If the query fails, a default-constructed pair is returned and no
// error is reported.
ErrorPrinting h5e_get_auto2() {
    ErrorPrinting printing;
    if (H5Eget_auto2(H5E_DEFAULT, &printing.print, &printing.data) < 0) return {};
    return printing;
}

void h5e_set_auto2(const ErrorPrinting& printing) {
    // A null print function silences automatic printing only; errors are still recorded on the
    // stack, where failure finds them.
    H5Eset_auto2(H5E_DEFAULT, printing.print, printing.data);
}

void h5_free_memory(void* mem) {
    // Memory the library allocated has to go back through its own allocator, which may differ from
    // the program's free.
    H5free_memory(mem);
}

}  // namespace navolith::hdf5
