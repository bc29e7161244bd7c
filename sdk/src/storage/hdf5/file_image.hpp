#pragma once
// Giving a file's image memory to the library, for create_memory_file(FileImage&).

#include "storage/hdf5/calls.hpp"
#include "storage/hdf5/file.hpp"

namespace navolith::hdf5 {

// Sets the file access list `fapl` (core driver) to keep the file's image in `image`.
[[nodiscard]] Result<void> keep_image_in(hid_t fapl, FileImage& image);

}  // namespace navolith::hdf5
