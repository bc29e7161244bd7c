#pragma once
// An owned POSIX file descriptor and the path checks shared by reading and writing files.

#include <expected>
#include <string>

#include "navolith/errors.hpp"

namespace navolith::posix {

// Closes the descriptor on every path; a failing close is not reported.
class FileDescriptor {
  public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    FileDescriptor(FileDescriptor&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    FileDescriptor& operator=(FileDescriptor&&) = delete;
    ~FileDescriptor();
    int get() const { return fd_; }

  private:
    int fd_;
};

// open(2) with O_CLOEXEC and mode 0666 (before the umask); a path holding a nul byte
// and every system failure come back as the Io kind.
[[nodiscard]] std::expected<FileDescriptor, FileError> open_file(const std::string& path, int flags);

}  // namespace navolith::posix
