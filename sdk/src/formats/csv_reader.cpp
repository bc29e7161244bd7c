// The CSV reader: bytes are checked as UTF-8, split into lines and read as fields by the
// state machine of Python's csv module (its default dialect), so a table reads the same
// whichever face it is read from. The first record is the header; each later one goes
// straight into the fix columns of its group.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "formats/plain_text.hpp"
#include "formats/text_forms.hpp"
#include "navolith/csv.hpp"
#include "wide_integer.hpp"

namespace navolith {
namespace {

using formats::is_ascii;
using formats::plain_decimal;
using formats::plain_utc_micros;
using formats::python_float_repr;
using formats::python_special_float;
using formats::python_strip;
using formats::python_text_repr;
using formats::strip_ascii_space;

constexpr std::size_t FIELD_LIMIT = 131'072;  // characters, as the csv module's default limit
// An epoch number of 10^11 or more counts milliseconds (the year 5138 in seconds).
constexpr std::int64_t MILLISECONDS_FROM_DIGITS = 11;
constexpr std::int64_t FIRST_MICROS = -62'135'596'800'000'000;  // 0001-01-01T00:00:00Z
constexpr std::int64_t LAST_MICROS = 253'402'300'799'999'999;   // 9999-12-31T23:59:59.999999Z
constexpr int EXACT_DIGITS = 28;  // the decimal precision Python's epoch reading works to

// ---- The columns and their names -----------------------------------------------------

enum Field : std::size_t { GPS_TIME, SYS_TIME, LAT, LON, HEADING, SPEED, EPH, FIELD_COUNT };

// A further name of a column, with the unit of its numbers: seconds (or milliseconds) of
// a time, metres per second of a speed.
struct UnitName {
    std::string_view name;
    double unit;
};

struct FieldNames {
    std::vector<std::string_view> names;  // the first is the one written out
    std::vector<UnitName> unit_names;
};

const std::array<FieldNames, FIELD_COUNT>& field_names() {
    static const std::array<FieldNames, FIELD_COUNT> names = {{
        {{"gps_time_utc", "gps_time", "time_utc", "time", "timestamp"},
         {{"epoch", 1.0},
          {"epoch_s", 1.0},
          {"unix_time", 1.0},
          {"time_s", 1.0},
          {"timestamp_s", 1.0},
          {"epoch_ms", 1e-3},
          {"unix_ms", 1e-3},
          {"time_ms", 1e-3},
          {"timestamp_ms", 1e-3},
          {"gps_time_ms", 1e-3}}},
        {{"sys_time_utc", "sys_time"}, {{"sys_time_s", 1.0}, {"sys_time_ms", 1e-3}}},
        {{"lat_deg", "lat", "latitude"}, {}},
        {{"lon_deg", "lon", "lng", "longitude"}, {}},
        {{"heading_deg", "heading", "course"}, {}},
        {{"speed_mps", "speed"},
         {{"speed_m_s", 1.0},
          {"speed_ms", 1.0},
          {"speed_kmh", 1 / 3.6},
          {"speed_km_h", 1 / 3.6},
          {"speed_kph", 1 / 3.6},
          {"speed_mph", 0.44704},
          {"speed_kn", 1852.0 / 3600},
          {"speed_kt", 1852.0 / 3600},
          {"speed_kts", 1852.0 / 3600},
          {"speed_knots", 1852.0 / 3600}}},
        {{"eph_m"}, {}},
    }};
    return names;
}

std::string joined(const std::vector<std::string_view>& names, std::string_view between) {
    std::string text;
    for (auto name : names) {
        if (!text.empty()) text += between;
        text += name;
    }
    return text;
}

std::string_view stripped(std::string_view text) {
    return is_ascii(text) ? strip_ascii_space(text) : python_strip(text);
}

// Python's lower() of a stripped header, where it can equal a column's name: ASCII
// letters, and the Kelvin sign, the one other character whose lower case is ASCII.
std::string lower_case(std::string_view text) {
    std::string lower;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (text.substr(i, 3) == "\xE2\x84\xAA") {
            lower += 'k';
            i += 2;
        } else {
            lower += c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
        }
    }
    return lower;
}

// A header as a name: lower case, every run of other characters one "_", none at the
// ends. Of the characters beyond ASCII only the Kelvin sign and the capital I with a dot
// (i and a combining dot) give letters in lower case.
std::string name_of(std::string_view header) {
    std::string name;
    bool gap = false;
    auto put = [&](char c) {
        if (gap && !name.empty()) name += '_';
        gap = false;
        name += c;
    };
    const auto text = stripped(header);
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c >= 'A' && c <= 'Z') {
            put(static_cast<char>(c + 32));
        } else if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
            put(c);
        } else if (text.substr(i, 3) == "\xE2\x84\xAA") {
            put('k');
            i += 2;
        } else if (text.substr(i, 2) == "\xC4\xB0") {
            put('i');
            gap = true;
            i += 1;
        } else {
            gap = true;
        }
    }
    return name;
}

