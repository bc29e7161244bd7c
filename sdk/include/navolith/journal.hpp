#pragma once
// The recording journal: every option and item given to a builder, appended to a file
// as checksummed records, so that a killed recorder loses at most what it had not yet
// handed to the system. A journal replays into a new builder; a torn or damaged tail is
// cut off at the last good record. The format is docs/format/journal.md.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "navolith/builder.hpp"
#include "navolith/channel.hpp"
#include "navolith/event_marker.hpp"
#include "navolith/records.hpp"
#include "navolith/timestamp.hpp"

namespace navolith {

// The logger of recovery reports.
inline constexpr std::string_view LOG_JOURNAL = "navolith_sdk.journal";

// ---- Errors ----------------------------------------------------------------------

namespace journal_error {
struct Io {
    std::string description;
    std::string path;  // the journal's; when present the text ends in ": {quoted path}"
};  // "I/O error: {}"
struct TooShort {
    std::uint64_t length;
};  // "not a navolith journal: {} bytes, shorter than its 16-byte header"
struct NoSignature {};     // "not a navolith journal: it does not start with the journal signature"
struct HeaderChecksum {};  // "the journal header is damaged: its checksum does not match"
struct UnsupportedVersion {
    std::uint32_t version;
};  // "unsupported journal version: {}"
struct RecordTooLarge {
    std::uint64_t bytes;
};  // "a journal record of {} bytes is past the {}-byte record limit"
}  // namespace journal_error

// The error of writing or opening a journal. A damaged record is no error: replay cuts
// the journal there and reports the cut (JournalCut).
struct JournalError {
    std::variant<journal_error::Io, journal_error::TooShort, journal_error::NoSignature,
                 journal_error::HeaderChecksum, journal_error::UnsupportedVersion,
                 journal_error::RecordTooLarge>
        detail;
    // True for the input/output kind, which Python sees as OSError.
    bool is_io() const { return std::holds_alternative<journal_error::Io>(detail); }
    std::string message() const;
};

// Why replay stopped before the end of the journal.
struct JournalCut {
    enum class Reason {
        Torn,         // "the journal ends inside a record"
        Checksum,     // "the record's checksum does not match"
        Length,       // "the record declares {} bytes, past the {}-byte record limit"
        UnknownType,  // "the record has the unknown type {}"
        Content,      // "the record's content does not decode: {}"
    };
    std::uint64_t offset = 0;  // where the first record that was not replayed starts
    std::uint64_t bytes = 0;   // bytes from there to the end of the journal
    Reason reason = Reason::Torn;
    std::uint64_t value = 0;  // Length: the declared length; UnknownType: the type
    std::string detail;       // Content: what did not decode
    std::string message() const;
};

// ---- Writing -----------------------------------------------------------------------

// Each options record holds the builder's whole BuilderOptions (builder.hpp).

// When records are handed to the operating system (write: survives a killed process)
// and synced to the device (fsync: survives a power cut). A count of 0 and an absent
// interval never trigger. A sync hands the records over first.
struct JournalPolicy {
    std::uint64_t flush_every = 1;  // records
    std::optional<Duration> flush_interval;
    std::uint64_t sync_every = 0;  // records
    std::optional<Duration> sync_interval;
};

// Where a builder's journal goes and when its records are handed over and synced.
struct JournalOptions {
    std::string path;
    JournalPolicy policy;
};

// Appends records to a journal file on the calling thread. After a failed write every
// later call gives the same Io error. The destructor hands buffered records over.
class JournalWriter {
  public:
    // Creates `path` (an existing file is refused, so that a journal left by a crash is
    // never overwritten), writes the header and hands it to the system.
    [[nodiscard]] static std::expected<JournalWriter, JournalError> create(const std::string& path,
                                                                           JournalPolicy policy);

    JournalWriter(JournalWriter&&) noexcept;
    JournalWriter& operator=(JournalWriter&&) noexcept;
    ~JournalWriter();

    // Each appends one record, then flushes or syncs as the policy says.
    [[nodiscard]] std::expected<void, JournalError> record_options(const BuilderOptions& options);
    [[nodiscard]] std::expected<void, JournalError> record_fix(const NavFix& fix);
    [[nodiscard]] std::expected<void, JournalError> record_report(const SatelliteReport& report);
    [[nodiscard]] std::expected<void, JournalError> record_annotation(const Annotation& annotation);
    // A skipped marker is not recorded (the builder drops it).
    [[nodiscard]] std::expected<void, JournalError> record_event_marker(const EventMarker& marker);
    [[nodiscard]] std::expected<void, JournalError> record_channel(const Channel& channel);
    [[nodiscard]] std::expected<void, JournalError> record_style(const EventMarkerStyle& style);
    // One fix record per fix, each followed by its report's record when `reports` (empty,
    // or one per fix) holds one, as one unit: on failure none of them stays in the
    // journal, the file included, and the writer is as before the call.
    [[nodiscard]] std::expected<void, JournalError> record_fixes(
        std::span<const NavFix> fixes, std::span<const std::optional<SatelliteReport>> reports);

    // Hands every buffered record to the system.
    [[nodiscard]] std::expected<void, JournalError> flush();
    // Flushes, then syncs the file (and, the first time, its directory) to the device.
    [[nodiscard]] std::expected<void, JournalError> sync();
    // Flushes (and syncs when the policy syncs at all) and closes the file.
    [[nodiscard]] std::expected<void, JournalError> close();

    // Bytes written so far, header included, buffered records included.
    std::uint64_t size() const;

  private:
    struct State;
    friend struct JournalResume;  // reopens a replayed journal to append to it
    explicit JournalWriter(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

// Closes the journal of a builder being finished. A failure is logged on LOG_JOURNAL at
// warning level and not returned: every item is in the builder that is being finished.
void close_after_finish(JournalWriter writer);

// ---- Replay ------------------------------------------------------------------------

struct JournalReplay {
    NavFileBuilder builder;         // the options of the last options record, every item in order
    std::uint64_t items = 0;        // fixes, reports, annotations, event markers, channels, styles
    std::uint64_t records = 0;      // every replayed record, options included
    std::optional<JournalCut> cut;  // present when replay stopped before the end
};

// Replays every complete, intact record in order and stops at the first torn or damaged
// one, or at the first whose item fails a check the builder's callers apply to the same
// item (a text that is not UTF-8 or holds a nul byte, an empty style path, ...): what
// replay gives always finishes into a file the reader accepts. Fails only when the
// header is not that of a journal this build reads.
[[nodiscard]] std::expected<JournalReplay, JournalError> replay_journal(std::span<const std::uint8_t> bytes);

// Reads the file whole and replays it; logs on LOG_JOURNAL how many items came back:
// at info level for a journal replayed to its end, at warning level with the cut
// otherwise.
[[nodiscard]] std::expected<JournalReplay, JournalError> recover_journal(const std::string& path);

}  // namespace navolith
