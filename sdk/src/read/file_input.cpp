// read_nav_file: the whole file into memory, then parsed.

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <utility>

#include "navolith/storage.hpp"
#include "read/steps.hpp"
#include "result.hpp"
#include "storage/hdf5/image_check.hpp"
#include "storage/posix_file.hpp"

namespace navolith {
namespace {

// The file's bytes; the file is closed again before they are parsed.
[[nodiscard]] std::expected<std::vector<std::uint8_t>, FileError> read_file(const std::string& path) {
    auto fd = posix::open_file(path, O_RDONLY);
    NAVOLITH_TRY(fd);
    return posix::read_all(fd->get());
}

// Where `signature` occurs in a mapped file, looked for through a small buffer read from
// the file: the look brings none of the mapping's pages into the process's memory, and
// the read later maps only the pages it reads. A block the file does not give is looked
// through in the mapping, its pages given back to the page cache afterwards.
std::vector<std::uint64_t> mapped_signature_offsets(int fd, std::span<const std::uint8_t> file,
                                                    std::span<const std::uint8_t> signature) {
    constexpr std::size_t BLOCK = std::size_t{256} << 10;  // a whole number of pages
    std::vector<std::uint64_t> found;
    std::vector<std::uint8_t> buffer(BLOCK + signature.size());
    for (std::size_t at = 0; at < file.size(); at += BLOCK) {
        // Reaching into the next block by less than a signature: a signature across the
        // border is found once, in the block it starts in.
        const std::size_t size = std::min(file.size() - at, BLOCK + signature.size() - 1);
        std::span<const std::uint8_t> block = file.subspan(at, size);
        const bool read = posix::read_exactly_at(fd, std::span(buffer.data(), size), at);
        if (read) block = std::span<const std::uint8_t>(buffer.data(), size);
        for (const std::uint64_t offset : hdf5::signature_offsets(block, signature, at))
            found.push_back(offset);
        if (!read) {
            ::madvise(const_cast<std::uint8_t*>(file.data() + at), std::min(BLOCK, file.size() - at),
                      MADV_DONTNEED);
        }
    }
    return found;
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

// The file mapped, or nothing when it is not worth it or cannot be (small, no regular
// file, or the system refuses): it is then read as a whole.
std::optional<MappedFile> map_file(int fd) {
    struct stat info{};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size < MAP_FROM_BYTES)
        return std::nullopt;
    const auto size = static_cast<std::size_t>(info.st_size);
    void* data = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
    if (data == MAP_FAILED) return std::nullopt;
    return MappedFile(data, size);
}

}  // namespace

std::expected<NavFile, FileError> read_nav_file(std::string_view path, const ReadOptions& options) {
    auto image = read_file(std::string(path));
    NAVOLITH_TRY(image);
    return read_nav_file_bytes(*image, options);
}

std::expected<PartRead, FileError> read_nav_file_part(std::string_view path, const ReadOptions& options) {
    auto fd = posix::open_file(std::string(path), O_RDONLY);
    NAVOLITH_TRY(fd);
    if (auto mapped = map_file(fd->get())) {
        const auto bytes = mapped->bytes();
        return read::read_mapped_part(
            bytes,
            [fd = fd->get(), bytes](std::span<const std::uint8_t> signature) {
                return mapped_signature_offsets(fd, bytes, signature);
            },
            options);
    }
    auto image = posix::read_all(fd->get());
    NAVOLITH_TRY(image);
    return read_nav_file_bytes_part(*image, options);
}

}  // namespace navolith
