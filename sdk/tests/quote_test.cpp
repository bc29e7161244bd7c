#include "navolith/quote.hpp"

#include <gtest/gtest.h>

namespace navolith {
namespace {

// The text with a nul is given its length, 7, because a string_view made from the pointer alone
// would end at the nul.
TEST(Quoted, EscapesWhatIsNotPrintable) {
    const struct {
        std::string_view text;
        const char* expected;
    } cases[] = {
        {"power/boot", R"("power/boot")"},
        {"", R"("")"},
        {"a b", R"("a b")"},
        {"say \"hi\" \\ bye", R"("say \"hi\" \\ bye")"},
        {"tab\tcr\rlf\n", R"("tab\tcr\rlf\n")"},
        {std::string_view("nul\0end", 7), R"("nul\0end")"},
        {"\x1b[0m", R"("\u{1b}[0m")"},
        {"\x7f", R"("\u{7f}")"},
        {"zero\u200Bwidth", R"("zero\u{200b}width")"},
        {"e\u0301", R"("e\u{301}")"},            // combining acute: Grapheme_Extend
        {"\u00a0", R"("\u{a0}")"},               // no-break space: Zs
        {"\u2028", R"("\u{2028}")"},             // line separator
        {"\U000E0001", R"("\u{e0001}")"},        // language tag: Cf
        {"\xcd\xb8", R"("\u{378}")"},            // unassigned
        {"\xef\xbf\xbf", R"("\u{ffff}")"},       // noncharacter
        {"\xf3\xb0\x80\x80", R"("\u{f0000}")"},  // private use
        {"\xee\x80\x80", R"("\u{e000}")"},       // private use
        {"caf\u00e9 \u65e5\u672c \U0001F600", "\"caf\u00e9 \u65e5\u672c \U0001F600\""},
    };
    for (const auto& c : cases) EXPECT_EQ(quoted(c.text), c.expected) << c.expected;
}

// A sequence cut short yields one escape for each of its bytes: in the last row the complete
// U+1F600 stays as it is, and the bytes f0 9f 98 after it give three escapes.
TEST(Quoted, BytesOutsideWellFormedUtf8AreEscapedOneByOne) {
    const struct {
        std::string_view text;
        const char* expected;
    } cases[] = {
        {"a\xffz", R"("a\x{ff}z")"},
        {"\x80", R"("\x{80}")"},
        {"\xc3", R"("\x{c3}")"},  // truncated at the end
        {"\xe2\x82"
         "A",
         R"("\x{e2}\x{82}A")"},                                 // truncated before a letter
        {"\xc0\xaf", R"("\x{c0}\x{af}")"},                      // overlong
        {"\xed\xa0\x80", R"("\x{ed}\x{a0}\x{80}")"},            // surrogate
        {"\xf4\x90\x80\x80", R"("\x{f4}\x{90}\x{80}\x{80}")"},  // past U+10FFFF
        {"\xf0\x9f\x98\x80\xf0\x9f\x98", "\"\U0001F600\\x{f0}\\x{9f}\\x{98}\""},
    };
    for (const auto& c : cases) EXPECT_EQ(quoted(c.text), c.expected) << c.expected;
}

}  // namespace
}  // namespace navolith
