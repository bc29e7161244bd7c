#include "storage/posix_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace navolith::posix {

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

}  // namespace navolith::posix
