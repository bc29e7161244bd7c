// Every text of the journal area.
#include <string>

#include "journal/messages.hpp"
#include "journal/wire.hpp"
#include "navolith/journal.hpp"
#include "overloaded.hpp"

namespace navolith {

// One lambda for each alternative that detail can hold; std::visit does not compile if an
// alternative has no matching lambda.
std::string JournalError::message() const {
    return std::visit(
        Overloaded{
            [](const journal_error::Io& e) { return "I/O error: " + e.description; },
            [](const journal_error::TooShort& e) {
                return "not a navolith journal: " + std::to_string(e.length) + " bytes, shorter than its " +
                       std::to_string(journal::HEADER_BYTES) + "-byte header";
            },
            [](const journal_error::NoSignature&) {
                // Spelled out as std::string because std::visit needs one return type from all the
                // lambdas, and a bare literal would give a const char*.
                return std::string("not a navolith journal: it does not start with the journal signature");
            },
            [](const journal_error::HeaderChecksum&) {
                return std::string("the journal header is damaged: its checksum does not match");
            },
            [](const journal_error::UnsupportedVersion& e) {
                return "unsupported journal version: " + std::to_string(e.version);
            },
            [](const journal_error::RecordTooLarge& e) {
                return "a journal record of " + std::to_string(e.bytes) + " bytes is past the " +
                       std::to_string(journal::MAX_RECORD_BYTES) + "-byte record limit";
            },
        },
        detail);
}

// What value means depends on the reason: the declared byte count for Length, the type number for
// UnknownType. Only Content uses detail.
std::string JournalCut::message() const {
    switch (reason) {
        case Reason::Torn:
            return "the journal ends inside a record";
        case Reason::Checksum:
            return "the record's checksum does not match";
        case Reason::Length:
            return "the record declares " + std::to_string(value) + " bytes, past the " +
                   std::to_string(journal::MAX_RECORD_BYTES) + "-byte record limit";
        case Reason::UnknownType:
            return "the record has the unknown type " + std::to_string(value);
        case Reason::Content:
            return "the record's content does not decode: " + detail;
    }
    // Reached only when reason holds none of the cases above. With no default in the switch, the
    // compiler can warn about an enumerator left out.
    return {};
}

namespace journal {

// The recovery report on LOG_JOURNAL.
std::string recovery_message(const std::string& quoted_path, std::uint64_t items, const JournalCut* cut) {
    // Twelve items and a torn record of 5 bytes at offset 340 give "recovered 12 item(s) from the
    // journal", the path, then "; cut 5 byte(s) at offset 340: the journal ends inside a record".
    // A null cut ends the text after the path.
    std::string text = "recovered " + std::to_string(items) + " item(s) from the journal " + quoted_path;
    if (cut) {
        text += "; cut " + std::to_string(cut->bytes) + " byte(s) at offset " + std::to_string(cut->offset) +
                ": " + cut->message();
    }
    return text;
}

std::string close_failure_message(const JournalError& error) {
    return "the journal could not be closed after finish(): " + error.message();
}

}  // namespace journal
}  // namespace navolith
