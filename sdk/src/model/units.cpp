/*
 * Maps unit labels to a fixed catalog of units and back, and wraps the result in a ChannelUnit.
 * Parsing trims white space, tries whole-label aliases, then fixed phrases, and last splits the
 * text at slashes; matching is case-sensitive. A ChannelUnit holds a catalog unit, a custom label
 * or a legacy label. The recognized and custom factories can refuse a label, while
 * from_stored_label accepts any text by falling back to the legacy form.
 */
#include "navolith/units.hpp"

#include <algorithm>
#include <functional>
#include <utility>

#include "model/utf8.hpp"
#include "navolith/quote.hpp"

namespace navolith {
namespace {

using B = BaseUnit;
using P = UnitPrefix;

// The views point at string literals, so labels handed out from the table stay valid for the whole
// run.
struct CatalogEntry {
    Unit unit;
    std::string_view label;
    std::string_view attribute_name;
};

// The single table of catalog spellings, in the order of the Python class attributes.
constexpr std::array<CatalogEntry, 29> CATALOG_ENTRIES{{
    {{B::Deg, P::None}, "deg", "DEG"},
    {{B::M, P::None}, "m", "M"},
    {{B::M, P::Nano}, "nm", "NM"},
    {{B::M, P::Micro}, "um", "UM"},
    {{B::M, P::Milli}, "mm", "MM"},
    {{B::M, P::Centi}, "cm", "CM"},
    {{B::M, P::Kilo}, "km", "KM"},
    {{B::KmPerH, P::None}, "km/h", "KM_PER_H"},
    {{B::MPerS, P::None}, "m/s", "M_PER_S"},
    {{B::MPerS, P::Milli}, "mm/s", "MM_PER_S"},
    {{B::MPerS, P::Centi}, "cm/s", "CM_PER_S"},
    {{B::Kn, P::None}, "kn", "KN"},
    {{B::MPerS2, P::None}, "m/s2", "M_PER_S2"},
    {{B::MPerS2, P::Milli}, "mm/s2", "MM_PER_S2"},
    {{B::MPerS2, P::Centi}, "cm/s2", "CM_PER_S2"},
    {{B::G, P::None}, "g", "G"},
    {{B::G, P::Micro}, "ug", "UG"},
    {{B::G, P::Milli}, "mg", "MG"},
    {{B::KmPerHPerS, P::None}, "km/h/s", "KM_PER_H_PER_S"},
    {{B::S, P::Nano}, "ns", "NS"},
    {{B::S, P::Micro}, "us", "US"},
    {{B::S, P::Milli}, "ms", "MS"},
    {{B::S, P::None}, "s", "S"},
    {{B::Min, P::None}, "min", "MIN"},
    {{B::H, P::None}, "h", "H"},
    {{B::Percent, P::None}, "%", "PERCENT"},
    {{B::PerS, P::None}, "per s", "PER_S"},
    {{B::PerMin, P::None}, "per min", "PER_MIN"},
    {{B::PerH, P::None}, "per h", "PER_H"},
}};

// The size 29 is repeated here, in the table and in UNIT_CATALOG, and must change in all three
// when a unit is added. A size larger than the list of entries would still compile and leave
// default entries at the end.
constexpr std::array<Unit, 29> catalog_units() {
    std::array<Unit, 29> units{};
    for (std::size_t i = 0; i < units.size(); ++i) units[i] = CATALOG_ENTRIES[i].unit;
    return units;
}

// Compares base and prefix together by linear search, and returns null for a pair the table does
// not list.
const CatalogEntry* find_entry(Unit unit) {
    const auto it = std::find_if(CATALOG_ENTRIES.begin(), CATALOG_ENTRIES.end(),
                                 [&](const CatalogEntry& e) { return e.unit == unit; });
    return it == CATALOG_ENTRIES.end() ? nullptr : &*it;
}

// Needs the exact catalog spelling. An alias or prefix rule must therefore name a label from the
// table, or its unit is never found.
std::optional<Unit> unit_of_label(std::string_view canonical) {
    for (const CatalogEntry& e : CATALOG_ENTRIES) {
        if (e.label == canonical) return e.unit;
    }
    return std::nullopt;
}

// ---- Unicode white space at the ends of a UTF-8 text ----

bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

// Returns the byte length, or 0 both for other characters and for bytes that do not decode.
std::size_t white_space_length_at(std::string_view text, std::size_t i) {
    const auto decoded = utf8::decode_at(text, i);
    const auto* c = std::get_if<utf8::Char>(&decoded);
    return c != nullptr && is_white_space(c->code_point) ? c->length : 0;
}

// The length of a white space character that ends exactly at `end`, or 0. Every
// White_Space character is at most three bytes long in UTF-8.
std::size_t white_space_length_before(std::string_view text, std::size_t end) {
    // Steps back one to three bytes and accepts only a character that stops right at end. For
    // U+3000, bytes E3 80 80, lengths 1 and 2 start on a continuation byte and fail, and length 3
    // matches.
    for (std::size_t length = 1; length <= 3 && length <= end; ++length) {
        if (white_space_length_at(text, end - length) == length) return length;
    }
    return 0;
}

std::string_view trim_white_space(std::string_view text) {
    std::size_t begin = 0;
    while (begin < text.size()) {
        const std::size_t length = white_space_length_at(text, begin);
        if (length == 0) break;
        begin += length;
    }
    std::size_t end = text.size();
    // Stops at begin, so a text made only of white space becomes an empty view and nothing is
    // trimmed twice.
    while (end > begin) {
        const std::size_t length = white_space_length_before(text, end);
        if (length == 0) break;
        end -= length;
    }
    return text.substr(begin, end - begin);
}

// C0 controls, DEL and the C1 controls (U+0080 to U+009F, bytes C2 80 to C2 9F).
bool has_control_character(std::string_view text) {
    // Works on bytes without decoding. The bytes of multi-byte UTF-8 characters are 0x80 or above,
    // so they cannot be mistaken for a C0 control or DEL.
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto b = static_cast<unsigned char>(text[i]);
        if (b < 0x20 || b == 0x7F) return true;
        if (b == 0xC2 && i + 1 < text.size()) {
            const auto next = static_cast<unsigned char>(text[i + 1]);
            if (next >= 0x80 && next <= 0x9F) return true;
        }
    }
    return false;
}

// ---- The label parser ----

struct Alias {
    std::string_view text;
    std::string_view canonical;
};

// These match the whole trimmed label, never a part of it: "sec" is known but "m/sec" is not. "mG"
// needs its own entry because the prefix rules know only the lowercase g.
constexpr Alias ALIASES[] = {
    {"G", "g"},        {"\u00B0", "deg"}, {"degree", "deg"}, {"degrees", "deg"}, {"hr", "h"},
    {"hour", "h"},     {"hours", "h"},    {"sec", "s"},      {"second", "s"},    {"seconds", "s"},
    {"meter", "m"},    {"metre", "m"},    {"meters", "m"},   {"metres", "m"},    {"mG", "mg"},
    {"kph", "km/h"},   {"kmph", "km/h"},  {"kmh", "km/h"},   {"mps", "m/s"},     {"mps2", "m/s2"},
    {"m/s/s", "m/s2"}, {"percent", "%"},
};

std::string replace_superscript_two(std::string_view text) {
    constexpr std::string_view SUPERSCRIPT_TWO = "\u00B2";
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        // Near the end substr returns a shorter piece, which simply does not match, so no separate
        // bounds check is needed.
        if (text.substr(i, SUPERSCRIPT_TWO.size()) == SUPERSCRIPT_TWO) {
            out += '2';
            i += SUPERSCRIPT_TWO.size();
        } else {
            out += text[i++];
        }
    }
    return out;
}

