#pragma once
// The log texts of the journal area (the error texts are JournalError::message and
// JournalCut::message).

#include <cstdint>
#include <string>

#include "navolith/errors.hpp"
#include "navolith/journal.hpp"

namespace navolith::journal {

// "recovered {items} item(s) from the journal {path}", and for a cut
// "; cut {bytes} byte(s) at offset {offset}: {reason}".
std::string recovery_message(const std::string& quoted_path, std::uint64_t items, const JournalCut* cut);

// The Io error of a failed file operation on the journal at `path`.
JournalError io_error(const FileError& error, const std::string& path);

// "the journal could not be closed after finish(): {error}"
std::string close_failure_message(const JournalError& error);

}  // namespace navolith::journal
