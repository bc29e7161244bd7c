#pragma once
// Checks of one object header in a file image, made before the library decodes it. The
// library (1.10.8) decodes every attribute message of a header when any attribute of it
// is looked up, trusting the sizes each declares, and divides by the chunk dimensions of
// a dataset's layout while opening the dataset. The image is read where it is (see
// ImageSource); one the checks cannot read gives the Io error.

#include <cstdint>
#include <expected>

#include "navolith/errors.hpp"
#include "storage/hdf5/image_bytes.hpp"

namespace navolith::hdf5 {

// Refuses the header at file address `address` (as the library reports it) when one of
// its attribute messages declares a name, datatype, dataspace or data running past the
// message, or a name without its nul byte. A header that does not parse is left to the
// library, and so is data whose size the library works out itself.
[[nodiscard]] std::expected<void, FileError> check_attribute_messages(const ImageSource& image,
                                                                      std::uint64_t address);

// Refuses the dataset header at `address` when its layout message is damaged: a chunked
// layout with no dimensions, a dimension of size 0 or more dimensions than it holds;
// compact data past the message. Also when the layout holds elements of another size
// than its datatype and dataspace give (chunk element dimension, compact or contiguous
// data size).
[[nodiscard]] std::expected<void, FileError> check_layout_message(const ImageSource& image,
                                                                  std::uint64_t address);

// Refuses the header at `address` when its first chunk, as the header declares it, runs
// past the end of the image: the library allocates the declared size (up to terabytes)
// before it finds the chunk cannot be read. `check_root_header_extent` does the same for
// the root group, whose header the library loads while opening the file.
[[nodiscard]] std::expected<void, FileError> check_header_extent(const ImageSource& image,
                                                                 std::uint64_t address);
[[nodiscard]] std::expected<void, FileError> check_root_header_extent(const ImageSource& image);

// Refuses the group header at `address` when its symbol table (the older way of storing
// a group's links) reaches outside the image: a B-tree node whose children lie outside
// it (the library, 1.10.8, reads a child at an undefined address through a null buffer
// while counting the group's links), or a local heap whose data segment does (the
// library allocates the declared size, up to 2^64 bytes, on the first lookup of a name).
// `check_root_symbol_table` does the same for the root group, from the superblock.
[[nodiscard]] std::expected<void, FileError> check_symbol_table(const ImageSource& image,
                                                                std::uint64_t address);
std::expected<void, FileError> check_root_symbol_table(const ImageSource& image);

}  // namespace navolith::hdf5
