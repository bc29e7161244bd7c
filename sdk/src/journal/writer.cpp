// JournalWriter: records built in a reused buffer, handed to the system and synced to the
// device as the policy says, all on the calling thread.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

#include "journal/crc32c.hpp"
#include "journal/messages.hpp"
#include "journal/records.hpp"
#include "journal/resume.hpp"
#include "journal/wire.hpp"
#include "navolith/journal.hpp"
#include "navolith/log.hpp"
#include "result.hpp"
#include "storage/posix_file.hpp"

namespace navolith {
namespace {

using Clock = std::chrono::steady_clock;

JournalError errno_error(int errnum, const std::string& path) {
    return journal::io_error(io_error_from_errno(errnum), path);
}

// An absent interval never elapses, while one of zero has always elapsed and so fires on every
// record.
bool elapsed(Clock::time_point since, Clock::time_point now, const std::optional<Duration>& interval) {
    if (!interval) return false;
    const auto span = std::chrono::seconds(interval->seconds) + std::chrono::nanoseconds(interval->nanos);
    return now - since >= span;
}

// The directory that holds `path`, for syncing the new file's name.
std::string parent_directory(const std::string& path) {
    const auto slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

}  // namespace

// A record is encoded in body, framed into pending and written from there to the file. handed_over
// plus the size of pending is the journal's length as the writer sees it, with the header counted
// in.
struct JournalWriter::State {
    std::optional<posix::FileDescriptor> file;
    std::string path;
    JournalPolicy policy;
    std::vector<std::uint8_t> pending;  // records not yet handed to the system
    std::vector<std::uint8_t> body;     // the record being built
    // Moves on as a fix is encoded, not when its bytes reach the file, so the order of encoding
    // must be the order in the journal.
    journal::FixContext fixes;
    std::uint64_t handed_over = 0;  // bytes
    std::uint64_t since_flush = 0;  // records
    std::uint64_t since_sync = 0;   // records
    Clock::time_point last_flush = Clock::now();
    Clock::time_point last_sync = last_flush;
    bool directory_synced = false;
    // Once set, append, flush and sync refuse with this same error. A failed write may have left
    // part of pending in the file, and writing pending again from its start would repeat those
    // bytes in the middle of the journal.
    std::optional<JournalError> failure;
    bool holding = false;  // inside record_fixes: the policy waits for the whole unit

    bool syncs() const { return policy.sync_every > 0 || policy.sync_interval.has_value(); }

    std::expected<void, JournalError> fail(JournalError error) {
        failure = error;
        return std::unexpected(std::move(error));
    }

    std::expected<void, JournalError> flush() {
        if (failure) return std::unexpected(*failure);
        if (!file) return {};
        std::size_t done = 0;
        while (done < pending.size()) {
            // write may take fewer bytes than asked: of 1000 pending bytes it may take 600, and
            // the next pass then sends the other 400 from there. A call interrupted by a signal
            // before it wrote anything is repeated.
            const ssize_t wrote = ::write(file->get(), pending.data() + done, pending.size() - done);
            if (wrote < 0 && errno == EINTR) continue;
            if (wrote < 0) return fail(errno_error(errno, path));
            done += static_cast<std::size_t>(wrote);
        }
        handed_over += pending.size();
        pending.clear();
        since_flush = 0;
        last_flush = Clock::now();
        return {};
    }

    std::expected<void, JournalError> sync() {
        if (auto flushed = flush(); !flushed) return flushed;
        if (!file) return {};
        if (::fsync(file->get()) != 0) return fail(errno_error(errno, path));
        // A new file's name is durable only once its directory is synced too.
        if (!directory_synced) {
            if (auto directory = posix::open_file(parent_directory(path), O_RDONLY | O_DIRECTORY)) {
                if (::fsync(directory->get()) != 0 && errno != EINVAL) return fail(errno_error(errno, path));
            }
            directory_synced = true;
        }
        since_sync = 0;
        last_sync = Clock::now();
        return {};
    }

    template <class Encode>
    std::expected<void, JournalError> append(journal::RecordType type, Encode&& encode) {
        if (failure) return std::unexpected(*failure);
        // The length goes in front of the body but is known only after encoding, so the body is
        // built apart and then copied behind it. A body that is too large is turned down before
        // pending is touched, and that error is not kept in failure, so the writer can go on.
        body.clear();
        body.push_back(static_cast<std::uint8_t>(type));
        journal::Encoder payload(body);
        encode(payload);
        if (body.size() > journal::MAX_RECORD_BYTES) {
            return std::unexpected(JournalError{journal_error::RecordTooLarge{body.size()}});
        }
        const std::size_t start = pending.size();
        journal::Encoder frame(pending);
        frame.varint(body.size());
        pending.insert(pending.end(), body.begin(), body.end());
        // The checksum covers the length and body of this record alone, hence the subspan from
        // start, and has to be taken before its own bytes are appended.
        const std::uint32_t crc = journal::crc32c(std::span(pending).subspan(start));
        frame.little_endian(crc, journal::CHECKSUM_BYTES);
        ++since_flush;
        ++since_sync;
        return apply_policy();
    }

