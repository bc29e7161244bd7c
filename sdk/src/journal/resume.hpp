#pragma once
// What a journal's replay leaves for appending to it: where its last good record ends and
// the fix coding state after it.

#include <cstdint>
#include <expected>
#include <span>
#include <string>

#include "journal/records.hpp"
#include "navolith/journal.hpp"

namespace navolith::journal {

struct ReplayEnd {
    FixContext fixes;
    std::uint64_t end = 0;  // bytes up to the end of the last replayed record
};

// replay_journal, also giving where it ended.
[[nodiscard]] std::expected<JournalReplay, JournalError> replay_journal_to_end(
    std::span<const std::uint8_t> bytes, ReplayEnd& end);

// Reads the journal file whole.
[[nodiscard]] std::expected<std::vector<std::uint8_t>, JournalError> read_journal_file(
    const std::string& path);

// Logs what recovery of the journal at `path` brought back.
void log_recovery(const std::string& path, const JournalReplay& replay);

// A writer appending to the journal at `path` after `end`, coding fixes against `fixes`;
// the bytes past `end` are removed.
[[nodiscard]] std::expected<JournalWriter, JournalError> resume_writer(const std::string& path,
                                                                       JournalPolicy policy,
                                                                       const FixContext& fixes,
                                                                       std::uint64_t end);

}  // namespace navolith::journal
