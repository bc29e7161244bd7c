#include "memory/large_buffer.hpp"

#include <cstdint>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace navolith::memory {
namespace {

constexpr std::uintptr_t HUGE_PAGE = std::uintptr_t{1} << 21;
constexpr std::size_t WORTH_ADVISING = 4 * HUGE_PAGE;
constexpr std::uintptr_t PAGE = 4096;
constexpr std::size_t WORTH_POPULATING = 64 * PAGE;

}  // namespace

void advise_huge_pages([[maybe_unused]] const void* data, std::size_t bytes) {
    if (data == nullptr || bytes < WORTH_POPULATING) return;
#if defined(__linux__)
    const auto start = reinterpret_cast<std::uintptr_t>(data);
#if defined(MADV_HUGEPAGE)
    const std::uintptr_t first = (start + HUGE_PAGE - 1) & ~(HUGE_PAGE - 1);
    const std::uintptr_t end = (start + bytes) & ~(HUGE_PAGE - 1);
    // Advice only: a kernel that refuses it leaves the memory as it was.
    if (bytes >= WORTH_ADVISING && end > first) {
        (void)madvise(reinterpret_cast<void*>(first), end - first, MADV_HUGEPAGE);
    }
#endif
    // Where huge pages are not granted, faulting the pages in with one call instead of
    // one fault per page spares the kernel most of its work per page (kernels from 5.14;
    // an older one refuses the advice, and the pages fault in as they are touched).
    constexpr int POPULATE_WRITE = 23;  // MADV_POPULATE_WRITE
    const std::uintptr_t page_start = (start + PAGE - 1) & ~(PAGE - 1);
    const std::uintptr_t page_end = (start + bytes) & ~(PAGE - 1);
    if (page_end > page_start) {
        (void)madvise(reinterpret_cast<void*>(page_start), page_end - page_start, POPULATE_WRITE);
    }
#endif
}

void release_zero_pages([[maybe_unused]] void* data, std::size_t bytes) {
    if (data == nullptr || bytes < WORTH_POPULATING) return;
#if defined(__linux__)
    const auto start = reinterpret_cast<std::uintptr_t>(data);
    const std::uintptr_t page_start = (start + PAGE - 1) & ~(PAGE - 1);
    const std::uintptr_t page_end = (start + bytes) & ~(PAGE - 1);
    // Advice only: where the kernel refuses it, the zeros stay in memory.
    if (page_end > page_start) {
        (void)madvise(reinterpret_cast<void*>(page_start), page_end - page_start, MADV_DONTNEED);
    }
#endif
}

}  // namespace navolith::memory
