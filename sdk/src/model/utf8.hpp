#pragma once
// Strict UTF-8 decoding (no overlongs, no surrogates, nothing past U+10FFFF), shared by
// the quoted form of messages and the text field decoder.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace navolith::utf8 {

// One well-formed character.
struct Char {
    char32_t code_point;
    std::size_t length;  // 1..4 bytes
};

// An ill-formed sequence: the length of its maximal invalid prefix (1..3 bytes), or
// nothing when the input ends inside an otherwise well-formed sequence.
struct Invalid {
    std::optional<std::size_t> length;
};

// Decodes the character starting at `pos` (< text.size()).
std::variant<Char, Invalid> decode_at(std::string_view text, std::size_t pos);

// Nothing when `text` is well-formed; otherwise a description of its first ill-formed
// sequence, e.g. "invalid utf-8 sequence of 1 bytes from index 2" or
// "incomplete utf-8 byte sequence from index 5".
std::optional<std::string> first_error(std::string_view text);

}  // namespace navolith::utf8
