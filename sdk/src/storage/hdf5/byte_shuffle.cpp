#include "storage/hdf5/byte_shuffle.hpp"

#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace navolith::hdf5 {
namespace {

// Scalar forms, for any element size and for the tail a block does not cover. Shuffling
// plane by plane keeps the writes sequential; unshuffling element by element does.
void shuffle_scalar(const std::uint8_t* in, std::uint8_t* out, std::size_t elements, std::size_t size,
                    std::size_t from) {
    for (std::size_t j = 0; j < size; ++j) {
        std::uint8_t* plane = out + j * elements;
        for (std::size_t i = from; i < elements; ++i) plane[i] = in[i * size + j];
    }
}

// `in` points at the first element's byte in plane 0, planes `stride` bytes apart.
void unshuffle_scalar(const std::uint8_t* in, std::uint8_t* out, std::size_t stride, std::size_t size,
                      std::size_t from, std::size_t count) {
    for (std::size_t i = from; i < count; ++i) {
        for (std::size_t j = 0; j < size; ++j) out[i * size + j] = in[j * stride + i];
    }
}

#if defined(__SSE2__)

// Blocks of 16 elements of `Size` bytes (Size registers of 16 bytes) transposed in
// registers. One round pairs the registers that differ in index bit `bit` and
// interleaves their bytes: the low halves go to the register with the bit clear, the
// high halves to the one with it set.
// All indices known at compile time, so the block stays in registers.
template <std::size_t Size, std::size_t Bit, std::size_t K>
void interleave_pair(__m128i (&v)[Size]) {
    constexpr std::size_t STEP = std::size_t{1} << Bit;
    if constexpr ((K & STEP) == 0) {
        const __m128i a = v[K];
        const __m128i b = v[K | STEP];
        v[K] = _mm_unpacklo_epi8(a, b);
        v[K | STEP] = _mm_unpackhi_epi8(a, b);
    }
}

template <std::size_t Size, std::size_t Bit, std::size_t... K>
void interleave(__m128i (&v)[Size], std::index_sequence<K...>) {
    (interleave_pair<Size, Bit, K>(v), ...);
}

// One round per listed bit, in order.
template <std::size_t Size, std::size_t... Bits>
void rounds(__m128i (&v)[Size]) {
    (interleave<Size, Bits>(v, std::make_index_sequence<Size>{}), ...);
}

constexpr std::size_t log2_of(std::size_t size) {
    return size == 8 ? 3 : size == 4 ? 2 : 1;
}

// Register k of a loaded block holds 16 bytes of plane k; after one round per index bit,
// highest first, register k holds elements 16 / Size * k onwards, in order.
template <std::size_t Size>
std::size_t unshuffle_blocks(const std::uint8_t* in, std::uint8_t* out, std::size_t stride,
                             std::size_t count) {
    constexpr std::size_t BITS = log2_of(Size);
    std::size_t i = 0;
    for (; i + 16 <= count; i += 16) {
        __m128i v[Size];
        for (std::size_t j = 0; j < Size; ++j) {
            v[j] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + j * stride + i));
        }
        if constexpr (BITS == 3) {
            rounds<Size, 2, 1, 0>(v);
        } else if constexpr (BITS == 2) {
            rounds<Size, 1, 0>(v);
        } else {
            rounds<Size, 0>(v);
        }
        for (std::size_t k = 0; k < Size; ++k) {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i * Size + 16 * k), v[k]);
        }
    }
    return i;
}

// The inverse: four rounds over the index bits, highest first and round again. They
// leave plane j in register j, except for 8-byte elements, where one bit is left over:
// there in the register whose index is j's bits rotated right by one place.
template <std::size_t Size>
std::size_t shuffle_blocks(const std::uint8_t* in, std::uint8_t* out, std::size_t elements) {
    constexpr std::size_t BITS = log2_of(Size);
    std::size_t i = 0;
    for (; i + 16 <= elements; i += 16) {
        __m128i v[Size];
        for (std::size_t k = 0; k < Size; ++k) {
            v[k] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i * Size + 16 * k));
        }
        if constexpr (BITS == 3) {
            rounds<Size, 2, 1, 0, 2>(v);
        } else if constexpr (BITS == 2) {
            rounds<Size, 1, 0, 1, 0>(v);
        } else {
            rounds<Size, 0, 0, 0, 0>(v);
        }
        for (std::size_t j = 0; j < Size; ++j) {
            const std::size_t k = Size == 8 ? (j >> 1) | ((j & 1) << 2) : j;
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + j * elements + i), v[k]);
        }
    }
    return i;
}

#else

template <std::size_t>
std::size_t unshuffle_blocks(const std::uint8_t*, std::uint8_t*, std::size_t, std::size_t) {
    return 0;
}
template <std::size_t>
std::size_t shuffle_blocks(const std::uint8_t*, std::uint8_t*, std::size_t) {
    return 0;
}

#endif

}  // namespace

void shuffle_bytes(const std::uint8_t* in, std::uint8_t* out, std::size_t elements, std::size_t size) {
    std::size_t done = 0;
    switch (size) {
        case 2:
            done = shuffle_blocks<2>(in, out, elements);
            break;
        case 4:
            done = shuffle_blocks<4>(in, out, elements);
            break;
        case 8:
            done = shuffle_blocks<8>(in, out, elements);
            break;
        default:
            break;
    }
    shuffle_scalar(in, out, elements, size, done);
}

void unshuffle_bytes(const std::uint8_t* in, std::uint8_t* out, std::size_t elements, std::size_t size,
                     std::size_t first, std::size_t count) {
    in += first;
    std::size_t done = 0;
    switch (size) {
        case 2:
            done = unshuffle_blocks<2>(in, out, elements, count);
            break;
        case 4:
            done = unshuffle_blocks<4>(in, out, elements, count);
            break;
        case 8:
            done = unshuffle_blocks<8>(in, out, elements, count);
            break;
        default:
            break;
    }
    unshuffle_scalar(in, out, elements, size, done, count);
}

}  // namespace navolith::hdf5
