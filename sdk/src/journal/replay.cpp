// Replay: check the header, then take record after record until the end of the journal
// or the first record that is torn or damaged.
#include <fcntl.h>

#include <algorithm>

#include "journal/crc32c.hpp"
#include "journal/messages.hpp"
#include "journal/records.hpp"
#include "journal/resume.hpp"
#include "journal/wire.hpp"
#include "navolith/journal.hpp"
#include "navolith/log.hpp"
#include "navolith/quote.hpp"
#include "result.hpp"
#include "storage/posix_file.hpp"

namespace navolith {
namespace {

using journal::RecordType;

std::uint32_t load_le32(std::span<const std::uint8_t> bytes) {
    journal::Decoder in(bytes.first(4));
    return static_cast<std::uint32_t>(in.little_endian(4));
}

// The size check comes first because the later ones read fixed offsets: the signature at 0 to 7,
// the version at 8 to 11, the checksum at 12 to 15.
[[nodiscard]] std::expected<void, JournalError> check_header(std::span<const std::uint8_t> bytes) {
    if (bytes.size() < journal::HEADER_BYTES)
        return std::unexpected(JournalError{journal_error::TooShort{bytes.size()}});
    if (!std::equal(journal::SIGNATURE.begin(), journal::SIGNATURE.end(), bytes.begin())) {
        return std::unexpected(JournalError{journal_error::NoSignature{}});
    }
    // The checksum is compared before the version, so a damaged version field is reported as a bad
    // checksum, and UnsupportedVersion is left for intact headers that carry another number.
    if (journal::crc32c(bytes.first(12)) != load_le32(bytes.subspan(12))) {
        return std::unexpected(JournalError{journal_error::HeaderChecksum{}});
    }
    if (const std::uint32_t version = load_le32(bytes.subspan(8)); version != journal::FORMAT_VERSION) {
        return std::unexpected(JournalError{journal_error::UnsupportedVersion{version}});
    }
    return {};
}

// The offset and the leftover bytes stay unset here; replay_journal_to_end fills them in, since
// its loop knows where the record began.
JournalCut make_cut(JournalCut::Reason reason, std::uint64_t value = 0, std::string detail = {}) {
    JournalCut cut;
    cut.reason = reason;
    cut.value = value;
    cut.detail = std::move(detail);
    return cut;
}

// Replays records into one builder, keeping the options for the end.
class Replayer {
  public:
    // Applies one record; a failure is the cut it causes.
    std::optional<JournalCut> apply(std::uint8_t type, std::span<const std::uint8_t> payload) {
        std::optional<std::string> failure;
        // Shared by the item kinds: a decoded value is moved into the builder and counted, or its
        // error text is kept for the cut below. A failed decode adds nothing to the builder.
        auto take = [&](auto decoded, auto&& add) {
            if (!decoded) {
                failure = std::move(decoded.error());
                return;
            }
            add(std::move(*decoded));
            ++items_;
        };
        NavFileBuilder& b = builder_;
        switch (static_cast<RecordType>(type)) {
            case RecordType::Options:
                // Options are not an item: they count in records_ but not in items_. A further
                // options record replaces the one before, so the last one read before a cut is
                // what finish() hands to the builder.
                if (auto decoded = journal::decode_options(payload)) {
                    options_ = std::move(*decoded);
                } else {
                    failure = std::move(decoded.error());
                }
                break;
            case RecordType::Fix:
                // Decoding a fix depends on the fixes before it through fixes_, so fix records
                // must be applied in journal order with none left out.
                take(journal::decode_fix(payload, fixes_), [&](NavFix v) { b.add_fix(std::move(v)); });
                break;
            case RecordType::Report:
                take(journal::decode_report(payload), [&](SatelliteReport v) { b.add_report(std::move(v)); });
                break;
            case RecordType::Annotation:
                take(journal::decode_annotation(payload),
                     [&](Annotation v) { b.add_annotation(std::move(v)); });
                break;
            case RecordType::EventMarker:
                take(journal::decode_event_marker(payload),
                     [&](EventMarker v) { b.add_event_marker(std::move(v)); });
                break;
            case RecordType::Channel:
                take(journal::decode_channel(payload), [&](Channel v) { b.add_channel(std::move(v)); });
                break;
            case RecordType::Style:
                take(journal::decode_style(payload), [&](EventMarkerStyle v) { b.add_style(std::move(v)); });
                break;
            // A type this switch does not know ends the replay even though its checksum matched;
            // it is not stepped over. The cut carries the type's number.
            default:
                return make_cut(JournalCut::Reason::UnknownType, type);
        }
        if (failure) return make_cut(JournalCut::Reason::Content, 0, std::move(*failure));
        ++records_;
        return std::nullopt;
    }

