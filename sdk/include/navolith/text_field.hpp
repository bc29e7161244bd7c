#pragma once
// Fixed-width text fields: UTF-8, at most W - 1 bytes, nul-padded to W.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "navolith/errors.hpp"

namespace navolith {

// Widths of the file's text fields.
inline constexpr std::size_t VARIANT_PATH_WIDTH = 256;
inline constexpr std::size_t LABEL_WIDTH = 256;
inline constexpr std::size_t ANNOTATION_WIDTH = 512;
inline constexpr std::size_t ICON_NAME_WIDTH = 32;
inline constexpr std::size_t COLOR_WIDTH = 8;

// Whether `text` fits a field of `width`: no nul byte (checked first), fewer than
// `width` bytes. The error is NulByte or TooLong.
[[nodiscard]] std::expected<void, FieldError> check_text_field(std::string_view text, std::size_t width);

// Writes the row of `text` (absent = empty) into `row`, which is `width` bytes.
// Errors are FieldWrite with `group` and `dataset`.
[[nodiscard]] std::expected<void, FileError> encode_text_field_into(std::span<std::uint8_t> row,
                                                                    std::string_view group,
                                                                    std::string_view dataset,
                                                                    std::optional<std::string_view> text);

// The row of `text` as a new string of `width` bytes.
[[nodiscard]] std::expected<std::string, FileError> encode_text_field(std::string_view group,
                                                                      std::string_view dataset,
                                                                      std::optional<std::string_view> text,
                                                                      std::size_t width);

// The text of one row (possibly empty). Checks, in order: width, terminator,
// trailing bytes, UTF-8.
[[nodiscard]] std::expected<std::string, FieldError> decode_text_field(std::span<const std::uint8_t> row,
                                                                       std::size_t width);

// Position of the first nul byte of `text`, if any.
std::optional<std::size_t> find_nul(std::string_view text);

}  // namespace navolith
