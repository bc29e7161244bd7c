#pragma once
// Checks of a file image made before HDF5 parses it, for damage that the library
// (1.10.8) does not catch itself and would turn into reads past its own buffers.

#include <cstdint>
#include <expected>
#include <span>
#include <vector>

#include "navolith/errors.hpp"
#include "storage/hdf5/image_bytes.hpp"

namespace navolith::hdf5 {

// The offsets of every occurrence of `signature` in `bytes`, plus `first_offset`.
std::vector<std::uint64_t> signature_offsets(std::span<const std::uint8_t> bytes,
                                             std::span<const std::uint8_t> signature,
                                             std::uint64_t first_offset);

// Every global heap collection (the store of variable-length strings) must hold its
// objects within itself: the library copies an object by the size the file declares.
// The collections are found by searching the whole image for their signature.
[[nodiscard]] std::expected<void, FileError> check_global_heaps(const ImageSource& image);

// The driver information block a version 0 or 1 superblock points to must lie within the
// image: the library allocates the size the block declares (up to 4 GB) before reading it.
[[nodiscard]] std::expected<void, FileError> check_driver_info(const ImageSource& image);

}  // namespace navolith::hdf5
