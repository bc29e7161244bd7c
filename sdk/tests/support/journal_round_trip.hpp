#pragma once
// What a journal's bytes give when replayed, finished, written and read back: the journal
// fuzzer and the replay of its reproducers hold every journal to the same rule.

#include <cstdint>
#include <span>
#include <string>

namespace navolith::testing {

// "not a journal: {error}", "does not finish: {error}", "refused by the writer: {error}"
// (a time at the reserved instant, which the builder takes too), "reads back equal", or
// for a broken rule "FAULT: {what}" (a file that does not write, does not read back, or reads
// back different).
std::string journal_round_trip(std::span<const std::uint8_t> bytes);

}  // namespace navolith::testing
