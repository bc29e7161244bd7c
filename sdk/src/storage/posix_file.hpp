#pragma once
// An owned POSIX file descriptor, the path checks shared by reading and writing files, and
// reading a whole file.

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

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

// Every byte of the open file `fd`, up to its end. Only a regular file is read: a device,
// pipe or socket, which may never end (/dev/zero), fails with the Io text "not a regular
// file" (a directory fails on its read, as the system says). A size the memory cannot
// hold fails as std::bad_alloc before anything is read.
[[nodiscard]] std::expected<std::vector<std::uint8_t>, FileError> read_all(int fd);

// Fills `out` from the open file `fd` at `offset`; false when the file ends first or the
// system fails.
bool read_exactly_at(int fd, std::span<std::uint8_t> out, std::uint64_t offset);

}  // namespace navolith::posix
