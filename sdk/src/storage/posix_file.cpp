#include "storage/posix_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string_view>

namespace navolith::posix {
namespace {

constexpr std::size_t READ_STEP = 1 << 16;

// A device, pipe or socket can give bytes without end (/dev/zero), so only a regular
// file is read; a directory still fails on its read, as the system says.
constexpr std::string_view NOT_REGULAR = "not a regular file";

}  // namespace

FileDescriptor::~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
}

std::expected<FileDescriptor, FileError> open_file(const std::string& path, int flags) {
    if (path.find('\0') != std::string::npos) {
        return std::unexpected(FileError{file_error::Io{"file name contained an unexpected NUL byte"}});
    }
    for (;;) {
        const int fd = ::open(path.c_str(), flags | O_CLOEXEC, 0666);
        if (fd >= 0) return FileDescriptor(fd);
        if (errno != EINTR) return std::unexpected(io_error_from_errno(errno));
    }
}

// A regular file's size sizes the buffer once; a file that grows meanwhile is read until
// the end all the same.
std::expected<std::vector<std::uint8_t>, FileError> read_all(int fd) {
    struct stat info{};
    if (::fstat(fd, &info) != 0) return std::unexpected(io_error_from_errno(errno));
    if (!S_ISREG(info.st_mode) && !S_ISDIR(info.st_mode)) {
        return std::unexpected(FileError{file_error::Io{std::string(NOT_REGULAR)}});
    }
    const auto expected = static_cast<std::size_t>(std::max<off_t>(info.st_size, 0));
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

bool read_exactly_at(int fd, std::span<std::uint8_t> out, std::uint64_t offset) {
    std::size_t filled = 0;
    while (filled < out.size()) {
        const ssize_t got =
            ::pread(fd, out.data() + filled, out.size() - filled, static_cast<off_t>(offset + filled));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        filled += static_cast<std::size_t>(got);
    }
    return true;
}

}  // namespace navolith::posix
