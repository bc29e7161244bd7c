#pragma once
// Element types of the file's datasets.

#include <cstddef>
#include <cstdint>

namespace navolith::hdf5 {

// All stored little-endian.
enum class ElementType : std::uint8_t { Int64, Uint64, Uint32, Uint8, Float64, Float32 };

std::size_t element_size(ElementType type);

// The element type of the C++ type `T`.
template <class T>
struct ElementOf;
template <>
struct ElementOf<std::int64_t> {
    static constexpr auto type = ElementType::Int64;
};
template <>
struct ElementOf<std::uint64_t> {
    static constexpr auto type = ElementType::Uint64;
};
template <>
struct ElementOf<std::uint32_t> {
    static constexpr auto type = ElementType::Uint32;
};
template <>
struct ElementOf<std::uint8_t> {
    static constexpr auto type = ElementType::Uint8;
};
template <>
struct ElementOf<double> {
    static constexpr auto type = ElementType::Float64;
};
template <>
struct ElementOf<float> {
    static constexpr auto type = ElementType::Float32;
};

}  // namespace navolith::hdf5
