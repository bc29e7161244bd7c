#include "storage/file_replace.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <optional>

#include "result.hpp"
#include "storage/posix_file.hpp"

namespace navolith::posix {
namespace {

// The limit the kernel puts on links followed while resolving one path.
constexpr int MAX_LINKS_FOLLOWED = 40;
// Room left in a directory entry for the temporary file's prefix and suffix.
constexpr std::size_t TEMPORARY_STEM_BYTES = NAME_MAX - 32;

std::unexpected<FileError> errno_error() {
    return std::unexpected(io_error_from_errno(errno));
}

std::string directory_of(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

std::string name_of(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The file a chain of symbolic links ends at: the rename must replace the target, not
// the link. A link to nothing yet names the file to create.
[[nodiscard]] std::expected<std::string, FileError> follow_links(std::string path) {
    for (int followed = 0;; ++followed) {
        struct stat info{};
        if (::lstat(path.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return path;
        if (followed == MAX_LINKS_FOLLOWED) return std::unexpected(io_error_from_errno(ELOOP));
        std::string target(static_cast<std::size_t>(PATH_MAX), '\0');
        const ssize_t length = ::readlink(path.c_str(), target.data(), target.size());
        if (length < 0) return errno_error();
        target.resize(static_cast<std::size_t>(length));
        path = target.starts_with('/') ? target : directory_of(path) + "/" + target;
    }
}

// What the destination is now: absent, a regular file with these permission bits, or
// something to be written in place (through `in_place` when it is open already).
struct Destination {
    bool exists = false;
    bool regular = true;
    mode_t permissions = 0;
    uid_t owner = 0;
    gid_t group = 0;
    std::optional<FileDescriptor> in_place = std::nullopt;
};

// Opening the destination for writing, without creating or truncating it, gives the
// same refusals (a directory, a denied permission, a read-only file system) as the
// write itself would have met.
[[nodiscard]] std::expected<Destination, FileError> inspect_destination(const std::string& path) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT) return Destination{};
        // A pipe nobody reads yet: left to the plain write, which waits for a reader.
        if (errno == ENXIO) return Destination{.exists = true, .regular = false};
        return errno_error();
    }
    FileDescriptor probe(fd);
    struct stat info{};
    if (::fstat(probe.get(), &info) != 0) return errno_error();
    Destination destination{.exists = true,
                            .regular = S_ISREG(info.st_mode),
                            .permissions = static_cast<mode_t>(info.st_mode & 07777),
                            .owner = info.st_uid,
                            .group = info.st_gid};
    if (!destination.regular) {
        // A pipe's reader would see the end of its input if this writer closed and opened
        // again: the probe itself is the stream, waiting like any plain write.
        const int flags = ::fcntl(probe.get(), F_GETFL);
        if (flags < 0 || ::fcntl(probe.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) return errno_error();
        destination.in_place.emplace(std::move(probe));
    }
    return destination;
}

[[nodiscard]] std::expected<void, FileError> write_all(int fd, std::span<const std::uint8_t> bytes) {
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0 && errno == EINTR) continue;
        if (written < 0) return errno_error();
        if (written == 0) return std::unexpected(FileError{file_error::Io{"failed to write whole buffer"}});
        bytes = bytes.subspan(static_cast<std::size_t>(written));
    }
    return {};
}

[[nodiscard]] std::expected<void, FileError> write_in_place(const std::string& path,
                                                            std::span<const std::uint8_t> bytes) {
    auto fd = open_file(path, O_WRONLY | O_CREAT | O_TRUNC);
    NAVOLITH_TRY(fd);
    return write_all(fd->get(), bytes);
}

// A new file beside the destination, removed again unless it was renamed into place.
class TemporaryFile {
  public:
    static std::expected<TemporaryFile, FileError> create_beside(const std::string& destination) {
        const std::string stem =
            directory_of(destination) + "/." + name_of(destination).substr(0, TEMPORARY_STEM_BYTES);
        const auto seed =
            static_cast<unsigned long long>(std::chrono::steady_clock::now().time_since_epoch().count());
        for (unsigned attempt = 0;; ++attempt) {
            const std::string path = stem + "." + std::to_string(::getpid()) + "-" +
                                     std::to_string((seed + attempt * 7919ULL) % 1000000007ULL) + ".tmp";
            const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
            if (fd >= 0) return TemporaryFile(path, fd);
            if (errno == EINTR || (errno == EEXIST && attempt < 100)) continue;
            return errno_error();
        }
    }
    TemporaryFile(TemporaryFile&& other) noexcept
        : path_(std::move(other.path_)), fd_(other.fd_), placed_(other.placed_) {
        other.fd_ = -1;
        other.placed_ = true;
    }
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;
    TemporaryFile& operator=(TemporaryFile&&) = delete;
    ~TemporaryFile() {
        if (fd_ >= 0) ::close(fd_);
        if (!placed_) ::unlink(path_.c_str());
    }
    int fd() const { return fd_; }

    // Syncs and closes the file: a close that fails may have lost the data.
    std::expected<void, FileError> close_synced() {
        if (::fsync(fd_) != 0) return errno_error();
        const int fd = fd_;
        fd_ = -1;
        if (::close(fd) != 0 && errno != EINTR) return errno_error();
        return {};
    }

    std::expected<void, FileError> rename_to(const std::string& destination) {
        if (::rename(path_.c_str(), destination.c_str()) != 0) return errno_error();
        placed_ = true;
        return {};
    }

  private:
    TemporaryFile(std::string path, int fd) : path_(std::move(path)), fd_(fd) {}
    std::string path_;
    int fd_;
    bool placed_ = false;
};

// The rename is durable once the directory holding the new entry is synced. File
// systems that cannot sync a directory say so with EINVAL; that is no failure.
[[nodiscard]] std::expected<void, FileError> sync_directory(const std::string& directory) {
    const int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return errno_error();
    const FileDescriptor held(fd);
    if (::fsync(held.get()) != 0 && errno != EINVAL) return errno_error();
    return {};
}

}  // namespace

std::expected<void, FileError> replace_file(const std::string& path, std::span<const std::uint8_t> bytes) {
    if (path.find('\0') != std::string::npos) {
        return std::unexpected(FileError{file_error::Io{"file name contained an unexpected NUL byte"}});
    }
    // The system resolves the path for the probe, links whose text names no file included
    // (/dev/stdout -> /proc/self/fd/1 -> "pipe:[...]"); the chain's text is only needed to
    // place a new file beside a regular one, or where a link to nothing points.
    auto destination = inspect_destination(path);
    NAVOLITH_TRY(destination);
    if (destination->in_place) return write_all(destination->in_place->get(), bytes);
    if (!destination->regular) return write_in_place(path, bytes);
    auto target = follow_links(path);
    NAVOLITH_TRY(target);

    auto temporary = TemporaryFile::create_beside(*target);
    NAVOLITH_TRY(temporary);
    if (destination->exists) {
        // Keeps the owner where the caller may give it away (as root); elsewhere the new
        // file is the caller's, as any file the caller writes anew. The mode comes after:
        // a change of owner clears the set-id bits.
        if (destination->owner != ::geteuid() || destination->group != ::getegid()) {
            (void)::fchown(temporary->fd(), destination->owner, destination->group);
        }
        if (::fchmod(temporary->fd(), destination->permissions) != 0) return errno_error();
    }
    if (auto written = write_all(temporary->fd(), bytes); !written) return written;
    if (auto closed = temporary->close_synced(); !closed) return closed;
    if (auto renamed = temporary->rename_to(*target); !renamed) return renamed;
    return sync_directory(directory_of(*target));
}

}  // namespace navolith::posix