struct Found {
    std::size_t index = 0;
    std::string header;  // stripped, as messages name the column
    double unit = 0;     // 0: the field's own (times: texts, or seconds by size)
};

}  // namespace

// ---- The reader's state ----------------------------------------------------------------

struct CsvReader::State {
    enum class Stage { Head, Rows };
    enum class Csv { StartRecord, StartField, InField, InQuoted, QuoteInQuoted, EatCrnl };

    CsvOptions options;
    CsvHooks hooks;
    Stage stage = Stage::Head;
    std::string head;  // the bytes up to the first line's end, which choose the delimiter
    char delimiter = ',';
    std::uint64_t offset = 0;  // of the next byte in the file

    // UTF-8: continuation bytes still due, the range of the next, where the character began.
    int due = 0;
    std::uint8_t low = 0x80, high = 0xBF;
    std::uint64_t lead_at = 0;

    // Lines, as Python's universal newlines split them.
    std::uint64_t line = 0;  // lines begun so far
    bool line_open = false;
    bool after_cr = false;

    // The csv module's parser.
    Csv csv = Csv::StartRecord;
    std::string field;
    std::size_t field_chars = 0;
    std::vector<std::string> fields;
    std::size_t field_count = 0;

    // The table.
    bool has_header = false;
    std::array<std::optional<Found>, FIELD_COUNT> found;
    std::optional<std::size_t> group_index;
    CsvImport result;
    std::unordered_map<std::string, std::size_t> group_of;
    std::optional<CsvError> error;
    bool closed = false;
    bool any_byte = false;
};

namespace {

using State = CsvReader::State;

void fail(State& s, CsvError::Kind kind, std::uint64_t line, std::string subject = {},
          std::string shown = {}) {
    if (!s.error) s.error = CsvError{kind, line, std::move(subject), std::move(shown), {}, 0};
}

// How a refused text is shown; nothing when the hook fails (the error is set).
std::optional<std::string> shown(State& s, std::string_view text) {
    if (!s.hooks.show_text) return python_text_repr(text);
    auto text_shown = s.hooks.show_text(text);
    if (!text_shown) {
        fail(s, CsvError::Kind::Hook, s.line);
        return std::nullopt;
    }
    return std::move(*text_shown);
}

void refuse_text(State& s, CsvError::Kind kind, const std::string& header, std::string_view text) {
    if (auto text_shown = shown(s, text)) fail(s, kind, s.line, header, std::move(*text_shown));
}

// ---- The header --------------------------------------------------------------------

// The first column of `name`: by its stripped lower-case text, else by its name.
std::optional<std::size_t> column_named(const std::vector<std::string>& lower,
                                        const std::vector<std::string>& names, std::string_view name) {
    for (std::size_t i = 0; i < lower.size(); ++i) {
        if (lower[i] == name) return i;
    }
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (names[i] == name) return i;
    }
    return std::nullopt;
}

