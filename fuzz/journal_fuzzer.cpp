// Feeds arbitrary bytes to journal replay: every input must give a recovered prefix (a
// builder, and the cut when replay stopped early) or a JournalError, never a crash, a
// hang or an allocation the input does not pay for. What replay accepts must also
// finish without a crash, since a recovered builder is finished like any other, and a
// builder that finishes must give a file that writes and reads back equal: replay takes
// nothing the reader would refuse.
//
// Checksums stop almost every mutation at the record it touches, so each input is also
// replayed with its header and record checksums made right: that copy reaches the
// decoders of every record kind.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>
#include <vector>

#include "journal/crc32c.hpp"
#include "journal/wire.hpp"
#include "navolith/journal.hpp"
#include "support/journal_round_trip.hpp"

namespace {

void replay_and_finish(std::span<const std::uint8_t> bytes) {
    const std::string outcome = navolith::testing::journal_round_trip(bytes);
    if (outcome.starts_with("FAULT")) {
        std::fprintf(stderr, "%s\n", outcome.c_str());
        std::abort();
    }
}

void store_le32(std::uint8_t* at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) at[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

// The bytes with every checksum that the framing reaches recomputed.
std::vector<std::uint8_t> with_checksums_repaired(std::span<const std::uint8_t> bytes) {
    namespace j = navolith::journal;
    std::vector<std::uint8_t> out(bytes.begin(), bytes.end());
    if (out.size() < j::HEADER_BYTES) return out;
    store_le32(out.data() + 12, j::crc32c(std::span(out).first(12)));
    std::size_t offset = j::HEADER_BYTES;
    while (offset < out.size()) {
        bool overlong = false;
        auto length = j::read_varint_prefix(std::span(out).subspan(offset), overlong);
        if (!length || overlong || length->value > out.size()) break;
        const std::size_t framed = length->length + length->value;
        if (out.size() - offset < framed + j::CHECKSUM_BYTES) break;
        store_le32(out.data() + offset + framed, j::crc32c(std::span(out).subspan(offset, framed)));
        offset += framed + j::CHECKSUM_BYTES;
    }
    return out;
}

}  // namespace

// The entry point libFuzzer calls with each input.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> bytes(data, size);
    replay_and_finish(bytes);
    replay_and_finish(with_checksums_repaired(bytes));
    return 0;
}
