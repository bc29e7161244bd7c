#pragma once
// Checks of a file image made before HDF5 parses it, for damage that the library
// (1.10.8) does not catch itself and would turn into reads past its own buffers.

#include <cstdint>
#include <expected>
#include <functional>
#include <span>
#include <vector>

#include "navolith/errors.hpp"

namespace navolith::hdf5 {

// The offsets at which a signature occurs in an image, in order: for an image mapped
// from a file, found by reading the file through a small buffer, so that looking does
// not bring every page of the mapping into memory.
using SignatureFinder = std::function<std::vector<std::uint64_t>(std::span<const std::uint8_t> signature)>;

// The offsets of every occurrence of `signature` in `bytes`, plus `first_offset`.
std::vector<std::uint64_t> signature_offsets(std::span<const std::uint8_t> bytes,
                                             std::span<const std::uint8_t> signature,
                                             std::uint64_t first_offset);

// Every global heap collection (the store of variable-length strings) must hold its
// objects within itself: the library copies an object by the size the file declares.
// The collections are found by `find` when given, else by searching `image`.
[[nodiscard]] std::expected<void, FileError> check_global_heaps(std::span<const std::uint8_t> image,
                                                                const SignatureFinder* find = nullptr);

// The driver information block a version 0 or 1 superblock points to must lie within the
// image: the library allocates the size the block declares (up to 4 GB) before reading it.
[[nodiscard]] std::expected<void, FileError> check_driver_info(std::span<const std::uint8_t> image);

}  // namespace navolith::hdf5
