/*
 * Keeps one registered mapping per thread; scopes nest by restoring the outer one when they end.
 */
#include "read/mapped_pages.hpp"

#include <sys/mman.h>

namespace navolith::read {
namespace {

thread_local std::span<const std::uint8_t> registered;

}  // namespace

MappedPagesScope::MappedPagesScope(std::span<const std::uint8_t> mapping) : previous_(registered) {
    registered = mapping;
}

MappedPagesScope::~MappedPagesScope() {
    // Runs before the restore, while `registered` still names this scope's mapping.
    release_mapped_pages();
    registered = previous_;
}

void release_mapped_pages() {
    if (registered.empty()) return;
    ::madvise(const_cast<std::uint8_t*>(registered.data()), registered.size(), MADV_DONTNEED);
}

}  // namespace navolith::read