std::optional<Unit> parse_three_parts(std::string_view a, std::string_view b, std::string_view c) {
    if (a == "km" && b == "h" && c == "s") return Unit{B::KmPerHPerS, P::None};
    return std::nullopt;
}

std::optional<Unit> parse_two_parts(std::string_view numerator, std::string_view denominator) {
    // Kilometres combine only with h, so "km/s" is refused instead of becoming a prefixed metre
    // per second that the catalog does not list.
    if (numerator == "km") return denominator == "h" ? std::optional(Unit{B::KmPerH, P::None}) : std::nullopt;
    // Stays empty for an unknown numerator, which is different from P::None, the valid prefix of a
    // plain "m".
    std::optional<UnitPrefix> prefix;
    if (numerator == "m") prefix = P::None;
    if (numerator == "cm") prefix = P::Centi;
    if (numerator == "mm") prefix = P::Milli;
    if (!prefix) return std::nullopt;
    if (denominator == "s") return Unit{B::MPerS, *prefix};
    if (denominator == "s2") return Unit{B::MPerS2, *prefix};
    return std::nullopt;
}

std::optional<Unit> parse_prefixed(std::string_view text) {
    struct PrefixSpelling {
        std::string_view text;
        UnitPrefix prefix;
        std::string_view bases;  // the one-letter bases the prefix combines with
    };
    static constexpr PrefixSpelling PREFIXES[] = {
        {"c", P::Centi, "m"},        {"k", P::Kilo, "m"},         {"u", P::Micro, "mgs"},
        {"\u00B5", P::Micro, "mgs"}, {"\u03BC", P::Micro, "mgs"}, {"m", P::Milli, "mgs"},
        {"n", P::Nano, "ms"},
    };
    for (const PrefixSpelling& p : PREFIXES) {
        // No spelling here is the start of another, so the first match decides and a bad remainder
        // can return at once. The micro sign and the Greek letter mu look alike but are different
        // code points, so both are listed.
        if (!text.starts_with(p.text)) continue;
        const std::string_view base = text.substr(p.text.size());
        // Limits the result to pairs found in the catalog: "us" gives micro with S, but "ks" is
        // refused because k goes only with m.
        if (base.size() != 1 || p.bases.find(base[0]) == std::string_view::npos) return std::nullopt;
        const BaseUnit b = base[0] == 'm' ? B::M : base[0] == 'g' ? B::G : B::S;
        return Unit{b, p.prefix};
    }
    return std::nullopt;
}