void read_header(State& s, std::span<const std::string> header) {
    std::vector<std::string> lower, names;
    for (const auto& text : header) {
        lower.push_back(lower_case(stripped(text)));
        names.push_back(name_of(text));
    }
    const auto& all = field_names();
    for (std::size_t f = 0; f < FIELD_COUNT; ++f) {
        for (auto name : all[f].names) {
            if (auto at = column_named(lower, names, name)) {
                s.found[f] = Found{*at, std::string(stripped(header[*at])), 0};
                break;
            }
        }
        if (s.found[f]) continue;
        for (auto [name, unit] : all[f].unit_names) {
            if (auto at = column_named(lower, names, name)) {
                s.found[f] = Found{*at, std::string(stripped(header[*at])), unit};
                break;
            }
        }
    }
    if (!s.found[LAT]) return fail(s, CsvError::Kind::NoColumn, 1, "latitude", joined(all[LAT].names, ", "));
    if (!s.found[LON]) return fail(s, CsvError::Kind::NoColumn, 1, "longitude", joined(all[LON].names, ", "));
    if (!s.found[GPS_TIME] && !s.found[SYS_TIME]) {
        auto times = all[GPS_TIME].names;
        times.insert(times.end(), all[SYS_TIME].names.begin(), all[SYS_TIME].names.end());
        return fail(s, CsvError::Kind::NoColumn, 1, "time", joined(times, ", "));
    }
    if (s.options.group) {
        const std::string wanted = name_of(*s.options.group);
        for (std::size_t i = 0; i < names.size() && !s.group_index; ++i) {
            if (names[i] == wanted) s.group_index = i;
        }
        if (!s.group_index) {
            auto group_shown = shown(s, *s.options.group);
            if (group_shown) fail(s, CsvError::Kind::NoGroupColumn, 1, {}, std::move(*group_shown));
            return;
        }
    }
    for (std::size_t i = 0; i < header.size(); ++i) {
        bool used = s.group_index == i;
        for (const auto& column : s.found) used = used || (column && column->index == i);
        const auto text = stripped(header[i]);
        if (!used && !text.empty()) s.result.unused_columns.emplace_back(text);
    }
    s.has_header = true;
}

// ---- Values of a row -------------------------------------------------------------------

std::string_view cell(const State& s, std::span<const std::string> row, Field f) {
    const auto& column = s.found[f];
    return column && column->index < row.size() ? stripped(row[column->index]) : std::string_view();
}

// The number of a cell, NaN when it is empty, scaled to the field's unit; nothing when
// refused (the error is set).
// NaN is outside every range, as Python's comparisons have it.
std::optional<double> number(State& s, std::span<const std::string> row, Field f, double low = -INFINITY,
                             double high = INFINITY, std::string_view range = "[-inf, inf]") {
    const auto text = cell(s, row, f);
    if (text.empty()) return NO_VALUE;
    const Found& column = *s.found[f];
    std::optional<double> value;
    if (is_ascii(text)) value = plain_decimal(text);
    if (!value) {
        if (s.hooks.number) {
            auto read = s.hooks.number(text);
            if (!read) {
                fail(s, CsvError::Kind::Hook, s.line);
                return std::nullopt;
            }
            value = *read;
        } else {
            value = python_special_float(text);
        }
    }
    if (!value) {
        refuse_text(s, CsvError::Kind::NotANumber, column.header, text);
        return std::nullopt;
    }
    if (!(low <= *value && *value <= high)) {
        if (!s.error)
            s.error = CsvError{CsvError::Kind::Outside, s.line, column.header, python_float_repr(*value),
                               std::string(range),      0};
        return std::nullopt;
    }
    return column.unit != 0.0 ? *value * column.unit : *value;
}

using Wide = i128;

Wide power_of_ten(int n) {
    Wide p = 1;
    for (int i = 0; i < n; ++i) p *= 10;
    return p;
}

