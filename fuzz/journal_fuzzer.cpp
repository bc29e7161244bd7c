// Feeds arbitrary bytes to journal replay: every input must give a recovered prefix (a
// builder, and the cut when replay stopped early) or a JournalError, never a crash, a
// hang or an allocation the input does not pay for. What replay accepts must also finish
// and serialise without a crash, since a recovered builder is finished like any other.
#include <cstddef>
#include <cstdint>
#include <span>

#include "navolith/journal.hpp"
#include "navolith/storage.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto replay = navolith::replay_journal(std::span<const std::uint8_t>(data, size));
    if (!replay) {
        (void)replay.error().message();
        return 0;
    }
    if (replay->cut) (void)replay->cut->message();
    auto file = std::move(replay->builder).finish();
    if (!file) {
        (void)file.error().message();
        return 0;
    }
    if (auto image = navolith::serialize_nav_file(*file); !image) (void)image.error().message();
    return 0;
}
