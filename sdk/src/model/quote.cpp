#include "navolith/quote.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <variant>

#include "model/utf8.hpp"

namespace navolith {
namespace {

struct CodePointRange {
    char32_t first;
    char32_t last;
};

// Code points written as \u{...}: not printable, or Grapheme_Extend.
constexpr CodePointRange ESCAPED_RANGES[] = {
#include "model/unicode_tables.inc"
};

// The binary search needs the ranges sorted by code point and free of overlaps.
bool must_escape(char32_t cp) {
    // The first range whose end is not below cp is the only one that can hold it.
    const auto* it = std::lower_bound(std::begin(ESCAPED_RANGES), std::end(ESCAPED_RANGES), cp,
                                      [](const CodePointRange& r, char32_t v) { return r.last < v; });
    return it != std::end(ESCAPED_RANGES) && it->first <= cp;
}

// Digits come out lowest first and are then copied in reverse, without leading zeros: 0x7f gives
// f, 7 and is written as 7f. The do loop makes zero yield one digit, and eight slots hold any
// 32-bit value.
void append_hex_escape(std::string& out, char letter, std::uint32_t value) {
    static constexpr char DIGITS[] = "0123456789abcdef";
    std::array<char, 8> digits{};
    std::size_t n = 0;
    do {
        digits[n++] = DIGITS[value & 0xF];
        value >>= 4;
    } while (value != 0);
    out += '\\';
    out += letter;
    out += '{';
    while (n > 0) out += digits[--n];
    out += '}';
}

struct ShortEscape {
    char32_t code_point;
    std::string_view escape;
};

constexpr ShortEscape SHORT_ESCAPES[] = {
    {U'"', "\\\""}, {U'\\', "\\\\"}, {U'\t', "\\t"}, {U'\r', "\\r"}, {U'\n', "\\n"}, {U'\0', "\\0"},
};

void append_char(std::string& out, std::string_view text, std::size_t pos, const utf8::Char& ch) {
    // Short escapes are tried before the range table, so a newline is written as \n even where a
    // range covers it.
    for (const auto& [code_point, escape] : SHORT_ESCAPES) {
        if (ch.code_point == code_point) {
            out += escape;
            return;
        }
    }
    if (must_escape(ch.code_point)) {
        append_hex_escape(out, 'u', ch.code_point);
    } else {
        out.append(text.substr(pos, ch.length));
    }
}

}  // namespace

std::string quoted(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 2);
    out += '"';
    for (std::size_t pos = 0; pos < text.size();) {
        const auto decoded = utf8::decode_at(text, pos);
        if (const auto* ch = std::get_if<utf8::Char>(&decoded)) {
            append_char(out, text, pos, *ch);
            pos += ch->length;
        } else {
            // Each byte outside a well-formed sequence is shown on its own.
            append_hex_escape(out, 'x', static_cast<std::uint8_t>(text[pos]));
            ++pos;
        }
    }
    out += '"';
    return out;
}

}  // namespace navolith