    JournalReplay finish(std::optional<JournalCut> cut) && {
        builder_.set_options(std::move(options_));
        return JournalReplay{std::move(builder_), items_, records_, std::move(cut)};
    }

    const journal::FixContext& fix_context() const { return fixes_; }

  private:
    NavFileBuilder builder_;
    std::uint64_t items_ = 0;
    std::uint64_t records_ = 0;
    BuilderOptions options_;
    journal::FixContext fixes_;
};

// The next record at `offset`, applied; the cut when it cannot be.
std::optional<JournalCut> replay_record(Replayer& replayer, std::span<const std::uint8_t> rest,
                                        std::size_t& taken) {
    // `taken` is written only once the record has been applied, so on a cut it keeps the caller's
    // zero and the offset stays at the start of the bad record.
    bool overlong = false;
    auto length = journal::read_varint_prefix(rest, overlong);
    if (!length) return make_cut(JournalCut::Reason::Torn);
    if (overlong) return make_cut(JournalCut::Reason::Content, 0, "a record length longer than 64 bits");
    // Checked before the length is used to add or slice: with a body of at most 2^31 bytes, the
    // sum below cannot overflow a 64-bit size.
    if (length->value > journal::MAX_RECORD_BYTES) {
        return make_cut(JournalCut::Reason::Length, length->value);
    }
    if (length->value == 0) return make_cut(JournalCut::Reason::Content, 0, "an empty record");
    // For a body of 200 bytes the length takes two bytes, so framed is 202 and the whole record
    // 206 with its checksum. The checksum covers the length bytes too, hence framed and not just
    // the body.
    const std::size_t framed = length->length + length->value;
    if (rest.size() < framed + journal::CHECKSUM_BYTES) return make_cut(JournalCut::Reason::Torn);
    if (journal::crc32c(rest.first(framed)) != load_le32(rest.subspan(framed))) {
        return make_cut(JournalCut::Reason::Checksum);
    }
    const auto body = rest.subspan(length->length, length->value);
    if (auto cut = replayer.apply(body[0], body.subspan(1))) return cut;
    taken = framed + journal::CHECKSUM_BYTES;
    return std::nullopt;
}

}  // namespace

namespace journal {

std::expected<std::vector<std::uint8_t>, JournalError> read_journal_file(const std::string& path) {
    // The reader's own whole-file read: a device or a pipe is refused before anything is
    // read, so /dev/zero cannot fill memory.
    auto file = posix::open_file(path, O_RDONLY);
    if (!file) return std::unexpected(io_error(file.error(), path));
    auto bytes = posix::read_all(file->get());
    if (!bytes) return std::unexpected(io_error(bytes.error(), path));
    return std::move(*bytes);
}

void log_recovery(const std::string& path, const JournalReplay& replay) {
    const JournalCut* cut = replay.cut ? &*replay.cut : nullptr;
    NAVOLITH_LOG(LOG_JOURNAL, cut ? LogLevel::Warning : LogLevel::Info,
                 recovery_message(quoted(path), replay.items, cut));
}

std::expected<JournalReplay, JournalError> replay_journal_to_end(std::span<const std::uint8_t> bytes,
                                                                 ReplayEnd& end) {
    NAVOLITH_TRY(check_header(bytes));
    Replayer replayer;
    std::size_t offset = journal::HEADER_BYTES;
    std::optional<JournalCut> cut;
    while (offset < bytes.size() && !cut) {
        std::size_t taken = 0;
        cut = replay_record(replayer, bytes.subspan(offset), taken);
        if (cut) {
            // In a 100-byte journal whose record at offset 60 is bad, the cut says offset 60 and
            // 40 bytes: everything up to the end, even if later records are intact.
            cut->offset = offset;
            cut->bytes = bytes.size() - offset;
        }
        offset += taken;
    }
    // The offset and the coding state belong together: a writer that appends at `end` must code
    // its next fix against these very values. Both are set with or without a cut, and left alone
    // when the header check fails.
    end.fixes = replayer.fix_context();
    end.end = offset;
    return std::move(replayer).finish(std::move(cut));
}

}  // namespace journal

std::expected<JournalReplay, JournalError> replay_journal(std::span<const std::uint8_t> bytes) {
    journal::ReplayEnd end;
    return journal::replay_journal_to_end(bytes, end);
}

// A cut still counts as success and shows up in the result and the log. Only an unreadable file or
// a bad header gives an error, and then nothing is logged here.
std::expected<JournalReplay, JournalError> recover_journal(const std::string& path) {
    auto bytes = journal::read_journal_file(path);
    NAVOLITH_TRY(bytes);
    auto replay = replay_journal(*bytes);
    if (replay) journal::log_recovery(path, *replay);
    return replay;
}

}  // namespace navolith
