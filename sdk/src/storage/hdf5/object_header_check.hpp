#pragma once
// A check of one object header in a file image, made before the library looks up any
// attribute of that object: the library (1.10.8) then decodes every attribute message of
// the header and trusts the sizes each declares.

#include <cstdint>
#include <expected>
#include <span>

#include "navolith/errors.hpp"

namespace navolith::hdf5 {

// Refuses the header at file address `address` (as the library reports it) when one of
// its attribute messages declares a name, datatype, dataspace or data running past the
// message, or a name without its nul byte. A header that does not parse is left to the
// library, and so is data whose size the library works out itself.
std::expected<void, FileError> check_attribute_messages(std::span<const std::uint8_t> image,
                                                        std::uint64_t address);

}  // namespace navolith::hdf5