std::optional<Unit> parse_one_part(std::string_view text) {
    static constexpr std::string_view BASE_LABELS[] = {"deg", "g", "h", "kn", "m", "min", "s"};
    // Whole labels go before prefixes. Otherwise "min" would be taken as the prefix m with the
    // remainder "in" and be refused, as would "kn" and a lone "m".
    for (std::string_view base : BASE_LABELS) {
        if (text == base) return unit_of_label(base);
    }
    return parse_prefixed(text);
}

std::optional<Unit> parse_parts(std::string_view text) {
    std::string_view parts[3];
    std::size_t count = 0;
    std::size_t start = 0;
    while (true) {
        const std::size_t slash = text.find('/', start);
        // Tested before the store below, so a fourth part is refused and never written past the
        // array. "m/" still makes two parts, the second one empty, and fails in parse_two_parts.
        if (count == 3) return std::nullopt;
        parts[count++] = text.substr(start, slash == std::string_view::npos ? slash : slash - start);
        if (slash == std::string_view::npos) break;
        start = slash + 1;
    }
    switch (count) {
        case 1:
            return parse_one_part(parts[0]);
        case 2:
            return parse_two_parts(parts[0], parts[1]);
        default:
            return parse_three_parts(parts[0], parts[1], parts[2]);
    }
}

// The shifts of the seed make the result depend on the order in which values are mixed in.
std::size_t combine_hash(std::size_t seed, std::size_t value) {
    return seed ^ (value + 0x9E3779B97F4A7C15ull + (seed << 6) + (seed >> 2));
}

}  // namespace

const std::array<Unit, 29> UNIT_CATALOG = catalog_units();

// A hand-made Unit outside the catalog has no spelling; it shows as "?".
std::string_view Unit::label() const {
    const CatalogEntry* entry = find_entry(*this);
    return entry ? entry->label : std::string_view("?");
}

std::string_view Unit::attribute_name() const {
    const CatalogEntry* entry = find_entry(*this);
    return entry ? entry->attribute_name : std::string_view("?");
}

