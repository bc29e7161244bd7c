#pragma once
// The byte shuffle of HDF5's shuffle filter and its inverse, for chunks our own code
// writes and reads: byte j of element i of a chunk of `elements` elements sits at
// j * elements + i in the shuffled bytes. Input and output never overlap.

#include <cstddef>
#include <cstdint>

namespace navolith::hdf5 {

void shuffle_bytes(const std::uint8_t* in, std::uint8_t* out, std::size_t elements, std::size_t size);
// Elements `first` .. `first + count - 1` of a shuffled chunk, unshuffled into `out`.
void unshuffle_bytes(const std::uint8_t* in, std::uint8_t* out, std::size_t elements, std::size_t size,
                     std::size_t first, std::size_t count);

}  // namespace navolith::hdf5
