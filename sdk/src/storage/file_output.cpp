// nvl_path_for and write_nav_file: the extension rule and the POSIX write of a finished image.

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "navolith/storage.hpp"
#include "storage/posix_file.hpp"

namespace navolith {

std::string nvl_path_for(std::string_view path) {
    const std::size_t end = path.find_last_not_of('/');
    if (end == std::string_view::npos) return std::string(path);
    const std::string_view trimmed = path.substr(0, end + 1);
    const std::size_t slash = trimmed.rfind('/');
    const std::string_view name = slash == std::string_view::npos ? trimmed : trimmed.substr(slash + 1);
    if (name == "." || name == "..") return std::string(path);
    const std::size_t dot = name.find('.', 1);
    if (dot != std::string_view::npos) return std::string(path);
    return std::string(trimmed) + ".nvl";
}

std::expected<void, FileError> write_nav_file(const NavFile& file, std::string_view path) {
    const std::string target = nvl_path_for(path);
    auto image = serialize_nav_file(file);
    if (!image) return std::unexpected(image.error());
    auto fd = posix::open_file(target, O_WRONLY | O_CREAT | O_TRUNC);
    if (!fd) return std::unexpected(fd.error());
    std::span<const std::uint8_t> rest(*image);
    while (!rest.empty()) {
        const ssize_t written = ::write(fd->get(), rest.data(), rest.size());
        if (written < 0 && errno == EINTR) continue;
        if (written < 0) return std::unexpected(io_error_from_errno(errno));
        if (written == 0) return std::unexpected(FileError{file_error::Io{"failed to write whole buffer"}});
        rest = rest.subspan(static_cast<std::size_t>(written));
    }
    return {};
}

}  // namespace navolith
