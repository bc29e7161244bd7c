#pragma once
// Room for the large arrays of a file of a million points (columns of 8 MB, a point
// list of 160 MB). Faulting such memory in 4 KiB pages costs the kernel a third of a
// read's time; asking for transparent huge pages makes that a few hundred faults.
// Where the kernel has huge pages off, or on other systems, the advice does nothing.

#include <cstddef>
#include <vector>

namespace navolith::memory {

// Asks the kernel to back the whole 2 MiB pages inside [data, data + bytes) with huge
// pages when they are first touched (below a few MiB there is nothing to gain), and to
// fault in the pages of [data, data + bytes) at once rather than one fault at a time
// (from a quarter MiB).
void advise_huge_pages(const void* data, std::size_t bytes);

// Reserves room for `count` elements and advises it before anything touches it.
template <class T>
void reserve_large(std::vector<T>& values, std::size_t count) {
    values.reserve(count);
    advise_huge_pages(values.data(), values.capacity() * sizeof(T));
}

// Gives the whole pages inside [data, data + bytes) back to the kernel, which maps
// fresh zero pages there when they are next touched: zeros that hold no memory until
// written. Only for memory that holds zeros, and only where it is worth a call.
void release_zero_pages(void* data, std::size_t bytes);

// `count` value-initialised elements (zeros) that hold no memory until they are
// written: the columns of datasets a read does not decode, most of which are never
// looked at. Zeroing one column at a time before giving its pages back keeps the peak
// at one such column.
template <class T>
std::vector<T> large_vector(std::size_t count) {
    std::vector<T> values(count);
    release_zero_pages(values.data(), count * sizeof(T));
    return values;
}

}  // namespace navolith::memory