// Microseconds of a plain decimal number of seconds (or milliseconds) since the epoch,
// rounded half to even as Python's decimal reading does; none for a text that is no plain
// decimal or holds more digits than that reading keeps exactly (`exact` is then false).
std::optional<std::int64_t> epoch_micros(std::string_view text, double unit, bool& exact) {
    exact = true;
    std::size_t at = 0;
    bool negative = false;
    if (at < text.size() && (text[at] == '+' || text[at] == '-')) negative = text[at++] == '-';
    std::string digits;
    std::int64_t exponent = 0;
    std::size_t mantissa = 0;
    for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at, ++mantissa) digits += text[at];
    if (at < text.size() && text[at] == '.') {
        for (++at; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at, ++mantissa) {
            digits += text[at];
            --exponent;
        }
    }
    if (mantissa == 0) return std::nullopt;
    if (at < text.size() && (text[at] == 'e' || text[at] == 'E')) {
        ++at;
        bool below = false;
        if (at < text.size() && (text[at] == '+' || text[at] == '-')) below = text[at++] == '-';
        std::int64_t e = 0;
        const std::size_t from = at;
        for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at)
            e = std::min<std::int64_t>(e * 10 + (text[at] - '0'), 1'000'000);
        if (at == from) return std::nullopt;
        exponent += below ? -e : e;
    }
    if (at != text.size()) return std::nullopt;
    // The significant digits: no leading zeros, trailing zeros moved into the exponent.
    const auto first = digits.find_first_not_of('0');
    if (first == std::string::npos) return 0;
    digits.erase(0, first);
    while (digits.back() == '0') {
        digits.pop_back();
        ++exponent;
    }
    if (static_cast<int>(digits.size()) > EXACT_DIGITS) {
        exact = false;
        return std::nullopt;
    }
    Wide m = 0;
    for (char c : digits) m = m * 10 + (c - '0');
    const auto size = static_cast<std::int64_t>(digits.size());
    if (unit == 0) {
        // milliseconds when m * 10^exponent >= 10^11
        const std::int64_t need = MILLISECONDS_FROM_DIGITS - exponent;
        const bool large = need <= 0 || (need < size + 1 && m >= power_of_ten(static_cast<int>(need)));
        unit = large ? 1e-3 : 1.0;
    }
    const std::int64_t scaled = exponent + (unit == 1e-3 ? 3 : 6);
    Wide micros = 0;
    if (scaled >= 0) {
        if (size + scaled > 20) return std::int64_t{LAST_MICROS} + 1;  // past any instant
        micros = m * power_of_ten(static_cast<int>(scaled));
    } else if (-scaled <= 38) {
        const Wide divisor = power_of_ten(static_cast<int>(-scaled));
        micros = m / divisor;
        const Wide rest = m % divisor, half = divisor / 2;
        if (rest > half || (rest == half && divisor % 2 == 0 && micros % 2 == 1)) ++micros;
    }
    if (micros > Wide{LAST_MICROS} + 1) micros = Wide{LAST_MICROS} + 1;
    return static_cast<std::int64_t>(negative ? -micros : micros);
}

// "YYYY-MM-DD HH:MM:SS..." or "...THH:MM:SS...": the instant and whether an offset follows.
std::optional<TextTime> plain_time(std::string_view text) {
    if (text.size() < 19 || (text[10] != 'T' && text[10] != ' ')) return std::nullopt;
    std::string with_t(text);
    with_t[10] = 'T';
    auto micros = plain_utc_micros(with_t);
    if (!micros) return std::nullopt;
    std::size_t end = 19;
    if (end < text.size() && text[end] == '.') {
        for (++end; end < text.size() && text[end] >= '0' && text[end] <= '9';) ++end;
    }
    return TextTime{*micros, end < text.size()};
}

// The instant of a time cell, NO_TIME_US when it is empty; nothing when refused.
std::optional<std::int64_t> instant(State& s, std::span<const std::string> row, Field f) {
    const auto text = cell(s, row, f);
    if (text.empty()) return NO_TIME_US;
    const Found& column = *s.found[f];
    std::optional<TextTime> read;
    bool exact = true;
    if (is_ascii(text)) {
        if (auto micros = epoch_micros(text, column.unit, exact)) {
            if (*micros >= FIRST_MICROS && *micros <= LAST_MICROS) read = TextTime{*micros, true};
        } else if (exact) {
            read = plain_time(text);
            exact = read.has_value();
        }
    } else {
        exact = false;
    }
    if (!read && !exact && s.hooks.time) {
        auto hooked = s.hooks.time(text, column.unit);
        if (!hooked) {
            fail(s, CsvError::Kind::Hook, s.line);
            return std::nullopt;
        }
        read = *hooked;
    }
    if (!read) {
        refuse_text(s, CsvError::Kind::NotATime, column.header, text);
        return std::nullopt;
    }
    if (!read->has_offset && !s.options.assume_utc) {
        refuse_text(s, CsvError::Kind::NoOffset, column.header, text);
        return std::nullopt;
    }
    return read->micros;
}

