// nvl_path_for and write_nav_file: the extension rule, then the finished image put in place.

#include "navolith/storage.hpp"
#include "result.hpp"
#include "storage/file_replace.hpp"

namespace navolith {

// Turns a caller's path into the one to write, then serializes the file and only afterwards
// touches the destination. A last component without a dot past its first character gets .nvl and
// loses trailing slashes: "out/run/" becomes "out/run.nvl", while "run.h5" stays.
std::string nvl_path_for(std::string_view path) {
    const std::size_t end = path.find_last_not_of('/');
    if (end == std::string_view::npos) return std::string(path);
    const std::string_view trimmed = path.substr(0, end + 1);
    const std::size_t slash = trimmed.rfind('/');
    const std::string_view name = slash == std::string_view::npos ? trimmed : trimmed.substr(slash + 1);
    if (name == "." || name == "..") return std::string(path);
    // Searching from index 1 keeps a leading dot from counting as an extension: ".run" becomes
    // ".run.nvl".
    const std::size_t dot = name.find('.', 1);
    if (dot != std::string_view::npos) return std::string(path);
    return std::string(trimmed) + ".nvl";
}

std::expected<void, FileError> write_nav_file(const NavFile& file, std::string_view path) {
    const std::string target = nvl_path_for(path);
    auto image = serialize_nav_file(file);
    NAVOLITH_TRY(image);
    return posix::replace_file(target, *image);
}

}  // namespace navolith
