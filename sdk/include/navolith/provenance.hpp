#pragma once
// Which build of the SDK wrote a file: version, source revision and commit time.

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "navolith/records.hpp"
#include "navolith/timestamp.hpp"

namespace navolith {

struct BuildInfo {
    std::string_view version;      // "0.1.0"
    std::string_view git_commit;   // 40 lowercase hexadecimal digits
    std::string_view commit_time;  // RFC 3339, whole seconds, "Z"
};

// The constants of the running build.
BuildInfo build_info();

// Overwrites the three provenance fields of `meta` from build_info().
void stamp_provenance(Meta& meta);

// An RFC 3339 date-time converted to UTC, or the parser's description of the failure:
// "input is out of range", "no possible date and time matching input", "input is not
// enough for unique date and time", "input contains invalid characters", "premature end
// of input", "trailing input", "bad or unsupported format string".
[[nodiscard]] std::expected<Timestamp, std::string_view> parse_rfc3339(std::string_view text);

// parse_rfc3339, with the warning "{subject} is {quoted text}, which is not RFC 3339:
// {description}" on navolith_sdk.provenance when it fails.
std::optional<Timestamp> parse_commit_time(std::string_view subject, std::string_view text);

// "2024-03-01T12:30:05Z": whole seconds, fraction dropped.
std::string format_commit_time(Timestamp t);

}  // namespace navolith
