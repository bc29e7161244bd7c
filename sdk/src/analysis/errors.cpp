// Every text of the analysis area.
#include <string>

#include "navolith/analysis.hpp"
#include "overloaded.hpp"

namespace navolith::analysis {

// Turns the error alternative held in `detail` into one line of English. The visit picks the
// lambda by the alternative's type, and as there is no catch-all, a new alternative needs its own
// text here to compile.
std::string AnalysisError::message() const {
    using std::to_string;
    return std::visit(
        Overloaded{
            [](const analysis_error::ColumnLength& e) {
                return "column " + e.column + " has " + to_string(e.rows) + " rows where lat has " +
                       to_string(e.expected);
            },
            [](const analysis_error::MissingTime& e) { return "row " + to_string(e.row) + " has no time"; },
            [](const analysis_error::TimeGoesBack& e) {
                // Needs a row of 1 or more, since the text names its predecessor: row 5 is
                // reported against row 4.
                return "row " + to_string(e.row) + " is earlier than row " + to_string(e.row - 1) +
                       ": rows must be in time order";
            },
            [](const analysis_error::BadParameter& e) { return e.name + " must be " + e.requirement; },
            [](const analysis_error::SegmentStart& e) {
                return "segment start " + to_string(e.row) + " is not a row of the " + to_string(e.rows) +
                       " rows";
            },
        },
        detail);
}

}  // namespace navolith::analysis
