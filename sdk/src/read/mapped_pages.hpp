#pragma once
// The pages of a file mapped for a read, given back to the page cache as the read goes:
// the system may map a whole folio of up to 2 MiB for one byte read, so a read that
// looks at a few places far apart would otherwise hold a folio for each of them.

#include <cstdint>
#include <span>

namespace navolith::read {

// Registers `mapping`, a read-only mapping of a file, for the calls to
// release_mapped_pages on this thread while the scope lasts.
class MappedPagesScope {
  public:
    explicit MappedPagesScope(std::span<const std::uint8_t> mapping);
    ~MappedPagesScope();
    MappedPagesScope(const MappedPagesScope&) = delete;
    MappedPagesScope& operator=(const MappedPagesScope&) = delete;

  private:
    std::span<const std::uint8_t> previous_;
};

// Drops the pages of the registered mapping from the process (they stay in the page
// cache, and are mapped again when read); nothing without one. Memory that is not a
// file mapping is never registered: dropping its pages would lose its contents.
void release_mapped_pages();

}  // namespace navolith::read
