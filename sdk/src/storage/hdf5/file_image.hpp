#pragma once
// Giving a file's image memory to the library, for create_memory_file(FileImage&), and
// lending it a read-only image.

#include <span>

#include "storage/hdf5/calls.hpp"
#include "storage/hdf5/file.hpp"

namespace navolith::hdf5 {

// Sets the file access list `fapl` (core driver) to keep the file's image in `image`.
[[nodiscard]] Result<void> keep_image_in(hid_t fapl, FileImage& image);

// Has a read-only file opened with `fapl` read `image` where it is, without a copy; the
// image must stay until the file is closed.
[[nodiscard]] Result<void> lend_image(hid_t fapl, std::span<const std::uint8_t> image);

}  // namespace navolith::hdf5
