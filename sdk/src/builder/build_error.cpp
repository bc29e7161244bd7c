/*
 * Turns a BuildError into the sentence a caller reads. message() visits the detail variant, and
 * overload resolution picks the render_detail for the alternative it holds, so a new alternative
 * needs its own overload before this compiles. The overloads build their text from the counts,
 * name or time carried in the error.
 */
#include <string>
#include <vector>

#include "navolith/errors.hpp"
#include "navolith/quote.hpp"

namespace navolith {
namespace {

// "2 satellite report(s), 1 annotation(s) and 4 event marker(s)": the non-zero counts,
// the last two joined with "and".
std::string items_without_fix(const build_error::NoNavFix& e) {
    // Zero counts add no part, so the text is empty if all three are zero; finish() raises
    // NoNavFix only when at least one is not.
    std::vector<std::string> parts;
    if (e.reports != 0) parts.push_back(std::to_string(e.reports) + " satellite report(s)");
    if (e.annotations != 0) parts.push_back(std::to_string(e.annotations) + " annotation(s)");
    if (e.event_markers != 0) parts.push_back(std::to_string(e.event_markers) + " event marker(s)");
    std::string text;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        // With three parts, i = 1 adds ", " and i = 2 adds " and "; with two parts, i = 1 is
        // already the last.
        if (i > 0) text += (i + 1 == parts.size()) ? " and " : ", ";
        text += parts[i];
    }
    return text;
}

std::string render_detail(const build_error::NoNavFix& e) {
    return items_without_fix(e) +
           " have no nav fix to take a position from: at least one nav fix is required";
}

std::string render_detail(const build_error::AnnotationsOutside& e) {
    return std::to_string(e.count) + " annotation(s) fall outside the nav fix time range";
}

std::string render_detail(const build_error::EventMarkersOutside& e) {
    return std::to_string(e.count) + " event marker(s) fall outside the nav fix time range";
}

std::string render_detail(const build_error::DuplicateChannel& e) {
    return "two channels share the name " + quoted(e.name) + "; channel names must be unique";
}

std::string render_detail(const build_error::GhostTimeOutOfRange& e) {
    return "a ghost nav fix at " + std::to_string(e.micros) +
           " microseconds is past the range a UTC timestamp covers";
}

}  // namespace

std::string BuildError::message() const {
    return std::visit([](const auto& d) { return render_detail(d); }, detail);
}

}  // namespace navolith
