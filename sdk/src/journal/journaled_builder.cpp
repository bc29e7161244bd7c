// JournaledBuilder: every option and item goes to the journal first and into the builder
// only once the journal took it, so the journal never holds less than the builder.
#include "navolith/journaled_builder.hpp"

#include <unistd.h>

#include "journal/resume.hpp"
#include "result.hpp"

namespace navolith {

// Replays the journal into a fresh builder. adding_ is set even if the journal held no items, so
// set_options can no longer change what was replayed. Without a resume policy journal_ stays
// empty, and later items go to the builder alone.
std::expected<JournaledBuilder, JournalError> JournaledBuilder::recover(const std::string& path,
                                                                        std::optional<JournalPolicy> resume) {
    auto bytes = journal::read_journal_file(path);
    NAVOLITH_TRY(bytes);
    journal::ReplayEnd end;
    auto replay = journal::replay_journal_to_end(*bytes, end);
    NAVOLITH_TRY(replay);
    journal::log_recovery(path, *replay);
    JournaledBuilder recovered;
    recovered.builder_ = std::move(replay->builder);
    recovered.adding_ = true;
    if (resume) {
        // Writing continues from where replay stopped, in the file and in the fix state, because a
        // fix is coded against the fixes before it.
        auto writer = journal::resume_writer(path, *resume, end.fixes, end.end);
        NAVOLITH_TRY(writer);
        recovered.journal_.emplace(std::move(*writer));
    }
    return recovered;
}

// After the first item or after recover() a call changes nothing and still returns success.
std::expected<void, JournalError> JournaledBuilder::set_options(BuilderOptions options) {
    if (adding_) return {};
    if (journal_) NAVOLITH_TRY(journal_->record_options(options));
    builder_.set_options(std::move(options));
    return {};
}

// Also does nothing, with success, when a journal is already open or adding has begun.
std::expected<void, JournalError> JournaledBuilder::start_journal(const JournalOptions& journal) {
    if (adding_ || journal_) return {};
    auto writer = JournalWriter::create(journal.path, journal.policy);
    NAVOLITH_TRY(writer);
    // The journal starts with the options set so far, handed to the system at once.
    auto started = writer->record_options(builder_.options());
    if (started) started = writer->flush();
    if (!started) {
        ::unlink(journal.path.c_str());  // ours since create: it holds no whole journal
        return started;
    }
    // Set only once the options record is written and flushed, so after a failed start there is
    // still no journal and start_journal can be tried again.
    journal_.emplace(std::move(*writer));
    return {};
}

// Hands out the builder for an item and ends the options phase. The add methods call it after the
// journal took the item, so a failed record leaves both adding_ and the builder as they were.
NavFileBuilder& JournaledBuilder::adding() {
    adding_ = true;
    return builder_;
}

std::expected<void, JournalError> JournaledBuilder::add_fix(NavFix fix) {
    if (journal_) NAVOLITH_TRY(journal_->record_fix(fix));
    adding().add_fix(std::move(fix));
    return {};
}

std::expected<void, JournalError> JournaledBuilder::add_report(SatelliteReport report) {
    if (journal_) NAVOLITH_TRY(journal_->record_report(report));
    adding().add_report(std::move(report));
    return {};
}

std::expected<void, JournalError> JournaledBuilder::add_annotation(Annotation annotation) {
    if (journal_) NAVOLITH_TRY(journal_->record_annotation(annotation));
    adding().add_annotation(std::move(annotation));
    return {};
}

std::expected<void, JournalError> JournaledBuilder::add_event_marker(EventMarker marker) {
    if (journal_) NAVOLITH_TRY(journal_->record_event_marker(marker));
    adding().add_event_marker(std::move(marker));
    return {};
}

std::expected<void, JournalError> JournaledBuilder::add_channel(Channel channel) {
    if (journal_) NAVOLITH_TRY(journal_->record_channel(channel));
    adding().add_channel(std::move(channel));
    return {};
}

std::expected<void, JournalError> JournaledBuilder::add_style(EventMarkerStyle style) {
    if (journal_) NAVOLITH_TRY(journal_->record_style(style));
    adding().add_style(std::move(style));
    return {};
}

std::expected<void, JournalError> JournaledBuilder::add_fixes(
    std::vector<NavFix> fixes, std::vector<std::optional<SatelliteReport>> reports) {
    if (journal_) NAVOLITH_TRY(journal_->record_fixes(fixes, reports));
    NavFileBuilder& builder = adding();
    builder.reserve_fixes(fixes.size());
    for (std::size_t i = 0; i < fixes.size(); ++i) {
        builder.add_fix(std::move(fixes[i]));
        // Report i belongs to fix i and follows it directly: three fixes with one report give fix
        // 0, report 0, fix 1, fix 2.
        if (i < reports.size() && reports[i]) builder.add_report(std::move(*reports[i]));
    }
    return {};
}

std::expected<NavFile, BuildError> JournaledBuilder::finish() && {
    if (journal_) {
        // The journal is closed whether or not the build below then succeeds, and the caller gets
        // only the result of the build.
        close_after_finish(std::move(*journal_));
        journal_.reset();
    }
    return std::move(builder_).finish();
}

}  // namespace navolith
