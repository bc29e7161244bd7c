#pragma once
// The reads of a file's part that read_nav_file_part chooses between: the library reading
// the file itself, or the file's image in memory, mapped or held.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string_view>

#include "navolith/storage.hpp"
#include "storage/hdf5/image_bytes.hpp"

namespace navolith::read {

// The file a read opens: its image in memory (`image`, held or mapped from the file), or,
// without one, the file at `path` itself, read by the library; `bytes` is where the checks
// read it (the image itself, or the file).
struct Input {
    std::span<const std::uint8_t> image;
    hdf5::ImageSource bytes;
    std::string_view path;
};

// read_nav_file_bytes_part of `input`; with `whole`, a read that cuts reads the file whole
// and cuts it (the slow path, taken from the start).
[[nodiscard]] std::expected<PartRead, FileError> read_part(const Input& input, const ReadOptions& options,
                                                           bool whole);

// The same, of the regular file at `path` the library reads itself (`file` reads it for
// the checks; both by pread, nothing of it mapped); nothing when a read that cuts takes
// the slow path. A read that fails here is
// to be made again from the file's image, so that it fails as a whole read of the image
// does: what the library says of a damaged file may depend on how it reads the file.
[[nodiscard]] std::expected<std::optional<PartRead>, FileError> read_disk_part(std::string_view path,
                                                                               const hdf5::ImageSource& file,
                                                                               const ReadOptions& options);

}  // namespace navolith::read
