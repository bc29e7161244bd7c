/*
 * Converts between texts and fixed-width, zero-padded byte fields. Both encoders go through
 * check_text_field before any byte is written, and the decoder accepts only rows of the shape they
 * produce: UTF-8 text, a terminator, then zeros to the end. A missing text is encoded like an
 * empty one, so decoding gives an empty string for both.
 */
#include "navolith/text_field.hpp"

#include <algorithm>
#include <cstring>

#include "model/utf8.hpp"
#include "result.hpp"

namespace navolith {
namespace {

// The longest text a field of `width` holds: one byte is kept for the terminator.
std::size_t text_limit(std::size_t width) {
    // Width 0 is handled apart because the unsigned subtraction would wrap around to a huge limit.
    return width == 0 ? 0 : width - 1;
}

}  // namespace

std::optional<std::size_t> find_nul(std::string_view text) {
    const std::size_t pos = text.find('\0');
    if (pos == std::string_view::npos) return std::nullopt;
    return pos;
}

std::expected<void, FieldError> check_text_field(std::string_view text, std::size_t width) {
    // The nul check comes first, so a text that is also too long is reported as having a nul byte.
    if (const auto nul = find_nul(text)) {
        return std::unexpected(FieldError{field_error::NulByte{std::string(text), *nul}});
    }
    // Equality is refused too, since the terminator needs a byte. Width 8 takes 7 bytes, and a
    // text of 8 bytes fails with a limit of 7. Sizes are bytes, not characters.
    if (text.size() >= width) {
        return std::unexpected(
            FieldError{field_error::TooLong{std::string(text), text.size(), text_limit(width)}});
    }
    return {};
}

std::expected<void, FileError> encode_text_field_into(std::span<std::uint8_t> row, std::string_view group,
                                                      std::string_view dataset,
                                                      std::optional<std::string_view> text) {
    const std::string_view content = text.value_or(std::string_view{});
    if (auto fits = check_text_field(content, row.size()); !fits) {
        return std::unexpected(FileError{
            file_error::FieldWrite{std::string(group), std::string(dataset), std::move(fits.error())}});
    }
    // Filling comes after the check, so a refused text leaves the row as it was. It also clears
    // old content that a shorter text would not cover.
    std::fill(row.begin(), row.end(), std::uint8_t{0});
    if (!content.empty()) std::memcpy(row.data(), content.data(), content.size());
    return {};
}

std::expected<std::string, FileError> encode_text_field(std::string_view group, std::string_view dataset,
                                                        std::optional<std::string_view> text,
                                                        std::size_t width) {
    // The returned string has exactly width bytes, padding included, so its size is not the length
    // of the text.
    std::string row(width, '\0');
    const std::span<std::uint8_t> bytes(reinterpret_cast<std::uint8_t*>(row.data()), row.size());
    NAVOLITH_TRY(encode_text_field_into(bytes, group, dataset, text));
    return row;
}

std::expected<std::string, FieldError> decode_text_field(std::span<const std::uint8_t> row,
                                                         std::size_t width) {
    if (row.size() != width) {
        return std::unexpected(FieldError{field_error::Width{row.size(), width}});
    }
    const auto terminator = std::find(row.begin(), row.end(), std::uint8_t{0});
    if (terminator == row.end()) {
        return std::unexpected(FieldError{field_error::NoTerminator{width}});
    }
    // With width 4, "a", 0, "b", 0 fails at offset 2, because bytes after the terminator would
    // otherwise be dropped silently.
    const auto trailing = std::find_if(terminator, row.end(), [](std::uint8_t b) { return b != 0; });
    if (trailing != row.end()) {
        return std::unexpected(
            FieldError{field_error::TrailingByte{static_cast<std::uint64_t>(trailing - row.begin())}});
    }
    std::string text(reinterpret_cast<const char*>(row.data()),
                     static_cast<std::size_t>(terminator - row.begin()));
    if (auto description = utf8::first_error(text)) {
        return std::unexpected(FieldError{field_error::NotUtf8{std::move(*description)}});
    }
    return text;
}

}  // namespace navolith
