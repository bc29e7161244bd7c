// JournalWriter: records built in a reused buffer, handed to the system and synced to the
// device as the policy says, all on the calling thread.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "journal/crc32c.hpp"
#include "journal/messages.hpp"
#include "journal/records.hpp"
#include "journal/wire.hpp"
#include "navolith/journal.hpp"
#include "navolith/log.hpp"
#include "result.hpp"
#include "storage/posix_file.hpp"

namespace navolith {
namespace {

using Clock = std::chrono::steady_clock;

JournalError io_error(const FileError& error) {
    if (const auto* io = std::get_if<file_error::Io>(&error.detail))
        return {journal_error::Io{io->description}};
    return {journal_error::Io{error.message()}};
}

JournalError errno_error(int errnum) {
    return io_error(io_error_from_errno(errnum));
}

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

struct JournalWriter::State {
    std::optional<posix::FileDescriptor> file;
    std::string path;
    JournalPolicy policy;
    std::vector<std::uint8_t> pending;  // records not yet handed to the system
    std::vector<std::uint8_t> body;     // the record being built
    journal::FixContext fixes;
    std::uint64_t handed_over = 0;  // bytes
    std::uint64_t since_flush = 0;  // records
    std::uint64_t since_sync = 0;   // records
    Clock::time_point last_flush = Clock::now();
    Clock::time_point last_sync = last_flush;
    bool directory_synced = false;
    std::optional<JournalError> failure;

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
            const ssize_t wrote = ::write(file->get(), pending.data() + done, pending.size() - done);
            if (wrote < 0 && errno == EINTR) continue;
            if (wrote < 0) return fail(errno_error(errno));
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
        if (::fsync(file->get()) != 0) return fail(errno_error(errno));
        // A new file's name is durable only once its directory is synced too.
        if (!directory_synced) {
            if (auto directory = posix::open_file(parent_directory(path), O_RDONLY | O_DIRECTORY)) {
                if (::fsync(directory->get()) != 0 && errno != EINVAL) return fail(errno_error(errno));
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
        const std::uint32_t crc = journal::crc32c(std::span(pending).subspan(start));
        frame.little_endian(crc, journal::CHECKSUM_BYTES);
        ++since_flush;
        ++since_sync;
        return apply_policy();
    }

    std::expected<void, JournalError> apply_policy() {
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
    if (!file) return std::unexpected(io_error(file.error()));
    auto state = std::make_unique<State>();
    state->file.emplace(std::move(*file));
    state->path = path;
    state->policy = policy;
    std::vector<std::uint8_t>& header = state->pending;
    header.assign(journal::SIGNATURE.begin(), journal::SIGNATURE.end());
    journal::Encoder(header).little_endian(journal::FORMAT_VERSION, 4);
    journal::Encoder(header).little_endian(journal::crc32c(header), journal::CHECKSUM_BYTES);
    NAVOLITH_TRY(state->flush());
    return JournalWriter(std::move(state));
}

JournalWriter::JournalWriter(std::unique_ptr<State> state) : state_(std::move(state)) {}
JournalWriter::JournalWriter(JournalWriter&&) noexcept = default;
JournalWriter& JournalWriter::operator=(JournalWriter&&) noexcept = default;

JournalWriter::~JournalWriter() {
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

std::expected<void, JournalError> JournalWriter::flush() {
    return state_->flush();
}
std::expected<void, JournalError> JournalWriter::sync() {
    return state_->sync();
}

std::expected<void, JournalError> JournalWriter::close() {
    auto done = state_->syncs() ? state_->sync() : state_->flush();
    state_->file.reset();
    return done;
}

std::uint64_t JournalWriter::size() const {
    return state_->handed_over + state_->pending.size();
}

void close_after_finish(JournalWriter writer) {
    if (auto closed = writer.close(); !closed) {
        NAVOLITH_LOG(LOG_JOURNAL, LogLevel::Warning, journal::close_failure_message(closed.error()));
    }
}

}  // namespace navolith
