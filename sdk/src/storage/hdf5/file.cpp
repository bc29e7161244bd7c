/*
 * Builds in-memory HDF5 files, opens existing ones from memory or from disk, and writes groups,
 * datasets and attributes into them. Library calls go through wrappers that return a result, and
 * the first failure ends the function and is passed to the caller. An image goes through a series
 * of checks before the library opens it, and what was opened comes back wrapped as a file, group
 * or dataset type. A dataset is created first, then filled chunk by chunk by write_chunks or,
 * where that does not apply, by the library in one call, and gets its attributes last.
 * Modification times are switched off for the root group, groups and datasets alike, so that equal
 * content gives equal bytes.
 */
#include "storage/hdf5/file.hpp"

#include <sys/stat.h>

#include <cstdio>
#include <cstring>

#include "result.hpp"
#include "storage/hdf5/calls.hpp"
#include "storage/hdf5/chunk_codec.hpp"
#include "storage/hdf5/file_image.hpp"
#include "storage/hdf5/image_check.hpp"
#include "storage/hdf5/object_header_check.hpp"

namespace navolith::hdf5 {
namespace {

// Allocation step of the in-memory file; large enough that big images grow in few steps.
constexpr std::size_t CORE_INCREMENT = std::size_t{4} << 20;
// The same for an image in memory of our own, which grows in place without a copy:
// small, since the library zeroes each step whole.
constexpr std::size_t IMAGE_INCREMENT = std::size_t{256} << 10;

// The one process-wide lock, taken only when the linked library is not thread-safe.
std::recursive_mutex& library_mutex() {
    // Built on first use, which the language makes safe between threads. Being recursive, it lets
    // a thread that already holds a guard make another one without blocking itself.
    static std::recursive_mutex mutex;
    return mutex;
}

// A copy of the library that this build links in privately (the Python module's) is set
// up once, before its first use: it runs no clean-up at process exit (there is nothing
// to flush then, and a block the library itself loses on some damaged files made that
// clean-up loop and complain), and it loads no filter plugins from the machine, which
// would bring another HDF5 into the process. A shared system library keeps its settings.
void prepare_private_library() {
#ifdef NAVOLITH_PRIVATE_HDF5
    // The static's initialiser runs once per process, even when several threads arrive together;
    // later calls only pass over it.
    static const bool prepared = [] {
        h5_dont_atexit();
        return h5pl_set_loading_state(0).has_value();
    }();
    (void)prepared;
#endif
}

// Asked once; a library that cannot answer is treated as not thread-safe.
bool library_needs_lock() {
    static const bool needs_lock = !h5_is_library_threadsafe().value_or(false);
    return needs_lock;
}

// The name is made from the address of a live heap byte, so no two files open at once can share
// one as long as each keeps its tag. The tag therefore travels with the file: freeing it earlier
// would let the allocator hand out the same address, and thus the same name, while the first file
// is still open.
std::pair<std::unique_ptr<char>, std::string> unique_file_name() {
    auto tag = std::make_unique<char>('\0');
    char name[48];
    std::snprintf(name, sizeof name, "navolith-image-%p", static_cast<void*>(tag.get()));
    return {std::move(tag), std::string(name)};
}

// The last argument turns the backing store off: the file lives in memory alone and nothing is
// written to disk when it closes.
[[nodiscard]] Result<Handle> core_fapl(std::size_t increment = CORE_INCREMENT) {
    auto fapl = h5p_create(H5P_FILE_ACCESS);
    if (!fapl) return fapl;
    NAVOLITH_TRY(h5p_set_fapl_core(Access::id(*fapl), increment, false));
    return fapl;
}

// A fixed-length UTF-8, null-padded string type of `size` bytes.
[[nodiscard]] Result<Handle> fixed_text_type(std::size_t size) {
    auto type = h5t_copy(H5T_C_S1);
    if (!type) return type;
    const hid_t id = Access::id(*type);
    NAVOLITH_TRY(h5t_set_size(id, size));
    NAVOLITH_TRY(h5t_set_cset(id, H5T_CSET_UTF8));
    NAVOLITH_TRY(h5t_set_strpad(id, H5T_STR_NULLPAD));
    return type;
}

// The same type serves for the stored attribute and for the memory it is written from, so the
// bytes go in unconverted and must already have the layout of `type`.
[[nodiscard]] Result<void> write_attribute(hid_t object, std::string_view name, hid_t type, hid_t space,
                                           const void* data) {
    auto attribute = h5a_create2(object, std::string(name), type, space);
    NAVOLITH_TRY(attribute);
    return h5a_write(Access::id(*attribute), type, data);
}

// HDF5 has no string type of size zero, so an empty text is stored as a single nul byte. Other
// texts take exactly their own length, without a terminator: "abc" gives a type of size 3 and
// three bytes.
[[nodiscard]] Result<void> write_text_attribute_to(hid_t object, std::string_view name,
                                                   std::string_view value) {
    auto type = fixed_text_type(value.empty() ? 1 : value.size());
    NAVOLITH_TRY(type);
    auto space = h5s_create(H5S_SCALAR);
    NAVOLITH_TRY(space);
    const std::string bytes = value.empty() ? std::string(1, '\0') : std::string(value);
    return write_attribute(object, name, Access::id(*type), Access::id(*space), bytes.data());
}

[[nodiscard]] Result<Handle> dataset_creation_list(const DatasetPlan& plan) {
    auto dcpl = h5p_create(H5P_DATASET_CREATE);
    if (!dcpl) return dcpl;
    const hid_t id = Access::id(*dcpl);
    NAVOLITH_TRY(h5p_set_chunk(id, std::vector<hsize_t>(plan.chunk.begin(), plan.chunk.end())));
    // Without modification times, the same content always gives the same image.
    NAVOLITH_TRY(h5p_set_obj_track_times(id, false));
    // The library runs filters in the order they are added here. Shuffle must come before DEFLATE,
    // both because grouping equal-ranked bytes is what helps the compressor and because the chunks
    // made by our own code are laid out in that order.
    if (plan.shuffle) {
        NAVOLITH_TRY(h5p_set_shuffle(id));
    }
    NAVOLITH_TRY(h5p_set_deflate(id, plan.deflate_level));
    return dcpl;
}

}  // namespace

// The header reserves room for two pointers without naming the library's type; this stops the
// build if the saved setting would not fit, since the copies below would then overrun the array.
static_assert(sizeof(ErrorPrinting) <= sizeof(std::array<unsigned char, 2 * sizeof(void*)>));

// The order matters. The private library is prepared before the thread-safety question, which is
// already a call into it, and the lock is taken before the error printing is read and changed,
// because that setting is shared when the library is not thread-safe.
LibraryGuard::LibraryGuard() {
    prepare_private_library();
    if (library_needs_lock()) lock_ = std::unique_lock(library_mutex());
    const ErrorPrinting saved = h5e_get_auto2();
    std::memcpy(saved_printing_.data(), &saved, sizeof saved);
    h5e_set_auto2({});
}

// The body runs before `lock_` is destroyed, so the setting is put back while the lock is still
// held. With nested guards the inner one restores "off", and only the outermost brings back the
// caller's setting.
LibraryGuard::~LibraryGuard() {
    ErrorPrinting saved;
    std::memcpy(&saved, saved_printing_.data(), sizeof saved);
    h5e_set_auto2(saved);
}

FileError hdf5_error(std::string what) {
    return FileError{file_error::Hdf5{std::move(what)}};
}

// ---- Files --------------------------------------------------------------------------------

namespace {

std::expected<MemoryFile, FileError> create_memory_file_with(const Handle& fapl) {
    // The root group keeps no modification time either.
    auto fcpl = h5p_create(H5P_FILE_CREATE);
    NAVOLITH_TRY(fcpl);
    NAVOLITH_TRY(h5p_set_obj_track_times(Access::id(*fcpl), false));
    auto [tag, name] = unique_file_name();
    // Both lists must be complete by now: the library takes their settings at creation, so a later
    // change to them would not reach this file.
    auto file = h5f_create(name, Access::id(*fcpl), Access::id(fapl));
    NAVOLITH_TRY(file);
    return Access::file(std::move(tag), std::move(*file));
}

}  // namespace

std::expected<MemoryFile, FileError> create_memory_file() {
    auto fapl = core_fapl();
    NAVOLITH_TRY(fapl);
    return create_memory_file_with(*fapl);
}

// The access list is tied to `image` before the file is created, so that the library's very first
// allocation already lands there.
std::expected<MemoryFile, FileError> create_memory_file(FileImage& image) {
    auto fapl = core_fapl(IMAGE_INCREMENT);
    NAVOLITH_TRY(fapl);
    NAVOLITH_TRY(keep_image_in(Access::id(*fapl), image));
    return create_memory_file_with(*fapl);
}

namespace {

// What an image must pass before the library opens it.
[[nodiscard]] std::expected<void, FileError> check_image(const ImageSource& image) {
    NAVOLITH_TRY(check_global_heaps(image));
    NAVOLITH_TRY(check_root_header_extent(image));
    NAVOLITH_TRY(check_root_symbol_table(image));
    return check_driver_info(image);
}

// `image` is what the library opens, while `checked` is where the checks read the same content
// from; the two must describe the same bytes, or the checks say nothing about what is opened.
[[nodiscard]] std::expected<MemoryFile, FileError> open_checked_file(std::span<const std::uint8_t> image,
                                                                     bool writable,
                                                                     const ImageSource& checked) {
    // Without an image the core driver would look for a file of that name on disk.
    if (image.empty()) return std::unexpected(hdf5_error("the file image is empty"));
    NAVOLITH_TRY(check_image(checked));
    auto fapl = core_fapl();
    NAVOLITH_TRY(fapl);
    // Must precede setting the image, which by default makes the library copy it. A writable file
    // skips this step and works on that copy, leaving the caller's bytes untouched.
    if (!writable) NAVOLITH_TRY(lend_image(Access::id(*fapl), image));
    NAVOLITH_TRY(h5p_set_file_image(Access::id(*fapl), image.data(), image.size()));
    auto [tag, name] = unique_file_name();
    auto file = h5f_open(name, writable ? H5F_ACC_RDWR : H5F_ACC_RDONLY, Access::id(*fapl));
    NAVOLITH_TRY(file);
    return Access::file(std::move(tag), std::move(*file));
}

}  // namespace

std::expected<MemoryFile, FileError> open_memory_file(std::span<const std::uint8_t> image, bool writable) {
    return open_checked_file(image, writable, image);
}

std::expected<MemoryFile, FileError> open_mapped_file(std::span<const std::uint8_t> image,
                                                      const ImageSource& file) {
    return open_checked_file(image, false, file);
}

namespace {

// Whether two descriptors are open on the same file.
bool same_file(int a, int b) {
    // Device and inode together identify a file, and the inode cannot be reused while both
    // descriptors are open. If either query fails the answer is false, so the caller refuses the
    // file.
    struct stat first{}, second{};
    return ::fstat(a, &first) == 0 && ::fstat(b, &second) == 0 && first.st_dev == second.st_dev &&
           first.st_ino == second.st_ino;
}

}  // namespace

// The checks read through `file`, but the library opens by path, so the two are compared before
// the file is handed out. A source without a descriptor is refused at the start, since that
// comparison needs one.
std::expected<DiskFile, FileError> open_disk_file(const std::string& path, const ImageSource& file) {
    // An empty file is no image either.
    if (file.empty() || file.fd() < 0) return std::unexpected(hdf5_error("the file image is empty"));
    NAVOLITH_TRY(check_image(file));
    auto fapl = h5p_create(H5P_FILE_ACCESS);
    NAVOLITH_TRY(fapl);
    NAVOLITH_TRY(h5p_set_fapl_sec2(Access::id(*fapl)));
    NAVOLITH_TRY(h5p_set_file_locking(Access::id(*fapl), false));
    auto opened = h5f_open(path, H5F_ACC_RDONLY, Access::id(*fapl));
    NAVOLITH_TRY(opened);
    // This is the descriptor the library itself opened, not a fresh lookup of the path, which
    // could again lead elsewhere.
    auto fd = h5f_get_vfd_handle_posix(Access::id(*opened), Access::id(*fapl));
    NAVOLITH_TRY(fd);
    // The path may lead to another file by now than the one checked.
    if (!same_file(*fd, file.fd()))
        return std::unexpected(hdf5_error("the file was replaced while it was read"));
    return Access::disk_file(std::move(*opened));
}

std::expected<Group, FileError> root_group(const MemoryFile& file) {
    auto group = h5g_open2(Access::id(file), "/");
    NAVOLITH_TRY(group);
    return Access::group(std::move(*group));
}

std::expected<Group, FileError> root_group(const DiskFile& file) {
    auto group = h5g_open2(Access::id(file), "/");
    NAVOLITH_TRY(group);
    return Access::group(std::move(*group));
}

// The flush brings cached metadata and data into the image before it is measured. The first call,
// with no buffer, only returns the size; the second copies the bytes.
std::expected<std::vector<std::uint8_t>, FileError> file_image(const MemoryFile& file) {
    const hid_t id = Access::id(file);
    NAVOLITH_TRY(h5f_flush(id));
    auto size = h5f_get_file_image(id, nullptr, 0);
    NAVOLITH_TRY(size);
    std::vector<std::uint8_t> image(*size);
    auto copied = h5f_get_file_image(id, image.data(), image.size());
    NAVOLITH_TRY(copied);
    image.resize(*copied);
    return image;
}

// ---- Writing ----------------------------------------------------------------------------------

std::expected<Group, FileError> create_group(const Group& parent, std::string_view name) {
    auto gcpl = h5p_create(H5P_GROUP_CREATE);
    NAVOLITH_TRY(gcpl);
    NAVOLITH_TRY(h5p_set_obj_track_times(Access::id(*gcpl), false));
    auto group = h5g_create2(Access::id(parent), std::string(name), Access::id(*gcpl));
    NAVOLITH_TRY(group);
    return Access::group(std::move(*group));
}

namespace {

// The plan's elements in one contiguous array, for the library's own pipeline.
[[nodiscard]] std::expected<std::vector<std::uint8_t>, FileError> whole_data(const DatasetPlan& plan,
                                                                             std::uint64_t count) {
    // Needs a plan that has elements, which callers establish with has_elements. One call to
    // `fill` covers every row: dims {1000, 3} of Float64 give a 24000-byte buffer starting at row
    // 0. The whole dataset is held uncompressed here.
    std::vector<std::uint8_t> data(count * element_size(plan.type));
    if (plan.fill) {
        NAVOLITH_TRY(plan.fill(0, data));
    } else {
        std::memcpy(data.data(), plan.data, data.size());
    }
    return data;
}

// No dimensions give 1, the single element of a scalar; a zero dimension gives 0, so {4, 3} counts
// 12 and {0, 3} none.
std::uint64_t element_count(const DatasetPlan& plan) {
    std::uint64_t count = 1;
    for (std::uint64_t d : plan.dims) count *= d;
    return count;
}

bool has_elements(const DatasetPlan& plan) {
    return (plan.data != nullptr || plan.fill) && element_count(plan) > 0;
}

}  // namespace

std::expected<Dataset, FileError> create_dataset(const Group& parent, const DatasetPlan& plan) {
    std::vector<hsize_t> dims(plan.dims.begin(), plan.dims.end());
    std::vector<hsize_t> maxdims = dims;
    // Only the row dimension is unlimited: {10, 3} may grow to any number of rows of 3. This is
    // also what lets a chunk be longer than the current row count, as HDF5 refuses chunks larger
    // than a fixed dimension.
    if (!maxdims.empty()) maxdims[0] = H5S_UNLIMITED;
    auto space = h5s_create_simple(dims, maxdims);
    NAVOLITH_TRY(space);
    auto dcpl = dataset_creation_list(plan);
    NAVOLITH_TRY(dcpl);
    auto created = h5d_create2(Access::id(parent), std::string(plan.name), file_type(plan.type),
                               Access::id(*space), Access::id(*dcpl));
    NAVOLITH_TRY(created);
    return Access::dataset(std::move(*created));
}

std::expected<void, FileError> write_elements_through_library(const Dataset& dataset,
                                                              const DatasetPlan& plan) {
    if (!has_elements(plan)) return {};
    auto data = whole_data(plan, element_count(plan));
    NAVOLITH_TRY(data);
    // The memory type describes the host's values, the dataset its stored ones; the library
    // converts between them if they differ and then runs the declared filters.
    return h5d_write(Access::id(dataset), memory_type(plan.type), data->data());
}

std::expected<void, FileError> write_dataset_attributes(const Dataset& dataset, const DatasetPlan& plan) {
    for (const TextAttribute& attribute : plan.attributes) {
        NAVOLITH_TRY(write_text_attribute(dataset, attribute.name, attribute.value));
    }
    return {};
}

std::expected<void, FileError> write_dataset(const Group& parent, const DatasetPlan& plan) {
    ChunkScratch scratch;
    return write_dataset(parent, plan, scratch);
}

std::expected<void, FileError> write_dataset(const Group& parent, const DatasetPlan& plan,
                                             ChunkScratch& scratch) {
    auto dataset = create_dataset(parent, plan);
    NAVOLITH_TRY(dataset);
    if (has_elements(plan)) {
        auto chunked = write_chunks(Access::id(*dataset), plan, scratch);
        NAVOLITH_TRY(chunked);
        // False is not a failure: it promises that nothing was written, so the library can write
        // all elements from the start without mixing the two paths.
        if (!*chunked) {
            NAVOLITH_TRY(write_elements_through_library(*dataset, plan));
        }
    }
    return write_dataset_attributes(*dataset, plan);
}

std::expected<void, FileError> write_text_attribute(const Group& object, std::string_view name,
                                                    std::string_view value) {
    return write_text_attribute_to(Access::id(object), name, value);
}

std::expected<void, FileError> write_text_attribute(const Dataset& object, std::string_view name,
                                                    std::string_view value) {
    return write_text_attribute_to(Access::id(object), name, value);
}

std::expected<void, FileError> write_float64_attribute(const Group& object, std::string_view name,
                                                       double value) {
    auto space = h5s_create(H5S_SCALAR);
    NAVOLITH_TRY(space);
    // Stored as little-endian whatever the host; the write below names the host's double and the
    // library converts.
    auto attribute = h5a_create2(Access::id(object), std::string(name), H5T_IEEE_F64LE, Access::id(*space));
    NAVOLITH_TRY(attribute);
    return h5a_write(Access::id(*attribute), H5T_NATIVE_DOUBLE, &value);
}

// Every text gets a slot as wide as the longest, with nul bytes after shorter ones: {"a", "bcd"}
// gives size 3 and the six bytes a, nul, nul, b, c, d. An empty list keeps size 1 and makes an
// array of zero elements.
std::expected<void, FileError> write_text_array_attribute(const Group& object, std::string_view name,
                                                          std::span<const std::string> values) {
    std::size_t size = 1;
    for (const std::string& value : values) size = std::max(size, value.size());
    std::string bytes(size * values.size(), '\0');
    // Replaces as many bytes as it inserts, so the buffer keeps its length and later slots stay at
    // their offsets.
    for (std::size_t i = 0; i < values.size(); ++i) bytes.replace(i * size, values[i].size(), values[i]);
    auto type = fixed_text_type(size);
    NAVOLITH_TRY(type);
    auto space = h5s_create_simple({values.size()}, {values.size()});
    NAVOLITH_TRY(space);
    return write_attribute(Access::id(object), name, Access::id(*type), Access::id(*space), bytes.data());
}

}  // namespace navolith::hdf5
