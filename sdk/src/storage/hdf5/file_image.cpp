// The memory of a file being written, given to the library through its file image
// callbacks: mapped pages it grows in place (a large image is never copied to grow),
// kept when the library lets go of it at close, and unmapped piece by piece as the
// image is copied on.

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "result.hpp"
#include "storage/hdf5/file.hpp"
#include "storage/hdf5/file_image.hpp"

namespace navolith::hdf5 {

struct FileImage::Memory {
    std::uint8_t* data = nullptr;
    std::size_t mapped = 0;     // bytes mapped at `data`, whole pages
    std::size_t size = 0;       // bytes of the finished image
    bool library_owns = false;  // between the library's first allocation and its release
};

namespace {

constexpr std::size_t PIECE = std::size_t{256} << 10;

std::size_t page_size() {
    static const std::size_t size = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    return size;
}

std::size_t whole_pages(std::size_t bytes) {
    const std::size_t page = page_size();
    return std::max(page, (bytes + page - 1) / page * page);
}

void unmap(FileImage::Memory& m) {
    if (m.data != nullptr) munmap(m.data, m.mapped);
    m.data = nullptr;
    m.mapped = 0;
}

// Moves the mapping to one of `bytes`, keeping its contents; false when the system
// gives no memory (the old mapping then stays).
bool remap(FileImage::Memory& m, std::size_t bytes) {
    const std::size_t wanted = whole_pages(bytes);
    if (m.data != nullptr && wanted == m.mapped) return true;
#ifdef MREMAP_MAYMOVE
    if (m.data != nullptr) {
        void* moved = mremap(m.data, m.mapped, wanted, MREMAP_MAYMOVE);
        if (moved == MAP_FAILED) return false;
        m.data = static_cast<std::uint8_t*>(moved);
        m.mapped = wanted;
        return true;
    }
#endif
    void* fresh = mmap(nullptr, wanted, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (fresh == MAP_FAILED) return false;
    if (m.data != nullptr) std::memcpy(fresh, m.data, std::min(m.mapped, wanted));
    unmap(m);
    m.data = static_cast<std::uint8_t*>(fresh);
    m.mapped = wanted;
    return true;
}

// The library asks for at most one buffer per file: its image, which it grows.
void* image_malloc(std::size_t size, H5FD_file_image_op_t, void* udata) {
    auto& m = *static_cast<FileImage::Memory*>(udata);
    if (m.library_owns) return nullptr;
    unmap(m);
    if (!remap(m, size)) return nullptr;
    m.library_owns = true;
    return m.data;
}

void* image_realloc(void* ptr, std::size_t size, H5FD_file_image_op_t op, void* udata) {
    auto& m = *static_cast<FileImage::Memory*>(udata);
    if (ptr == nullptr) return image_malloc(size, op, udata);
    if (ptr != m.data || !remap(m, size)) return nullptr;
    return m.data;
}

// At close: the image stays ours.
herr_t image_free(void* ptr, H5FD_file_image_op_t, void* udata) {
    auto& m = *static_cast<FileImage::Memory*>(udata);
    if (ptr != nullptr && ptr != m.data) return -1;
    m.library_owns = false;
    return 0;
}

void* image_memcpy(void* dest, const void* src, std::size_t size, H5FD_file_image_op_t, void*) {
    return std::memcpy(dest, src, size);
}

// Every copy of the property list shares the one memory.
void* share_udata(void* udata) {
    return udata;
}

herr_t keep_udata(void*) {
    return 0;
}

}  // namespace

struct FileImageAccess {
    static FileImage::Memory& memory(FileImage& image) { return *image.memory_; }
};

FileImage::FileImage() : memory_(std::make_unique<Memory>()) {}
FileImage::~FileImage() {
    if (memory_) unmap(*memory_);
}
FileImage::FileImage(FileImage&&) noexcept = default;
FileImage& FileImage::operator=(FileImage&& other) noexcept {
    if (this != &other) {
        if (memory_) unmap(*memory_);
        memory_ = std::move(other.memory_);
    }
    return *this;
}

std::size_t FileImage::size() const {
    return memory_ ? memory_->size : 0;
}

void FileImage::drain(const std::function<void(std::span<const std::uint8_t>)>& take) {
    if (!memory_) return;
    Memory& m = *memory_;
    std::size_t given = 0;
    while (given < m.size) {
        const std::size_t piece = std::min(PIECE, m.size - given);
        take(std::span<const std::uint8_t>(m.data + given, piece));
        given += piece;
        // PIECE is a whole number of pages, so every piece but the last ends on a page.
        if (given < m.size) {
            munmap(m.data, given);
            m.data += given;
            m.mapped -= given;
            m.size -= given;
            given = 0;
        }
    }
    unmap(m);
    m.size = 0;
}

Result<void> keep_image_in(hid_t fapl, FileImage& image) {
    H5FD_file_image_callbacks_t callbacks{image_malloc,
                                          image_memcpy,
                                          image_realloc,
                                          image_free,
                                          share_udata,
                                          keep_udata,
                                          &FileImageAccess::memory(image)};
    return h5p_set_file_image_callbacks(fapl, callbacks);
}

namespace {

// A read-only file opened on memory the caller keeps: the one buffer the library asks for
// is that memory itself (`udata`), and its copies into it are no copies.
void* lent_malloc(std::size_t, H5FD_file_image_op_t, void* udata) {
    return udata;
}
void* lent_memcpy(void* dest, const void* src, std::size_t size, H5FD_file_image_op_t, void*) {
    return dest == src ? dest : std::memcpy(dest, src, size);
}
void* lent_realloc(void*, std::size_t, H5FD_file_image_op_t, void*) {
    return nullptr;  // a read-only image never grows
}
herr_t lent_free(void*, H5FD_file_image_op_t, void*) {
    return 0;
}

}  // namespace

Result<void> lend_image(hid_t fapl, std::span<const std::uint8_t> image) {
    // The library reads a read-only image and never writes it.
    void* memory = const_cast<std::uint8_t*>(image.data());
    H5FD_file_image_callbacks_t callbacks{lent_malloc, lent_memcpy, lent_realloc, lent_free,
                                          share_udata, keep_udata,  memory};
    return h5p_set_file_image_callbacks(fapl, callbacks);
}

std::expected<void, FileError> close_into_image(MemoryFile file, FileImage& image) {
    const hid_t id = Access::id(file);
    NAVOLITH_TRY(h5f_flush(id));
    auto size = h5f_get_file_image(id, nullptr, 0);
    NAVOLITH_TRY(size);
    file = MemoryFile();
    FileImage::Memory& m = FileImageAccess::memory(image);
    if (m.library_owns || m.data == nullptr || *size > m.mapped) {
        return std::unexpected(hdf5_error("the file image was not released"));
    }
    m.size = *size;
    return {};
}

}  // namespace navolith::hdf5