// Appends a value to a column that stays empty until its first value.
void put(std::vector<double>& column, std::size_t row, double value) {
    if (std::isnan(value) && column.empty()) return;
    column.resize(row, NO_VALUE);
    column.push_back(value);
}

void put(std::vector<std::int64_t>& column, std::size_t row, std::int64_t value) {
    if (value == NO_TIME_US && column.empty()) return;
    column.resize(row, NO_TIME_US);
    column.push_back(value);
}

FixColumns& columns_of(State& s, std::span<const std::string> row) {
    std::string key;
    if (s.group_index && *s.group_index < row.size()) key = stripped(row[*s.group_index]);
    auto [at, added] = s.group_of.try_emplace(key, s.result.groups.size());
    if (added) s.result.groups.push_back({std::move(key), {}});
    return s.result.groups[at->second].columns.fixes;
}

void read_row(State& s, std::span<const std::string> row) {
    bool blank = true;
    for (const auto& value : row) blank = blank && stripped(value).empty();
    if (blank) return;
    if (cell(s, row, LAT).empty()) return fail(s, CsvError::Kind::NoValue, s.line, "latitude");
    if (cell(s, row, LON).empty()) return fail(s, CsvError::Kind::NoValue, s.line, "longitude");
    const auto lat = number(s, row, LAT, -90.0, 90.0, "[-90, 90]");
    const auto lon = lat ? number(s, row, LON, -180.0, 180.0, "[-180, 180]") : std::nullopt;
    const auto gps = lon ? instant(s, row, GPS_TIME) : std::nullopt;
    const auto sys = gps ? instant(s, row, SYS_TIME) : std::nullopt;
    if (!sys) return;
    if (*gps == NO_TIME_US && *sys == NO_TIME_US) return fail(s, CsvError::Kind::NoTime, s.line);
    FixColumns& c = columns_of(s, row);
    const auto heading = number(s, row, HEADING);
    const auto speed = heading ? number(s, row, SPEED) : std::nullopt;
    const auto eph = speed ? number(s, row, EPH) : std::nullopt;
    if (!eph) return;
    const std::size_t at = c.size();
    c.lat.push_back(*lat);
    c.lon.push_back(*lon);
    put(c.gps_time_us, at, *gps);
    put(c.sys_time_us, at, *sys);
    put(c.heading, at, *heading);
    put(c.speed_mps, at, *speed);
    put(c.eph_m, at, *eph);
    ++s.result.rows;
}

void take_record(State& s) {
    const std::span<const std::string> row(s.fields.data(), s.field_count);
    if (s.has_header) {
        read_row(s, row);
    } else {
        read_header(s, row);
    }
    s.field_count = 0;
}

// ---- The csv module's parser ---------------------------------------------------------

void save_field(State& s) {
    if (s.field_count == s.fields.size()) s.fields.emplace_back();
    std::swap(s.fields[s.field_count++], s.field);
    s.field.clear();
    s.field_chars = 0;
}

void add_char(State& s, char c) {
    if ((static_cast<std::uint8_t>(c) & 0xC0) != 0x80) {  // a character's first byte
        if (s.field_chars >= FIELD_LIMIT) return fail(s, CsvError::Kind::FieldLimit, s.line);
        ++s.field_chars;
    }
    s.field += c;
}

