#pragma once
// How format readers show numbers and texts in their messages, and strip texts: the
// forms Python's repr() and str.strip() give, so a message reads the same whichever face
// the reader is used from.

#include <string>
#include <string_view>

namespace navolith::formats {

// repr() of a float: the shortest text that reads back to the same value, in fixed
// notation for exponents from -4 to 15 ("0.0001", "1e+16", "91.0", "inf", "nan").
std::string python_float_repr(double value);

// repr() of an ASCII text: in single quotes (double quotes when it holds a single quote
// and no double quote), backslash escapes for the quote, the backslash and control bytes.
// Bytes from 0x80 on are kept as they are.
std::string python_text_repr(std::string_view text);

// `text` (UTF-8) without the leading and trailing white space str.strip() removes.
std::string_view python_strip(std::string_view text);

}  // namespace navolith::formats
