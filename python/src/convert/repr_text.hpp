#pragma once
// The pieces the reprs are made of.

#include <optional>
#include <string>

#include "navolith/timestamp.hpp"

namespace navolith::py {

// Fixed notation with six digits after the point, correctly rounded (ties to even),
// the sign of -0.0 kept; "NaN", "inf", "-inf".
std::string fixed6(double value);

// "None", or Some("...") with the text quoted and escaped.
std::string optional_repr(const std::optional<std::string>& text);

// 2024-05-01T12:00:00Z; a fraction of three digits for whole milliseconds, six otherwise.
std::string render_utc(Timestamp timestamp);

}  // namespace navolith::py