void parse_char(State& s, char c) {
    using Csv = State::Csv;
    const bool newline = c == '\n' || c == '\r';
    switch (s.csv) {
        case Csv::StartRecord:
            if (newline) {
                s.csv = Csv::EatCrnl;
                return;
            }
            s.csv = Csv::StartField;
            [[fallthrough]];
        case Csv::StartField:
            if (newline) {
                save_field(s);
                s.csv = Csv::EatCrnl;
            } else if (c == '"') {
                s.csv = Csv::InQuoted;
            } else if (c == s.delimiter) {
                save_field(s);
            } else {
                add_char(s, c);
                s.csv = Csv::InField;
            }
            return;
        case Csv::InField:
            if (newline) {
                save_field(s);
                s.csv = Csv::EatCrnl;
            } else if (c == s.delimiter) {
                save_field(s);
                s.csv = Csv::StartField;
            } else {
                add_char(s, c);
            }
            return;
        case Csv::InQuoted:
            if (c == '"') {
                s.csv = Csv::QuoteInQuoted;
            } else {
                add_char(s, c);
            }
            return;
        case Csv::QuoteInQuoted:
            if (c == '"') {
                add_char(s, c);
                s.csv = Csv::InQuoted;
            } else if (c == s.delimiter) {
                save_field(s);
                s.csv = Csv::StartField;
            } else if (newline) {
                save_field(s);
                s.csv = Csv::EatCrnl;
            } else {
                add_char(s, c);
                s.csv = Csv::InField;
            }
            return;
        case Csv::EatCrnl:
            return;  // only the "\n" of a "\r\n": a line ends at any other
    }
}

// The end of a line: a record ends there unless a quoted field goes on.
void end_line(State& s) {
    using Csv = State::Csv;
    s.line_open = false;
    switch (s.csv) {
        case Csv::InQuoted:
            return;
        case Csv::StartField:
        case Csv::InField:
        case Csv::QuoteInQuoted:
            save_field(s);
            break;
        case Csv::StartRecord:
        case Csv::EatCrnl:
            break;
    }
    s.csv = Csv::StartRecord;
    take_record(s);
}

// One character's byte of a line.
void take_byte(State& s, char c) {
    if (s.after_cr) {
        s.after_cr = false;
        if (c == '\n') {
            parse_char(s, c);
            return end_line(s);
        }
        end_line(s);
        if (s.error) return;
    }
    if (!s.line_open) {
        s.line_open = true;
        ++s.line;
    }
    parse_char(s, c);
    if (c == '\n') {
        end_line(s);
    } else if (c == '\r') {
        s.after_cr = true;  // a line of its own unless "\n" follows
    }
}

// ---- UTF-8 ---------------------------------------------------------------------------

void not_utf8(State& s, std::string reason, std::uint64_t at) {
    if (!s.error) s.error = CsvError{CsvError::Kind::NotUtf8, 0, std::move(reason), {}, {}, at};
}

// Checks the next byte as Python's UTF-8 decoder does; false when it is refused.
bool utf8_byte(State& s, std::uint8_t b) {
    if (s.due == 0) {
        s.lead_at = s.offset;
        s.low = 0x80;
        s.high = 0xBF;
        if (b < 0x80) return true;
        if (b >= 0xC2 && b <= 0xDF) {
            s.due = 1;
        } else if (b >= 0xE0 && b <= 0xEF) {
            s.due = 2;
            if (b == 0xE0) s.low = 0xA0;
            if (b == 0xED) s.high = 0x9F;
        } else if (b >= 0xF0 && b <= 0xF4) {
            s.due = 3;
            if (b == 0xF0) s.low = 0x90;
            if (b == 0xF4) s.high = 0x8F;
        } else {
            not_utf8(s, "invalid start byte", s.offset);
            return false;
        }
        return true;
    }
    if (b < s.low || b > s.high) {
        not_utf8(s, "invalid continuation byte", s.lead_at);
        return false;
    }
    s.low = 0x80;
    s.high = 0xBF;
    --s.due;
    return true;
}

void take_rows(State& s, std::string_view bytes) {
    for (char c : bytes) {
        if (!utf8_byte(s, static_cast<std::uint8_t>(c))) return;
        ++s.offset;
        take_byte(s, c);
        if (s.error) return;
    }
}

// The first line chooses the delimiter: the one of `,` `;` and tab it holds most often.
void start_rows(State& s) {
    std::string_view text = s.head;
    if (text.starts_with("\xEF\xBB\xBF")) {
        text.remove_prefix(3);
        s.offset = 3;
    }
    const auto first_line = text.substr(0, text.find_first_of("\r\n"));
    std::size_t most = 0;
    for (char d : {',', ';', '\t'}) {
        const auto count = static_cast<std::size_t>(std::ranges::count(first_line, d));
        if (count > most) {
            most = count;
            s.delimiter = d;
        }
    }
    s.any_byte = !text.empty();
    s.stage = State::Stage::Rows;
    take_rows(s, text);
    std::string().swap(s.head);
}