// Returns nullopt for anything not recognized, an empty label included. Only outer white space is
// ignored, so "m / s" is not recognized.
std::optional<Unit> parse_unit_label(std::string_view label) {
    const std::string_view trimmed = trim_white_space(label);
    for (const Alias& alias : ALIASES) {
        if (trimmed == alias.text) return unit_of_label(alias.canonical);
    }
    // Lets a label written with a superscript two, as for metres per second squared, take the same
    // path as "m/s2". Aliases were already compared with the text before this change.
    const std::string text = replace_superscript_two(trimmed);
    // These have no slash and no prefix rule, so parse_parts would refuse them.
    for (std::string_view rate : {"per min", "per s", "per h", "%"}) {
        if (text == rate) return unit_of_label(rate);
    }
    return parse_parts(text);
}

// The error keeps the label as given, untrimmed, for the message.
std::expected<ChannelUnit, UnitError> ChannelUnit::recognized(std::string_view label) {
    if (const auto unit = parse_unit_label(label)) return ChannelUnit(*unit);
    return std::unexpected(UnitError{UnitError::Kind::Unrecognized, std::string(label)});
}

std::expected<ChannelUnit, UnitError> ChannelUnit::custom(std::string_view label) {
    const std::string_view trimmed = trim_white_space(label);
    if (trimmed.empty()) return std::unexpected(UnitError{UnitError::Kind::CustomEmpty, {}});
    if (has_control_character(trimmed)) return std::unexpected(UnitError{UnitError::Kind::CustomControl, {}});
    // A label that the parser knows is refused, so one unit cannot exist both as a catalog unit
    // and as custom text. Even an alias such as "kph" is turned away.
    if (parse_unit_label(trimmed)) {
        return std::unexpected(UnitError{UnitError::Kind::CustomRecognized, std::string(trimmed)});
    }
    return ChannelUnit(Value(CustomUnit{std::string(trimmed)}));
}

// Never fails, so a channel with an odd label can still be represented. A recognized alias takes
// the catalog spelling: "degrees" reads back as "deg".
ChannelUnit ChannelUnit::from_stored_label(std::string_view label) {
    if (const auto unit = parse_unit_label(label)) return ChannelUnit(*unit);
    // Applies the rules of custom() without changing the text: "knots" becomes custom, but "
    // knots" becomes legacy and keeps its leading space. An empty label is legacy too.
    if (!label.empty() && trim_white_space(label) == label && !has_control_character(label)) {
        return ChannelUnit(Value(CustomUnit{std::string(label)}));
    }
    return ChannelUnit(Value(LegacyUnit{std::string(label)}));
}

// For custom and legacy labels the view points into this object and must not outlive it.
std::string_view ChannelUnit::label() const {
    if (const auto* unit = std::get_if<Unit>(&value_)) return unit->label();
    if (const auto* custom = std::get_if<CustomUnit>(&value_)) return custom->label;
    return std::get_if<LegacyUnit>(&value_)->label;
}

std::size_t ChannelUnit::hash() const {
    // Starting from the index of the alternative keeps a custom and a legacy label with the same
    // text from hashing alike by design.
    std::size_t seed = value_.index();
    if (const auto* unit = std::get_if<Unit>(&value_)) {
        seed = combine_hash(seed, static_cast<std::size_t>(unit->base));
        return combine_hash(seed, static_cast<std::size_t>(unit->prefix));
    }
    return combine_hash(seed, std::hash<std::string_view>{}(label()));
}

// Labels go through quoted(), so control characters or broken UTF-8 in them show up as escapes.
// The empty and control-character errors carry no label, and their messages mention none.
std::string UnitError::message() const {
    switch (kind) {
        case Kind::Unrecognized:
            return "unrecognized channel unit " + quoted(label) +
                   "; use ChannelUnit::custom for a display-only unit";
        case Kind::CustomEmpty:
            return "a custom channel unit cannot be empty";
        case Kind::CustomControl:
            return "a custom channel unit cannot contain control characters";
        case Kind::CustomRecognized:
            return "channel unit " + quoted(label) + " is recognized; use ChannelUnit::recognized instead";
    }
    return {};
}

}  // namespace navolith
