// read_nav_file: the whole file into memory, then parsed.

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "navolith/storage.hpp"
#include "storage/posix_file.hpp"

namespace navolith {

std::expected<NavFile, FileError> read_nav_file(std::string_view path) {
    auto fd = posix::open_file(std::string(path), O_RDONLY);
    if (!fd) return std::unexpected(fd.error());
    std::vector<std::uint8_t> image;
    std::size_t filled = 0;
    for (;;) {
        if (image.size() - filled < 65536)
            image.resize(std::max<std::size_t>(image.size() * 2, filled + 65536));
        const ssize_t got = ::read(fd->get(), image.data() + filled, image.size() - filled);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return std::unexpected(io_error_from_errno(errno));
        if (got == 0) break;
        filled += static_cast<std::size_t>(got);
    }
    image.resize(filled);
    return read_nav_file_bytes(image);
}

}  // namespace navolith
