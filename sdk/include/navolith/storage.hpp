#pragma once
// Navigation data files (".nvl"): serialise a NavFile to an HDF5 image, write it to a
// path, and read an image or a file back.

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "navolith/errors.hpp"
#include "navolith/nav_file.hpp"

namespace navolith {

// The whole file image, built in memory. Fails with ReservedTimestamp, FieldWrite or Hdf5.
[[nodiscard]] std::expected<std::vector<std::uint8_t>, FileError> serialize_nav_file(const NavFile& file);

// As serialize_nav_file, but the image goes into the memory `room` gives for its size
// (in bytes), and the core gives up its own copy as it copies, so that the image is never
// held twice whole. False, with nothing copied, when `room` gives no memory.
std::expected<bool, FileError> serialize_nav_file_into(const NavFile& file,
                                                       const std::function<std::uint8_t*(std::size_t)>& room);

// `path` with ".nvl" appended when its final component is a file name without an
// extension (trailing separators dropped); otherwise unchanged.
std::string nvl_path_for(std::string_view path);

// Serialises, then replaces the file at nvl_path_for(path) with the image, all or
// nothing: any failure leaves an existing file as it was and no other file behind.
// A symbolic link is written through to its target; an existing file keeps its
// permission bits. `path` holds the file system's bytes (a nul byte fails as Io).
[[nodiscard]] std::expected<void, FileError> write_nav_file(const NavFile& file, std::string_view path);

// Which datasets a read decodes. Without a selection it decodes all of them. With one, a
// dataset is decoded when its path ("nav_points/lat", "channels/wheel_speed/value") or
// the path of its group ("sat_reports") is listed. Every other dataset is still opened,
// held to the size guard and counted against its group's rows, but its data is never
// inflated: its column holds zeros and the checks of its values are left out, and a
// group none of whose datasets is decoded gives no rows to the content. For callers that
// look only at the columns they selected.
struct ReadOptions {
    std::optional<std::vector<std::string>> datasets;

    bool decodes(std::string_view path) const;
};

// Parses a complete image held in memory.
[[nodiscard]] std::expected<NavFile, FileError> read_nav_file_bytes(std::span<const std::uint8_t> image,
                                                                    const ReadOptions& options = {});

// Reads the file at `path` whole (no extension added) and parses it.
[[nodiscard]] std::expected<NavFile, FileError> read_nav_file(std::string_view path,
                                                              const ReadOptions& options = {});

}  // namespace navolith
