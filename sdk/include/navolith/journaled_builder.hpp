#pragma once
// A builder that records every option and item into a journal before taking it, so that
// a recorder killed at any point leaves a journal that rebuilds what it had added. The
// journal is optional: without one it is a NavFileBuilder whose options may change until
// the first item.

#include <cstddef>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "navolith/builder.hpp"
#include "navolith/channel.hpp"
#include "navolith/errors.hpp"
#include "navolith/event_marker.hpp"
#include "navolith/journal.hpp"
#include "navolith/nav_file.hpp"
#include "navolith/records.hpp"

namespace navolith {

class JournaledBuilder {
  public:
    JournaledBuilder() = default;
    explicit JournaledBuilder(BuilderOptions options) : builder_(std::move(options)) {}

    // Rebuilds the builder from the journal at `path` (recover_journal, which logs what came
    // back). With `resume`, the builder keeps journaling into the same file under that
    // policy: the damaged tail replay cut off is removed first, and later records follow
    // the last good one.
    [[nodiscard]] static std::expected<JournaledBuilder, JournalError> recover(
        const std::string& path, std::optional<JournalPolicy> resume = std::nullopt);

    const BuilderOptions& options() const { return builder_.options(); }
    // Whether an item was added (or the builder was recovered): the options are fixed.
    bool is_adding() const { return adding_; }
    bool has_journal() const { return journal_.has_value(); }

    // Replaces the options; a journal records them first and, when it fails, the options
    // stay as they were. Only while !is_adding(); later calls change nothing.
    [[nodiscard]] std::expected<void, JournalError> set_options(BuilderOptions options);

    // Creates the journal (JournalWriter::create: an existing file is refused), records the
    // options so far and hands them to the system. A creation that fails part way removes
    // the file it made. Only while !is_adding() and without a journal.
    [[nodiscard]] std::expected<void, JournalError> start_journal(const JournalOptions& journal);

    // Each records the item, then adds it; an item the journal refuses is not added.
    [[nodiscard]] std::expected<void, JournalError> add_fix(NavFix fix);
    [[nodiscard]] std::expected<void, JournalError> add_report(SatelliteReport report);
    [[nodiscard]] std::expected<void, JournalError> add_annotation(Annotation annotation);
    [[nodiscard]] std::expected<void, JournalError> add_event_marker(EventMarker marker);
    [[nodiscard]] std::expected<void, JournalError> add_channel(Channel channel);
    [[nodiscard]] std::expected<void, JournalError> add_style(EventMarkerStyle style);
    // Every fix (each with its report when `reports`, empty or one per fix, holds one)
    // goes into both the journal and the builder, or none into either.
    [[nodiscard]] std::expected<void, JournalError> add_fixes(
        std::vector<NavFix> fixes, std::vector<std::optional<SatelliteReport>> reports);

    // Closes the journal (close_after_finish), then finishes the builder.
    [[nodiscard]] std::expected<NavFile, BuildError> finish() &&;

  private:
    NavFileBuilder& adding();
    NavFileBuilder builder_;
    bool adding_ = false;
    std::optional<JournalWriter> journal_;
};

}  // namespace navolith