CsvError stopped(const State& s) {
    return CsvError{CsvError::Kind::Stopped, s.line, {}, {}, {}, 0};
}

}  // namespace

CsvReader::CsvReader(CsvOptions options, CsvHooks hooks) : state_(std::make_unique<State>()) {
    state_->options = std::move(options);
    state_->hooks = std::move(hooks);
}
CsvReader::CsvReader(CsvReader&&) noexcept = default;
CsvReader& CsvReader::operator=(CsvReader&&) noexcept = default;
CsvReader::~CsvReader() = default;

std::expected<void, CsvError> CsvReader::feed(std::span<const char> block) {
    State& s = *state_;
    if (s.error || s.closed) return std::unexpected(stopped(s));
    std::string_view bytes(block.data(), block.size());
    if (s.stage == State::Stage::Head) {
        // Held until the first line has ended (and the byte order mark can be seen).
        const auto end = bytes.find_first_of("\r\n");
        const std::size_t take = end == std::string_view::npos ? bytes.size() : end + 1;
        s.head.append(bytes.substr(0, take));
        bytes.remove_prefix(take);
        if (end == std::string_view::npos || s.head.size() < 3) return {};
        start_rows(s);
    }
    if (!s.error) take_rows(s, bytes);
    if (s.error) return std::unexpected(*s.error);
    return {};
}

std::expected<CsvImport, CsvError> CsvReader::close() {
    State& s = *state_;
    if (s.error || s.closed) return std::unexpected(stopped(s));
    s.closed = true;
    if (s.stage == State::Stage::Head) start_rows(s);
    if (!s.error && s.due) not_utf8(s, "unexpected end of data", s.lead_at);
    if (!s.error && !s.any_byte) fail(s, CsvError::Kind::Empty, 0);
    if (!s.error && (s.after_cr || s.line_open)) {
        s.after_cr = false;
        end_line(s);
    }
    if (!s.error && (!s.field.empty() || s.csv == State::Csv::InQuoted)) {
        save_field(s);  // a quoted field the table never closes ends with it
        s.csv = State::Csv::StartRecord;
        take_record(s);
    }
    if (s.error) {
        auto error = std::move(*s.error);
        s.error = stopped(s);
        return std::unexpected(std::move(error));
    }
    for (auto& group : s.result.groups) {
        FixColumns& c = group.columns.fixes;
        for (auto* column : {&c.heading, &c.speed_mps, &c.eph_m}) {
            if (!column->empty()) column->resize(c.size(), NO_VALUE);
        }
        for (auto* column : {&c.gps_time_us, &c.sys_time_us}) {
            if (!column->empty()) column->resize(c.size(), NO_TIME_US);
        }
    }
    return std::move(s.result);
}

std::string CsvError::message() const {
    switch (kind) {
        case Kind::Empty:
            return "empty file: no header row";
        case Kind::NotUtf8:
            return "not UTF-8 text (" + subject + " at byte " + std::to_string(byte) + ")";
        case Kind::NoColumn:
            return "no " + subject + " column (one of " + shown + ")";
        case Kind::NoGroupColumn:
            return "no group column " + shown;
        case Kind::NoValue:
            return "no " + subject;
        case Kind::NotANumber:
            return subject + " " + shown + " is not a number";
        case Kind::Outside:
            return subject + " " + shown + " is outside " + range;
        case Kind::NoOffset:
            return subject + " " + shown + " has no offset from UTC: add one, or assume UTC (--assume-utc)";
        case Kind::NotATime:
            return subject + " " + shown + " is not a date and time";
        case Kind::NoTime:
            return "no time: a point needs a GPS or a system time";
        case Kind::FieldLimit:
            return "field larger than field limit (" + std::to_string(FIELD_LIMIT) + ")";
        case Kind::Stopped:
            return "the CSV reader has stopped";
        case Kind::Hook:
            return "a hook of the CSV reader failed";
    }
    return {};
}

}  // namespace navolith
