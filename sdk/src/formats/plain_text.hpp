#pragma once
// The everyday spellings of numbers and UTC times in text, read without the interpreter.
// Each reader takes only the spellings whose value it knows to be exactly what Python's
// float() or datetime.fromisoformat() make of them, and gives nothing for every other
// text: the caller then asks Python, so the outcome is always Python's.

#include <cstdint>
#include <optional>
#include <string_view>

namespace navolith::formats {

// Whether every byte is below 0x80.
bool is_ascii(std::string_view text);

// `text` without the leading and trailing characters that str.strip() removes among the
// ASCII ones (tab to carriage return, the four separators 0x1c to 0x1f, the space).
std::string_view strip_ascii_space(std::string_view text);

// A decimal such as "-12.5", ".5", "7." or "1.25e-3": an optional sign, digits with at
// most one point, an optional exponent. Nothing for any other text (underscores,
// "inf", "nan", spaces) and for a value that overflows or underflows.
std::optional<double> plain_decimal(std::string_view text);

// "inf", "infinity" and "nan" in any case with an optional sign, as float() reads them.
std::optional<double> python_special_float(std::string_view text);

// "YYYY-MM-DDTHH:MM:SS", then optionally "." and 1 to 6 digits, then optionally "Z" or
// "+HH:MM" / "-HH:MM" (none is UTC), as microseconds since 1970-01-01T00:00:00Z. Nothing
// for any other text, for an invalid date or time, and for the years 1 and 9999 (where
// an offset can leave the calendar).
std::optional<std::int64_t> plain_utc_micros(std::string_view text);

}  // namespace navolith::formats
