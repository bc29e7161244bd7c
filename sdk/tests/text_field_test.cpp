/*
 * Checks how text is stored in fixed-width rows padded with nuls, and how it is read back. The
 * encode tests compare whole rows, padding included; the decode tests feed in hand-built rows
 * through `bytes` and `padded`. Inputs that break several rules at once pin down which error is
 * reported first. Error messages are compared word for word, so a change of wording has to be made
 * here as well.
 */
#include "navolith/text_field.hpp"

#include <gtest/gtest.h>

namespace navolith {
namespace {

// The span only refers to `row`. A temporary string passed here lasts until the end of the full
// expression, which is long enough for a decode call in the same expression.
std::span<const std::uint8_t> bytes(const std::string& row) {
    return {reinterpret_cast<const std::uint8_t*>(row.data()), row.size()};
}

// A row of `width` bytes: `content`, then nul padding.
std::string padded(std::string_view content, std::size_t width) {
    // `width` must not be below the length of `content`, or resize would cut the text.
    std::string row(content);
    row.resize(width, '\0');
    return row;
}

TEST(TextFieldEncode, FillsTheRowWithTheTextAndNulPadding) {
    EXPECT_EQ(encode_text_field("markers", "label", "ab", 8).value(), padded("ab", 8));
    EXPECT_EQ(encode_text_field("markers", "label", "", 8).value(), std::string(8, '\0'));
    // Absent and empty text give the same row, so decoding cannot tell them apart.
    EXPECT_EQ(encode_text_field("markers", "label", std::nullopt, 8).value(), std::string(8, '\0'));

    // 255 bytes and one nul fill the 256-byte row exactly, with no further padding.
    const std::string longest(255, 'x');
    const std::string row = encode_text_field("markers", "label", longest, LABEL_WIDTH).value();
    EXPECT_EQ(row, longest + '\0');
}

TEST(TextFieldEncode, OverwritesTheWholeRow) {
    // Filled with 'z' so that a byte the encoder skipped would show up in the comparison.
    std::string row(8, 'z');
    std::span<std::uint8_t> target(reinterpret_cast<std::uint8_t*>(row.data()), row.size());
    ASSERT_TRUE(encode_text_field_into(target, "g", "d", "ab"));
    EXPECT_EQ(row, padded("ab", 8));
}

TEST(TextFieldEncode, RefusesNulBytesBeforeLength) {
    const auto too_long = encode_text_field("markers", "label", std::string(256, 'x'), LABEL_WIDTH);
    ASSERT_FALSE(too_long);
    EXPECT_EQ(too_long.error().message(), "markers/label: \"" + std::string(256, 'x') +
                                              "\" is 256 bytes, past the 255 bytes the field holds");

    // Breaks both rules, with 300 bytes and a nul at offset 3; the nul must be the one reported.
    // The expected message shows 3 letters, the escaped nul and 296 more letters, which again
    // makes 300.
    std::string nul_and_long(300, 'y');
    nul_and_long[3] = '\0';
    const auto nul = encode_text_field("markers", "label", nul_and_long, LABEL_WIDTH);
    ASSERT_FALSE(nul);
    const auto& write = std::get<file_error::FieldWrite>(nul.error().detail);
    EXPECT_EQ(write.group, "markers");
    EXPECT_EQ(write.dataset, "label");
    const auto* nul_byte = std::get_if<field_error::NulByte>(&write.field.detail);
    ASSERT_NE(nul_byte, nullptr);
    EXPECT_EQ(nul_byte->offset, 3u);
    EXPECT_EQ(nul.error().message(),
              "markers/label: \"yyy\\0" + std::string(296, 'y') + "\" has a nul byte at offset 3");
}

TEST(TextFieldCheck, LimitIsOneBelowTheWidth) {
    // Seven characters plus the terminator fill the eight-byte field; one more is refused.
    EXPECT_TRUE(check_text_field("#FF9900", COLOR_WIDTH));
    const auto error = check_text_field("#FF99001", COLOR_WIDTH);
    ASSERT_FALSE(error);
    EXPECT_EQ(error.error().message(), "\"#FF99001\" is 8 bytes, past the 7 bytes the field holds");
    // The explicit length keeps the bytes after the first nul in the view. Of the nuls at 2 and 4,
    // the first is returned.
    EXPECT_EQ(find_nul(std::string_view("ab\0c\0", 5)), 2u);
    EXPECT_EQ(find_nul("abc"), std::nullopt);
}

TEST(TextFieldDecode, GivesTheTextBeforeTheTerminator) {
    const std::string longest(255, 'x');
    EXPECT_EQ(decode_text_field(bytes(longest + '\0'), LABEL_WIDTH).value(), longest);
    // A row of nuls alone is valid and decodes to empty text.
    EXPECT_EQ(decode_text_field(bytes(std::string(32, '\0')), ICON_NAME_WIDTH).value(), "");
    EXPECT_EQ(decode_text_field(bytes(padded("caf\u00e9", 8)), COLOR_WIDTH).value(), "caf\u00e9");
}

TEST(TextFieldDecode, RefusesMalformedRowsInCheckOrder) {
    // The order shown is width, terminator, bytes after the terminator, then UTF-8. Eight \xff
    // bytes are not UTF-8 either, yet the missing terminator is reported; likewise \xff with an
    // 'x' at offset 7 is reported for the 'x'.
    const struct {
        std::string row;
        std::size_t width;
        const char* message;
    } cases[] = {
        {std::string(88, '\0'), ANNOTATION_WIDTH,
         "a field row of 88 bytes, where the field is 512 bytes wide"},
        // A wrong width wins over a missing terminator.
        {std::string(9, 'x'), COLOR_WIDTH, "a field row of 9 bytes, where the field is 8 bytes wide"},
        {std::string(256, 'x'), LABEL_WIDTH, "the field row has no nul terminator in its 256 bytes"},
        {std::string(8, '\xff'), COLOR_WIDTH, "the field row has no nul terminator in its 8 bytes"},
        {padded(std::string("ab\0c", 4), 8), COLOR_WIDTH,
         "the field row has a non-nul byte at offset 3, past its nul terminator"},
        {padded(std::string("\xff\0\0\0\0\0\0x", 8), 8), COLOR_WIDTH,
         "the field row has a non-nul byte at offset 7, past its nul terminator"},
        {padded("ab\xff", 8), COLOR_WIDTH,
         "the field row is not UTF-8: invalid utf-8 sequence of 1 bytes from index 2"},
        {padded("hello\xe2\x82", 8), COLOR_WIDTH,
         "the field row is not UTF-8: incomplete utf-8 byte sequence from index 5"},
    };
    for (const auto& c : cases) {
        const auto decoded = decode_text_field(bytes(c.row), c.width);
        ASSERT_FALSE(decoded) << c.message;
        EXPECT_EQ(decoded.error().message(), c.message);
    }
}

TEST(TextFieldDecode, DescribesTheFirstInvalidUtf8Sequence) {
    // The count covers the bytes that were still well-formed before the fault: \xf0\x9f\x98
    // followed by \x28 gives 3, while a bad first or second byte gives 1. A text that stops in the
    // middle of a sequence is "incomplete", although nul padding follows it in the row, because
    // only the text before the terminator is examined.
    const struct {
        std::string text;
        const char* description;
    } cases[] = {
        {"\x80", "invalid utf-8 sequence of 1 bytes from index 0"},
        {"ok\xc0\x80", "invalid utf-8 sequence of 1 bytes from index 2"},    // overlong
        {"\xe2\x28\xa1", "invalid utf-8 sequence of 1 bytes from index 0"},  // bad second byte
        {"\xe2\x82\x28", "invalid utf-8 sequence of 2 bytes from index 0"},  // bad third byte
        {"\xf0\x9f\x98\x28", "invalid utf-8 sequence of 3 bytes from index 0"},
        {"\xed\xa0\x80", "invalid utf-8 sequence of 1 bytes from index 0"},      // surrogate
        {"\xf4\x90\x80\x80", "invalid utf-8 sequence of 1 bytes from index 0"},  // past U+10FFFF
        {"\xf5", "invalid utf-8 sequence of 1 bytes from index 0"},
        {"\xc3\xa9\xf0\x9f\x98", "incomplete utf-8 byte sequence from index 2"},
        {"\xe2", "incomplete utf-8 byte sequence from index 0"},
    };
    for (const auto& c : cases) {
        // The longest text here is 5 bytes, so a 16-byte row has its terminator and passes the
        // earlier checks.
        const auto decoded = decode_text_field(bytes(padded(c.text, 16)), 16);
        ASSERT_FALSE(decoded) << c.description;
        const auto* not_utf8 = std::get_if<field_error::NotUtf8>(&decoded.error().detail);
        ASSERT_NE(not_utf8, nullptr);
        EXPECT_EQ(not_utf8->detail, c.description);
    }
    // The largest code point and the ones around the surrogates are well-formed.
    for (const char* text : {"\xf4\x8f\xbf\xbf", "\xed\x9f\xbf", "\xee\x80\x80", "\xf0\x90\x80\x80"}) {
        // In order these are U+10FFFF, U+D7FF, U+E000 and U+10000, the last being the smallest
        // code point that takes four bytes.
        EXPECT_TRUE(decode_text_field(bytes(padded(text, 16)), 16)) << text;
    }
}

TEST(TextField, EncodedRowsDecodeBack) {
    // Covers empty text, a single byte, a path with slashes, and characters of three and four
    // bytes, 3 + 3 + 4 = 10 bytes in the last case.
    for (const char* text : {"", "a", "connectivity/agps/request", "\u65e5\u672c\U0001F600"}) {
        const std::string row = encode_text_field("g", "d", text, VARIANT_PATH_WIDTH).value();
        EXPECT_EQ(decode_text_field(bytes(row), VARIANT_PATH_WIDTH).value(), text);
    }
}

}  // namespace
}  // namespace navolith
