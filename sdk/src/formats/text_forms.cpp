/*
 * Writes numbers and texts the way Python's repr() does and strips white space the way str.strip()
 * does. A float is first turned into its shortest scientific form, taken apart into sign, digits
 * and exponent, and put together again in the notation Python would choose. Stripping asks a
 * helper for the length of one space at either end until there is none.
 */
#include "formats/text_forms.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdlib>

namespace navolith::formats {
namespace {

// The white space str.strip() removes beyond ASCII, as UTF-8: NEL, NBSP, OGHAM SPACE
// MARK, the spaces U+2000 to U+200A, the line and paragraph separators, NNBSP, MMSP and
// the ideographic space.
constexpr std::array<std::string_view, 19> WIDE_SPACES = {
    "\u0085", "\u00a0", "\u1680", "\u2000", "\u2001", "\u2002", "\u2003", "\u2004", "\u2005", "\u2006",
    "\u2007", "\u2008", "\u2009", "\u200a", "\u2028", "\u2029", "\u202f", "\u205f", "\u3000"};

bool is_ascii_space(char c) {
    return (c >= '\t' && c <= '\r') || (c >= '\x1c' && c <= '\x1f') || c == ' ';
}

// The length of the white space `text` starts (or, with `at_end`, ends) with; 0 for none.
std::size_t space_length(std::string_view text, bool at_end) {
    if (text.empty()) return 0;
    if (is_ascii_space(at_end ? text.back() : text.front())) return 1;
    // Each space is compared as its whole UTF-8 sequence, so the length is 2 or 3 bytes and a
    // character is never cut in half.
    for (std::string_view space : WIDE_SPACES) {
        if (at_end ? text.ends_with(space) : text.starts_with(space)) return space.size();
    }
    return 0;
}

}  // namespace

std::string python_float_repr(double value) {
    // The sign of a NaN is not shown, as in Python.
    if (std::isnan(value)) return "nan";
    if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
    std::array<char, 64> buffer{};
    // The shortest digits, as d.ddde±x; Python then picks the notation by the exponent.
    auto [end, error] =
        std::to_chars(buffer.data(), buffer.data() + buffer.size(), value, std::chars_format::scientific);
    std::string_view scientific(buffer.data(), static_cast<std::size_t>(end - buffer.data()));
    const std::size_t e = scientific.find('e');
    std::string_view mantissa = scientific.substr(0, e);
    // atoi needs a terminated string, hence the copy; it reads both "+16" and "-05".
    const int exponent = std::atoi(std::string(scientific.substr(e + 1)).c_str());
    std::string sign;
    if (mantissa.front() == '-') {
        sign = "-";
        mantissa.remove_prefix(1);
    }
    // The digits without their point: 12.5 arrives as "1.25e+01" and leaves "125" with exponent 1.
    std::string digits;
    for (char c : mantissa) {
        if (c != '.') digits += c;
    }
    if (exponent < -4 || exponent >= 16) {
        std::string text = sign + digits.substr(0, 1);
        if (digits.size() > 1) text += "." + digits.substr(1);
        std::string power = std::to_string(std::abs(exponent));
        // Python writes at least two exponent digits, as in "1e-05".
        if (power.size() < 2) power = "0" + power;
        return text + (exponent < 0 ? "e-" : "e+") + power;
    }
    // 0.00015 has digits "15" and exponent -4, so three zeros go after the point.
    if (exponent < 0) return sign + "0." + std::string(static_cast<std::size_t>(-exponent - 1), '0') + digits;
    const auto whole = static_cast<std::size_t>(exponent) + 1;
    // A whole number is filled up with zeros and keeps ".0": 91.0 has digits "91" and whole 2.
    // Zero gives "0.0", and negative zero "-0.0".
    if (digits.size() <= whole) return sign + digits + std::string(whole - digits.size(), '0') + ".0";
    return sign + digits.substr(0, whole) + "." + digits.substr(whole);
}

std::string python_text_repr(std::string_view text) {
    const bool double_quotes =
        text.find('\'') != std::string_view::npos && text.find('"') == std::string_view::npos;
    const char quote = double_quotes ? '"' : '\'';
    std::string shown(1, quote);
    for (char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        // Only the quote in use is escaped, so a text with both kinds is set in single quotes and
        // its double quotes stay bare.
        if (c == quote || c == '\\') {
            shown += '\\';
            shown += c;
        } else if (c == '\t') {
            shown += "\\t";
        } else if (c == '\n') {
            shown += "\\n";
        } else if (c == '\r') {
            shown += "\\r";
        } else if (byte < 0x20 || byte == 0x7f) {
            static constexpr char HEX[] = "0123456789abcdef";
            shown += "\\x";
            shown += HEX[byte >> 4];
            shown += HEX[byte & 0xF];
        } else {
            shown += c;
        }
    }
    return shown + quote;
}

// Text of nothing but white space ends up empty, for which space_length gives 0 and both loops
// stop. The result is a view into the caller's text.
std::string_view python_strip(std::string_view text) {
    while (auto n = space_length(text, false)) text.remove_prefix(n);
    while (auto n = space_length(text, true)) text.remove_suffix(n);
    return text;
}

}  // namespace navolith::formats
