#include "memory/large_buffer.hpp"

#include <cstdint>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace navolith::memory {
namespace {

constexpr std::uintptr_t HUGE_PAGE = std::uintptr_t{1} << 21;
constexpr std::size_t WORTH_ADVISING = 4 * HUGE_PAGE;

}  // namespace

void advise_huge_pages([[maybe_unused]] const void* data, std::size_t bytes) {
    if (data == nullptr || bytes < WORTH_ADVISING) return;
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    const auto start = reinterpret_cast<std::uintptr_t>(data);
    const std::uintptr_t first = (start + HUGE_PAGE - 1) & ~(HUGE_PAGE - 1);
    const std::uintptr_t end = (start + bytes) & ~(HUGE_PAGE - 1);
    // Advice only: a kernel that refuses it leaves the memory as it was.
    if (end > first) (void)madvise(reinterpret_cast<void*>(first), end - first, MADV_HUGEPAGE);
#endif
}

}  // namespace navolith::memory
