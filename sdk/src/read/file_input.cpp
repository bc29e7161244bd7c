// read_nav_file: the whole file into memory, then parsed.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "navolith/storage.hpp"
#include "result.hpp"
#include "storage/posix_file.hpp"

namespace navolith {
namespace {

constexpr std::size_t READ_STEP = 1 << 16;

// Every byte up to the end of the file. A regular file's size sizes the buffer once; a
// file that grows meanwhile, or is no regular file, is read until the end all the same.
[[nodiscard]] std::expected<std::vector<std::uint8_t>, FileError> read_all(int fd) {
    struct stat info{};
    std::size_t expected = 0;
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0) {
        expected = static_cast<std::size_t>(info.st_size);
    }
    // One byte beyond the expected size, so the end of the file shows without a resize.
    std::vector<std::uint8_t> image(expected + 1);
    std::size_t filled = 0;
    for (;;) {
        if (filled == image.size()) image.resize(std::max(image.size() * 2, filled + READ_STEP));
        const ssize_t got = ::read(fd, image.data() + filled, image.size() - filled);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return std::unexpected(io_error_from_errno(errno));
        if (got == 0) break;
        filled += static_cast<std::size_t>(got);
    }
    image.resize(filled);
    return image;
}

// The file's bytes; the file is closed again before they are parsed.
[[nodiscard]] std::expected<std::vector<std::uint8_t>, FileError> read_file(const std::string& path) {
    auto fd = posix::open_file(path, O_RDONLY);
    NAVOLITH_TRY(fd);
    return read_all(fd->get());
}

}  // namespace

std::expected<NavFile, FileError> read_nav_file(std::string_view path, const ReadOptions& options) {
    auto image = read_file(std::string(path));
    NAVOLITH_TRY(image);
    return read_nav_file_bytes(*image, options);
}

std::expected<PartRead, FileError> read_nav_file_part(std::string_view path, const ReadOptions& options) {
    auto image = read_file(std::string(path));
    NAVOLITH_TRY(image);
    return read_nav_file_bytes_part(*image, options);
}

}  // namespace navolith
