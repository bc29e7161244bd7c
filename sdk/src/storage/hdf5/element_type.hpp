#pragma once
// Element types of the file's datasets.

#include <cstddef>
#include <cstdint>

namespace navolith::hdf5 {

// All stored little-endian.
enum class ElementType : std::uint8_t { Int64, Uint64, Uint32, Uint8, Float64, Float32 };

std::size_t element_size(ElementType type);

}  // namespace navolith::hdf5
