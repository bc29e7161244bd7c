// read_nav_file: the whole file into memory, then parsed.

#include <fcntl.h>

#include "navolith/storage.hpp"
#include "result.hpp"
#include "storage/posix_file.hpp"

namespace navolith {
namespace {

// The file's bytes; the file is closed again before they are parsed.
[[nodiscard]] std::expected<std::vector<std::uint8_t>, FileError> read_file(const std::string& path) {
    auto fd = posix::open_file(path, O_RDONLY);
    NAVOLITH_TRY(fd);
    return posix::read_all(fd->get());
}

}  // namespace

std::expected<NavFile, FileError> read_nav_file(std::string_view path, const ReadOptions& options) {
    auto image = read_file(std::string(path));
    NAVOLITH_TRY(image);
    return read_nav_file_bytes(*image, options);
}

}  // namespace navolith
