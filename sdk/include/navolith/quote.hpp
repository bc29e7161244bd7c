#pragma once
// The quoted, escaped form in which every message inserts user text.

#include <string>
#include <string_view>

namespace navolith {

// `text` (UTF-8) in double quotation marks; `"` and `\` get a backslash, tab, CR, LF
// and NUL the short escapes, and every other character that is not printable
// (Cc, Cf, Cs, Co, Cn, Zl, Zp, Zs other than the space) or has Grapheme_Extend is
// written \u{hex}. Bytes that are not valid UTF-8 are written \x{hex}.
std::string quoted(std::string_view text);

}  // namespace navolith