    // Intervals are looked at only when a record arrives; no timer runs, so an idle writer keeps
    // its pending records until a flush, sync, close or destruction. A count of 0 turns that
    // trigger off. Sync is tested first because it flushes as well.
    std::expected<void, JournalError> apply_policy() {
        if (holding) return {};
        const bool timed = policy.flush_interval || policy.sync_interval;
        const Clock::time_point now = timed ? Clock::now() : Clock::time_point{};
        if ((policy.sync_every > 0 && since_sync >= policy.sync_every) ||
            elapsed(last_sync, now, policy.sync_interval)) {
            return sync();
        }
        if ((policy.flush_every > 0 && since_flush >= policy.flush_every) ||
            elapsed(last_flush, now, policy.flush_interval)) {
            return flush();
        }
        return {};
    }
};

std::expected<JournalWriter, JournalError> JournalWriter::create(const std::string& path,
                                                                 JournalPolicy policy) {
    auto file = posix::open_file(path, O_WRONLY | O_CREAT | O_EXCL);
    if (!file) return std::unexpected(journal::io_error(file.error(), path));
    auto state = std::make_unique<State>();
    state->file.emplace(std::move(*file));
    state->path = path;
    state->policy = policy;
    std::vector<std::uint8_t>& header = state->pending;
    header.assign(journal::SIGNATURE.begin(), journal::SIGNATURE.end());
    journal::Encoder(header).little_endian(journal::FORMAT_VERSION, 4);
    // The argument is computed before the call appends anything, so the checksum covers the 12
    // bytes of signature and version, and the header comes to 16.
    journal::Encoder(header).little_endian(journal::crc32c(header), journal::CHECKSUM_BYTES);
    if (auto flushed = state->flush(); !flushed) {
        // The file is ours (O_EXCL) and holds no journal: leave nothing that would make a
        // retry say "File exists" or recover say "too short".
        state->file.reset();
        ::unlink(path.c_str());
        return std::unexpected(flushed.error());
    }
    return JournalWriter(std::move(state));
}

// A journal replayed up to `end`, reopened to append after its last good record.
struct JournalResume {
    static std::expected<JournalWriter, JournalError> open(const std::string& path, JournalPolicy policy,
                                                           const journal::FixContext& fixes,
                                                           std::uint64_t end) {
        auto file = posix::open_file(path, O_WRONLY);
        if (!file) return std::unexpected(journal::io_error(file.error(), path));
        // What replay cut off would stop the next replay before the records added now.
        if (::ftruncate(file->get(), static_cast<off_t>(end)) != 0 ||
            ::lseek(file->get(), static_cast<off_t>(end), SEEK_SET) < 0) {
            return std::unexpected(errno_error(errno, path));
        }
        auto state = std::make_unique<JournalWriter::State>();
        state->file.emplace(std::move(*file));
        state->path = path;
        state->policy = policy;
        // `fixes` must come from the same replay as `end`, or the next fix is coded against values
        // that a later replay will not have at that point. Starting handed_over at `end` makes
        // size() count the bytes already in the file.
        state->fixes = fixes;
        state->handed_over = end;
        return JournalWriter(std::move(state));
    }
};

namespace journal {
std::expected<JournalWriter, JournalError> resume_writer(const std::string& path, JournalPolicy policy,
                                                         const FixContext& fixes, std::uint64_t end) {
    return JournalResume::open(path, policy, fixes, end);
}
}  // namespace journal

JournalWriter::JournalWriter(std::unique_ptr<State> state) : state_(std::move(state)) {}
JournalWriter::JournalWriter(JournalWriter&&) noexcept = default;
JournalWriter& JournalWriter::operator=(JournalWriter&&) noexcept = default;

JournalWriter::~JournalWriter() {
    // Hands over what is pending but does not sync, and drops the error; a caller who needs to
    // know of it must call close() first.
    if (state_) (void)state_->flush();
}

std::expected<void, JournalError> JournalWriter::record_options(const BuilderOptions& options) {
    return state_->append(journal::RecordType::Options,
                          [&](journal::Encoder& out) { journal::encode_options(out, options); });
}

std::expected<void, JournalError> JournalWriter::record_fix(const NavFix& fix) {
    return state_->append(journal::RecordType::Fix,
                          [&](journal::Encoder& out) { journal::encode_fix(out, fix, state_->fixes); });
}

std::expected<void, JournalError> JournalWriter::record_report(const SatelliteReport& report) {
    return state_->append(journal::RecordType::Report,
                          [&](journal::Encoder& out) { journal::encode_report(out, report); });
}

std::expected<void, JournalError> JournalWriter::record_annotation(const Annotation& annotation) {
    return state_->append(journal::RecordType::Annotation,
                          [&](journal::Encoder& out) { journal::encode_annotation(out, annotation); });
}

std::expected<void, JournalError> JournalWriter::record_event_marker(const EventMarker& marker) {
    if (marker.is_skipped()) return {};
    return state_->append(journal::RecordType::EventMarker,
                          [&](journal::Encoder& out) { journal::encode_event_marker(out, marker); });
}

std::expected<void, JournalError> JournalWriter::record_channel(const Channel& channel) {
    return state_->append(journal::RecordType::Channel,
                          [&](journal::Encoder& out) { journal::encode_channel(out, channel); });
}

std::expected<void, JournalError> JournalWriter::record_style(const EventMarkerStyle& style) {
    return state_->append(journal::RecordType::Style,
                          [&](journal::Encoder& out) { journal::encode_style(out, style); });
}

// Records the fixes as one unit, each followed by the report at the same index if there is one.
// `reports` may be shorter than `fixes`; reports beyond the last fix are ignored.
std::expected<void, JournalError> JournalWriter::record_fixes(
    std::span<const NavFix> fixes, std::span<const std::optional<SatelliteReport>> reports) {
    State& s = *state_;
    if (s.failure) return std::unexpected(*s.failure);
    // Where the unit starts, in the buffer and in the file, and the state it is coded against.
    const std::size_t pending_before = s.pending.size();
    const std::uint64_t file_before = s.handed_over + pending_before;
    const journal::FixContext fixes_before = s.fixes;
    const std::uint64_t since_flush = s.since_flush;
    const std::uint64_t since_sync = s.since_sync;
    // While this is set, append leaves everything in pending, so a record that proves too large
    // halfway is undone in memory and the writer stays usable.
    s.holding = true;
    std::expected<void, JournalError> done;
    for (std::size_t i = 0; i < fixes.size() && done; ++i) {
        done = record_fix(fixes[i]);
        if (done && i < reports.size() && reports[i]) done = record_report(*reports[i]);
    }
    s.holding = false;
    if (done) done = s.apply_policy();
    // When the flush worked but fsync failed, pending is already empty; taking the smaller size
    // below keeps resize from growing it back with zero bytes.
    if (done) return done;
    // Nothing of the unit stays: out of the buffer, out of the file (a write may have
    // reached part of it), and the coding state as it was.
    s.pending.resize(std::min(s.pending.size(), pending_before));
    // With 1000 bytes handed over and 200 pending, the unit starts at 1200. If a write failed with
    // the file at 1500, it is cut back to 1200; at 1100 the unit had not been reached, and the
    // file is left as it is.
    if (s.file) {
        const off_t reached = ::lseek(s.file->get(), 0, SEEK_CUR);
        if (reached > static_cast<off_t>(file_before))
            (void)::ftruncate(s.file->get(), static_cast<off_t>(file_before));
    }
    s.fixes = fixes_before;
    s.since_flush = since_flush;
    s.since_sync = since_sync;
    return done;
}

std::expected<void, JournalError> JournalWriter::flush() {
    return state_->flush();
}
std::expected<void, JournalError> JournalWriter::sync() {
    return state_->sync();
}

std::expected<void, JournalError> JournalWriter::close() {
    // The result is taken before the file is let go, because flush and sync write nothing without
    // one. The file is closed even when they fail.
    auto done = state_->syncs() ? state_->sync() : state_->flush();
    state_->file.reset();
    return done;
}

std::uint64_t JournalWriter::size() const {
    // Counts records still in pending, so it can be ahead of the file's own length; a new journal
    // starts at 16.
    return state_->handed_over + state_->pending.size();
}

// Takes the writer by value, so it ends here whatever close() gives; a failure becomes a warning
// in the log and does not reach the caller.
void close_after_finish(JournalWriter writer) {
    if (auto closed = writer.close(); !closed) {
        NAVOLITH_LOG(LOG_JOURNAL, LogLevel::Warning, journal::close_failure_message(closed.error()));
    }
}

}  // namespace navolith
