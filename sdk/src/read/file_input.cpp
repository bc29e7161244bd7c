// read_nav_file: the whole file into memory, then parsed; read_nav_file_part: the library
// reading the file itself, or the file mapped.

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <utility>

#include "navolith/storage.hpp"
#include "read/part_read.hpp"
#include "result.hpp"
#include "storage/hdf5/image_bytes.hpp"
#include "storage/posix_file.hpp"

namespace navolith {
namespace {

// The file's bytes; the file is closed again before they are parsed.
[[nodiscard]] std::expected<std::vector<std::uint8_t>, FileError> read_file(const std::string& path) {
    auto fd = posix::open_file(path, O_RDONLY);
    NAVOLITH_TRY(fd);
    return posix::read_all(fd->get());
}

// A regular file mapped read-only: the system reads only the pages a read touches.
class MappedFile {
  public:
    MappedFile(void* data, std::size_t size) : data_(data), size_(size) {}
    MappedFile(MappedFile&& other) noexcept
        : data_(std::exchange(other.data_, nullptr)), size_(other.size_) {}
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;
    MappedFile& operator=(MappedFile&&) = delete;
    ~MappedFile() {
        if (data_ != nullptr) ::munmap(data_, size_);
    }
    std::span<const std::uint8_t> bytes() const { return {static_cast<const std::uint8_t*>(data_), size_}; }

  private:
    void* data_;
    std::size_t size_;
};

// Below this size a file is read whole: reading it costs less than mapping it.
constexpr off_t MAP_FROM_BYTES = off_t{4} << 20;

// The size of the regular file open at `fd`; nothing for anything else.
std::optional<std::uint64_t> regular_file_size(int fd) {
    struct stat info{};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
    return static_cast<std::uint64_t>(info.st_size);
}

// The file mapped, or nothing when it is not worth it or cannot be (small, no regular
// file, or the system refuses): it is then read as a whole.
std::optional<MappedFile> map_file(int fd) {
    const auto size = regular_file_size(fd);
    if (!size || *size < static_cast<std::uint64_t>(MAP_FROM_BYTES)) return std::nullopt;
    void* data = ::mmap(nullptr, *size, PROT_READ, MAP_PRIVATE, fd, 0);
    if (data == MAP_FAILED) return std::nullopt;
    return MappedFile(data, *size);
}

}  // namespace

std::expected<NavFile, FileError> read_nav_file(std::string_view path, const ReadOptions& options) {
    auto image = read_file(std::string(path));
    NAVOLITH_TRY(image);
    return read_nav_file_bytes(*image, options);
}

// A read that cuts is made by the library reading the file itself, so that only what it
// reads passes through the process's memory. When that read takes the slow path, or fails
// (its error is then the one the file's image gives a whole read), the file's image is
// read: mapped, a large file's pages touched only where read, or else held whole.
std::expected<PartRead, FileError> read_nav_file_part(std::string_view path, const ReadOptions& options) {
    auto fd = posix::open_file(std::string(path), O_RDONLY);
    NAVOLITH_TRY(fd);
    bool whole = false;
    if (const auto size = regular_file_size(fd->get()); size && options.cuts()) {
        auto part = read::read_disk_part(path, hdf5::ImageSource::file(fd->get(), *size), options);
        if (part && *part) return std::move(**part);
        whole = part.has_value();
    }
    if (auto mapped = map_file(fd->get())) {
        const auto bytes = mapped->bytes();
        return read::read_part(read::Input{bytes, hdf5::ImageSource::file(fd->get(), bytes.size()), path},
                               options, whole);
    }
    auto image = posix::read_all(fd->get());
    NAVOLITH_TRY(image);
    return read::read_part(read::Input{*image, *image, path}, options, whole);
}

}  // namespace navolith
