/*
 * Decodes UTF-8 strictly, one character at a time, and puts the first ill-formed sequence into
 * words for an error. decode_at classifies the lead byte, then tests each byte after it, the
 * second against a range that depends on the lead. first_error steps through the text by the
 * length of each decoded character and stops at the first failure. No state is kept between calls.
 */
#include "model/utf8.hpp"

namespace navolith::utf8 {
namespace {

std::size_t sequence_length(std::uint8_t lead) {
    if (lead < 0x80) return 1;
    if (lead >= 0xC2 && lead <= 0xDF) return 2;
    if (lead >= 0xE0 && lead <= 0xEF) return 3;
    if (lead >= 0xF0 && lead <= 0xF4) return 4;
    return 0;  // a continuation byte, an overlong lead (C0, C1) or past U+10FFFF
}

// The second byte's range is narrower after some leads: that is what rules out
// overlong forms, surrogates and code points past U+10FFFF.
bool second_byte_fits(std::uint8_t lead, std::uint8_t second) {
    switch (lead) {
        case 0xE0:
            return second >= 0xA0 && second <= 0xBF;
        case 0xED:
            return second >= 0x80 && second <= 0x9F;
        case 0xF0:
            return second >= 0x90 && second <= 0xBF;
        case 0xF4:
            return second >= 0x80 && second <= 0x8F;
        default:
            return second >= 0x80 && second <= 0xBF;
    }
}

bool is_continuation(std::uint8_t byte) {
    return (byte & 0xC0) == 0x80;
}

}  // namespace

std::variant<Char, Invalid> decode_at(std::string_view text, std::size_t pos) {
    const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(text[pos + i]); };
    const std::uint8_t lead = byte(0);
    const std::size_t length = sequence_length(lead);
    if (length == 1) return Char{lead, 1};
    if (length == 0) return Invalid{1};

    // The mask keeps the lead's payload bits, and each later byte adds six: E2 82 AC has length 3,
    // so E2 & 0F leaves 2, and the result is 0x20AC.
    char32_t code_point = lead & (0xFF >> (length + 1));
    for (std::size_t i = 1; i < length; ++i) {
        // The end is tested before the byte is read, so a text cut short after valid bytes gives
        // no length.
        if (pos + i >= text.size()) return Invalid{std::nullopt};
        const bool fits = i == 1 ? second_byte_fits(lead, byte(1)) : is_continuation(byte(i));
        // The misfit itself is not counted, since it may start a character of its own: E2 82 41
        // gives length 2.
        if (!fits) return Invalid{i};
        code_point = (code_point << 6) | (byte(i) & 0x3F);
    }
    return Char{code_point, length};
}

std::optional<std::string> first_error(std::string_view text) {
    for (std::size_t pos = 0; pos < text.size();) {
        const auto decoded = decode_at(text, pos);
        if (const auto* ch = std::get_if<Char>(&decoded)) {
            pos += ch->length;
            continue;
        }
        const auto& invalid = std::get<Invalid>(decoded);
        if (!invalid.length) return "incomplete utf-8 byte sequence from index " + std::to_string(pos);
        return "invalid utf-8 sequence of " + std::to_string(*invalid.length) + " bytes from index " +
               std::to_string(pos);
    }
    return std::nullopt;
}

}  // namespace navolith::utf8
