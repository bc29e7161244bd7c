// The GPX reader: libexpat parses the blocks it is fed, and each track or route point
// goes straight into the columns when its element ends. A point is checked in a fixed
// order (position, time, then speed, course, accuracy and the clock); what else it
// carries becomes a channel value or is counted as left out.
#include <expat.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "formats/plain_text.hpp"
#include "formats/text_forms.hpp"
#include "navolith/gpx.hpp"
#include "result.hpp"

namespace navolith {

using formats::is_ascii;
using formats::plain_decimal;
using formats::plain_utc_micros;
using formats::python_float_repr;
using formats::python_special_float;
using formats::python_strip;
using formats::python_text_repr;
using formats::strip_ascii_space;

namespace {

constexpr double INF = std::numeric_limits<double>::infinity();

// Point elements are GPX's own when their namespace is GPX 1.1's, GPX 1.0's or none.
constexpr std::array<std::string_view, 3> GPX_NAMESPACES = {"http://www.topografix.com/GPX/1/1",
                                                            "http://www.topografix.com/GPX/1/0", ""};
// Elements of this namespace are the SDK's own: every number in one is a channel.
constexpr std::string_view NAVOLITH_NAMESPACE = "urn:navolith:gpx:1";
constexpr std::array<std::string_view, 3> POINT_KINDS = {"trkpt", "rtept", "wpt"};
constexpr std::string_view WAYPOINT = "wpt";

// The texts read inside a point, by local name whatever their namespace.
enum PointText : std::size_t {
    TIME,
    NAME,
    DESC,
    SYM,
    TYPE,
    SPEED,
    COURSE,
    SYS_TIME,
    CLOCK,
    EPH_M,
    TEXT_COUNT
};
constexpr std::array<std::string_view, TEXT_COUNT> POINT_TEXTS = {
    "time", "name", "desc", "sym", "type", "speed", "course", "sys_time", "clock", "eph_m"};

// The other values of a track or route point, by local name whatever their namespace:
// GPX's own, Garmin's track point extension (v1 and v2) and power extension.
struct PointValue {
    std::string_view element;
    std::string_view channel;
    std::string_view unit;
    bool custom_unit;
};
constexpr PointValue POINT_VALUES[] = {
    {"ele", "elevation", "m", false},
    {"hdop", "hdop", "", false},
    {"vdop", "vdop", "", false},
    {"pdop", "pdop", "", false},
    {"sat", "satellites", "", false},
    {"fix", "fix_type", "", false},
    {"hr", "heart_rate", "bpm", true},
    {"cad", "cadence", "rpm", true},
    {"atemp", "air_temperature", "\u00b0C", true},
    {"wtemp", "water_temperature", "\u00b0C", true},
    {"depth", "depth", "m", false},
    {"bearing", "bearing", "deg", false},
    {"power", "power", "W", true},
    {"PowerInWatts", "power", "W", true},
};
// The codes of GPX's fix types in the channel fix_type.
struct FixType {
    std::string_view text;
    double code;
};
constexpr FixType FIX_TYPES[] = {{"none", 0}, {"2d", 2}, {"3d", 3}, {"dgps", 4}, {"pps", 5}};

struct Range {
    double low;
    double high;
    const char* text;
};
constexpr Range LATITUDES{-90.0, 90.0, "[-90, 90]"};
constexpr Range LONGITUDES{-180.0, 180.0, "[-180, 180]"};
constexpr Range ANY_NUMBER{-INF, INF, "[-inf, inf]"};  // refuses only NaN

template <class Names>
std::optional<std::size_t> index_in(const Names& names, std::string_view name) {
    auto found = std::find(std::begin(names), std::end(names), name);
    if (found == std::end(names)) return std::nullopt;
    return static_cast<std::size_t>(found - std::begin(names));
}

const PointValue* point_value(std::string_view element) {
    for (const auto& value : POINT_VALUES) {
        if (value.element == element) return &value;
    }
    return nullptr;
}

// The attributes, texts and values of the open point element; kept between points so
// that its strings keep their memory.
struct OpenPoint {
    std::string kind;
    std::uint64_t line = 0;
    std::size_t depth = 0;  // of the point element
    std::string lat, lon;
    std::array<std::optional<std::string>, TEXT_COUNT> texts;
    std::vector<std::pair<std::size_t, double>> values;  // (channel, value), first of each kept
};

// The innermost element of a point that may be a leaf: its text is read until another
// element opens inside it.
struct OpenLeaf {
    std::size_t depth = 0;
    bool gpx_namespace = false;
    bool ours = false;
    bool in_extensions = false;
    std::string text;
};

struct ExpatFree {
    void operator()(XML_Parser parser) const { XML_ParserFree(parser); }
};
using ExpatParser = std::unique_ptr<XML_ParserStruct, ExpatFree>;

}  // namespace

struct GpxReader::State {
    GpxOptions options;
    GpxHooks hooks;
    ExpatParser parser;
    std::array<std::string, 2> open_elements;  // local names of the root and its open child
    std::size_t depth = 0;
    bool in_point = false;
    OpenPoint point;
    std::size_t collecting = 0;  // the depth of the element whose text is being read; 0 for none
    PointText collecting_text = TIME;
    std::string text;
    OpenLeaf leaf;
    bool leaf_open = false;
    std::array<std::optional<std::size_t>, std::size(POINT_VALUES)> value_channels;  // by POINT_VALUES entry
    std::size_t extensions_depth = 0;  // of the point's open <extensions>, 0 when none is open
    ImportedColumns result;
    std::vector<GpxWaypoint> waypoints;
    // Tracks and segments: counted as the document opens them, stored once they hold a fix.
    std::uint32_t document_track = 0;  // 1 + the index of the open <trk> or <rte>; 0 before the first
    std::uint32_t document_segment = 0;
    bool segment_has_fix = false;
    std::string track_kind;
    std::optional<std::string> track_name;
    std::pair<std::uint32_t, std::uint32_t> stored{
        0, 0};  // (document track, segment) of the last segment stored
    std::optional<GpxError> error;
    bool closed = false;
};

namespace {

using State = GpxReader::State;

State& state_of(void* data) {
    return *static_cast<State*>(data);
}

// ---- Errors ------------------------------------------------------------------------

// Stops parsing with `error`.
void fail(State& s, GpxError error) {
    if (!s.error) s.error = std::move(error);
    XML_StopParser(s.parser.get(), XML_FALSE);
}

std::uint64_t current_line(const State& s) {
    return XML_GetCurrentLineNumber(s.parser.get());
}

std::string_view stripped(std::string_view text) {
    return is_ascii(text) ? strip_ascii_space(text) : python_strip(text);
}

// How a refused text is shown; nothing when the hook fails (the error is set).
std::optional<std::string> shown(State& s, std::string_view text) {
    const auto plain = stripped(text);
    if (!s.hooks.show_text) return python_text_repr(plain);
    auto text_shown = s.hooks.show_text(plain);
    if (!text_shown) {
        fail(s, {gpx_error::Hook{}, s.point.line});
        return std::nullopt;
    }
    return std::move(*text_shown);
}

// ---- Values of a point ---------------------------------------------------------------

// The value of a number text: the reader's own reading, then the hook's. The outer
// optional is empty when the hook failed (the error is set), the inner when the text is
// no number.
std::optional<std::optional<double>> read_number(State& s, std::string_view text) {
    if (is_ascii(text)) {
        if (auto value = plain_decimal(strip_ascii_space(text))) return value;
    }
    if (!s.hooks.number) {
        const auto plain = stripped(text);
        if (auto value = plain_decimal(plain)) return value;
        return python_special_float(plain);
    }
    auto value = s.hooks.number(text);
    if (!value) {
        fail(s, {gpx_error::Hook{}, s.point.line});
        return std::nullopt;
    }
    return *value;
}

// The number of a point text within `range`; nothing when refused (the error is set).
std::optional<double> number(State& s, std::string_view key, std::string_view text, const Range& range) {
    auto value = read_number(s, text);
    if (!value) return std::nullopt;
    if (!*value) {
        auto text_shown = shown(s, text);
        if (text_shown)
            fail(s, {gpx_error::NotANumber{s.point.kind, std::string(key), *text_shown}, s.point.line});
        return std::nullopt;
    }
    const double v = **value;
    if (!(range.low <= v && v <= range.high)) {
        fail(s, {gpx_error::Outside{s.point.kind, std::string(key), python_float_repr(v), range.text},
                 s.point.line});
        return std::nullopt;
    }
    return v;
}

// An optional number of the point: NO_VALUE when absent.
std::optional<double> optional_number(State& s, PointText which) {
    const auto& text = s.point.texts[which];
    if (!text) return NO_VALUE;
    return number(s, POINT_TEXTS[which], *text, ANY_NUMBER);
}

// The instant of a time text in microseconds; nothing when refused (the error is set).
std::optional<std::int64_t> instant(State& s, PointText which) {
    const std::string& text = *s.point.texts[which];
    if (is_ascii(text)) {
        if (auto micros = plain_utc_micros(strip_ascii_space(text))) return micros;
    }
    std::optional<std::int64_t> micros;
    if (s.hooks.time) {
        auto read = s.hooks.time(text);
        if (!read) {
            fail(s, {gpx_error::Hook{}, s.point.line});
            return std::nullopt;
        }
        micros = *read;
    } else {
        micros = plain_utc_micros(stripped(text));
    }
    if (micros) return micros;
    auto text_shown = shown(s, text);
    if (text_shown)
        fail(s,
             {gpx_error::NotATime{s.point.kind, std::string(POINT_TEXTS[which]), *text_shown}, s.point.line});
    return std::nullopt;
}

void skip(State& s, std::string_view what) {
    count_skipped(s.result.skipped, what);
}

std::optional<std::string> text_of(const OpenPoint& point, PointText which) {
    return point.texts[which];
}

void add_waypoint(State& s, double lat, double lon, std::int64_t time) {
    const OpenPoint& p = s.point;
    GpxWaypoint waypoint{
        lat, lon, time, p.line, text_of(p, NAME), text_of(p, DESC), text_of(p, SYM), text_of(p, TYPE)};
    if (!s.hooks.waypoint) {
        s.waypoints.push_back(std::move(waypoint));
    } else if (!s.hooks.waypoint(waypoint)) {
        fail(s, {gpx_error::Hook{}, p.line});
    }
}

// The channel of `name`, made (with a NaN for every fix so far) when it is new.
std::size_t channel_index(State& s, std::string_view name, std::string_view unit, bool custom_unit) {
    auto& channels = s.result.channels;
    for (std::size_t i = 0; i < channels.size(); ++i) {
        if (channels[i].name == name) return i;
    }
    channels.push_back({std::string(name), std::string(unit), custom_unit, {}, {}});
    return channels.size() - 1;
}

// Stores the segment the point opens, when it is the first fix of its document segment.
void note_segment(State& s) {
    auto& r = s.result;
    const std::pair<std::uint32_t, std::uint32_t> here{s.document_track, s.document_segment};
    const auto row = static_cast<std::uint64_t>(r.fixes.size());
    if (!r.segments.empty() && here == s.stored) return;
    if (r.segments.empty() || here.first != s.stored.first) {
        r.tracks.push_back({s.track_name, s.track_kind.empty() ? std::string("trk") : s.track_kind});
        r.segments.push_back({static_cast<std::uint32_t>(r.tracks.size() - 1), 0, row});
    } else {
        r.segments.push_back({r.segments.back().track, r.segments.back().segment + 1, row});
    }
    s.stored = here;
}

void add_fix(State& s, double lat, double lon, std::int64_t gps_time, std::int64_t sys_time, double heading,
             double speed, double eph) {
    note_segment(s);
    s.segment_has_fix = true;
    FixColumns& c = s.result.fixes;
    const std::size_t row = c.size();
    c.lat.push_back(lat);
    c.lon.push_back(lon);
    c.gps_time_us.push_back(gps_time);
    c.sys_time_us.push_back(sys_time);
    c.heading.push_back(heading);
    c.speed_mps.push_back(speed);
    c.eph_m.push_back(eph);
    for (auto [channel, value] : s.point.values) {
        auto& values = s.result.channels[channel].values;
        values.resize(row, NO_VALUE);
        values.push_back(value);
    }
}

void close_point(State& s) {
    const OpenPoint& point = s.point;
    auto lat = number(s, "lat", point.lat, LATITUDES);
    if (!lat) return;
    auto lon = number(s, "lon", point.lon, LONGITUDES);
    if (!lon) return;
    if (!point.texts[TIME]) return skip(s, "<" + point.kind + "> without a time");
    auto time = instant(s, TIME);
    if (!time) return;
    // The texts a point of its kind has no place for are left out.
    const bool waypoint = point.kind == WAYPOINT;
    for (std::size_t i = 0; i < TEXT_COUNT; ++i) {
        const bool kept = i == TIME || (waypoint ? i <= TYPE : i > TYPE);
        if (point.texts[i] && !kept) skip(s, "<" + point.kind + "> <" + std::string(POINT_TEXTS[i]) + ">");
    }
    if (waypoint) return add_waypoint(s, *lat, *lon, *time);
    auto speed = optional_number(s, SPEED);
    if (!speed) return;
    auto heading = optional_number(s, COURSE);
    if (!heading) return;
    auto eph = optional_number(s, EPH_M);
    if (!eph) return;
    const bool host_clock = point.texts[CLOCK] && stripped(*point.texts[CLOCK]) == "sys";
    std::int64_t gps_time = *time;
    std::int64_t sys_time = NO_TIME_US;
    if (host_clock) {
        std::swap(gps_time, sys_time);
    } else if (point.texts[SYS_TIME]) {
        auto sys = instant(s, SYS_TIME);
        if (!sys) return;
        sys_time = *sys;
    }
    add_fix(s, *lat, *lon, gps_time, sys_time, *heading, *speed, *eph);
}

// A channel name made of an element's local name: lowercase, other characters as "_".
std::string channel_name_of(std::string_view local) {
    std::string name;
    for (char c : local) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
        name += (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ? c : '_';
    }
    if (name.empty() || (name[0] >= '0' && name[0] <= '9')) name.insert(name.begin(), '_');
    return name;
}

// The channel of a value GPX or an extension names, found once per reading.
std::size_t known_channel(State& s, const PointValue& known) {
    auto& cached = s.value_channels[static_cast<std::size_t>(&known - POINT_VALUES)];
    if (!cached) cached = channel_index(s, known.channel, known.unit, known.custom_unit);
    return *cached;
}

void keep_value(State& s, std::size_t channel, double value) {
    for (const auto& [kept, _] : s.point.values) {
        if (kept == channel) return;  // the first of a point's values for a channel counts
    }
    s.point.values.emplace_back(channel, value);
}

// A leaf element of a point that is none of its texts: a value kept as a channel, or
// what is left out, counted by its name.
void close_leaf(State& s, std::string_view local, const OpenLeaf& leaf) {
    const std::string_view text = stripped(leaf.text);
    const bool in_point = s.depth == s.point.depth;  // the point's own child
    const auto left_out = [&] { return "<" + s.point.kind + "> <" + std::string(local) + ">"; };
    const PointValue* known = point_value(local);
    if (s.point.kind == WAYPOINT) {
        if (!text.empty()) skip(s, left_out());
        return;
    }
    if (known && known->channel == "fix_type") {
        for (const auto& fix : FIX_TYPES) {
            if (text == fix.text) return keep_value(s, known_channel(s, *known), fix.code);
        }
        return skip(s, left_out());
    }
    if (text.empty()) return;
    if (!known && !leaf.ours && !(leaf.in_extensions && s.options.keep_unknown)) {
        if (leaf.in_extensions || in_point) skip(s, left_out());
        return;
    }
    auto value = read_number(s, text);
    if (!value) return;
    if (!*value) return skip(s, left_out() + " that is not a number");
    if (known) return keep_value(s, known_channel(s, *known), **value);
    keep_value(s, channel_index(s, channel_name_of(local), "", false), **value);
}

// ---- Expat handlers ----------------------------------------------------------------

// (namespace, local name) of an expanded name "namespace local" or "local".
std::pair<std::string_view, std::string_view> split_name(std::string_view name) {
    const auto space = name.rfind(' ');
    if (space == std::string_view::npos) return {{}, name};
    return {name.substr(0, space), name.substr(space + 1)};
}

const char* attribute(const XML_Char** attributes, std::string_view name) {
    for (; *attributes; attributes += 2) {
        if (name == attributes[0]) return attributes[1];
    }
    return nullptr;
}

void collect(State& s, PointText which = TIME) {
    s.collecting = s.depth;
    s.collecting_text = which;
    s.text.clear();
}

void open_point(State& s, std::string_view kind, const XML_Char** attributes) {
    const char* lat = attribute(attributes, "lat");
    const char* lon = lat ? attribute(attributes, "lon") : nullptr;
    if (!lat || !lon) {
        return fail(s,
                    {gpx_error::MissingAttribute{std::string(kind), lat ? "lon" : "lat"}, current_line(s)});
    }
    OpenPoint& point = s.point;
    point.kind = kind;
    point.line = current_line(s);
    point.depth = s.depth;
    point.lat = lat;
    point.lon = lon;
    for (auto& text : point.texts) text.reset();
    point.values.clear();
    s.in_point = true;
}

bool is_gpx_namespace(std::string_view space) {
    return index_in(GPX_NAMESPACES, space).has_value();
}

// Whether the element just opened is the name of the document, its metadata, or the open
// track or route.
bool is_title_element(const State& s) {
    const auto& open = s.open_elements;
    return (s.depth == 2 && open[0] == "gpx") || (s.depth == 3 && open[0] == "gpx" && open[1] == "metadata");
}
bool is_track_name_element(const State& s) {
    return s.depth == 3 && s.open_elements[0] == "gpx" &&
           (s.open_elements[1] == "trk" || s.open_elements[1] == "rte");
}

void open_track_part(State& s, std::string_view local) {
    if (s.depth == 2 && (local == "trk" || local == "rte")) {
        ++s.document_track;
        s.document_segment = 0;
        s.track_kind = local;
        s.track_name.reset();
        s.segment_has_fix = false;
    } else if (s.depth == 3 && local == "trkseg" && s.open_elements[1] == "trk") {
        ++s.document_segment;
        s.segment_has_fix = false;
    }
}

void close_track_part(State& s, std::string_view local) {
    const bool segment = s.depth == 2 && local == "trkseg" && s.open_elements[1] == "trk";
    const bool route = s.depth == 1 && local == "rte";
    if ((segment || route) && !s.segment_has_fix)
        skip(s, segment ? "<trkseg> without a timed point" : "<rte> without a timed point");
}

void XMLCALL on_start(void* data, const XML_Char* name, const XML_Char** attributes) {
    State& s = state_of(data);
    if (s.error) return;
    auto [space, local] = split_name(name);
    if (s.depth < s.open_elements.size()) s.open_elements[s.depth].assign(local);
    ++s.depth;
    if (s.in_point) {
        if (auto which = index_in(POINT_TEXTS, local)) collect(s, static_cast<PointText>(*which));
        if (local == "extensions" && s.depth == s.point.depth + 1) s.extensions_depth = s.depth;
        s.leaf.depth = s.depth;
        s.leaf.gpx_namespace = is_gpx_namespace(space);
        s.leaf.ours = space == NAVOLITH_NAMESPACE;
        s.leaf.in_extensions = s.extensions_depth != 0 && s.depth > s.extensions_depth;
        s.leaf.text.clear();
        s.leaf_open = true;
    } else if (index_in(POINT_KINDS, local) && is_gpx_namespace(space)) {
        open_point(s, local, attributes);
    } else if (s.depth == 1) {
        if (local != "gpx") fail(s, {gpx_error::WrongRoot{std::string(local)}, current_line(s)});
    } else if (local == "name" && (is_title_element(s) || is_track_name_element(s))) {
        collect(s);
    } else if (is_gpx_namespace(space)) {
        open_track_part(s, local);
    }
}

void end_point_child(State& s, std::string_view local) {
    if (s.collecting == s.depth + 1) {
        s.collecting = 0;
        auto& text = s.point.texts[s.collecting_text];
        if (!text) text = s.text;
        s.leaf_open = false;
        return;
    }
    if (s.leaf_open && s.leaf.depth == s.depth + 1) {
        s.leaf_open = false;
        if (!index_in(POINT_TEXTS, local)) close_leaf(s, local, s.leaf);
    } else if (s.depth + 1 == s.point.depth + 1 && local != "extensions") {
        skip(s, "<" + s.point.kind + "> <" + std::string(local) + ">");  // a part that holds elements
    }
    if (s.depth + 1 == s.extensions_depth) s.extensions_depth = 0;
}

void XMLCALL on_end(void* data, const XML_Char* name) {
    State& s = state_of(data);
    if (s.error) return;
    const std::string_view local = split_name(name).second;
    --s.depth;
    if (s.in_point && s.depth + 1 == s.point.depth) {
        s.in_point = false;
        s.collecting = 0;
        s.leaf_open = false;
        s.extensions_depth = 0;
        close_point(s);
    } else if (s.in_point) {
        end_point_child(s, local);
    } else if (s.collecting == s.depth + 1) {
        s.collecting = 0;
        auto text = std::string(python_strip(s.text));
        if (s.depth == 2 && s.open_elements[1] != "metadata") {
            if (!text.empty()) {
                s.track_name = text;
                const bool stored = !s.result.tracks.empty() && s.stored.first == s.document_track;
                if (stored) s.result.tracks.back().name = text;
            }
        } else if (!s.result.title && !text.empty()) {
            s.result.title = std::move(text);
        }
    } else {
        close_track_part(s, local);
    }
}

void XMLCALL on_text(void* data, const XML_Char* text, int length) {
    State& s = state_of(data);
    if (s.error) return;
    const auto size = static_cast<std::size_t>(length);
    if (s.collecting) s.text.append(text, size);
    if (s.leaf_open) s.leaf.text.append(text, size);
}

void XMLCALL on_doctype(void* data, const XML_Char*, const XML_Char*, const XML_Char*, int) {
    State& s = state_of(data);
    if (!s.error) fail(s, {gpx_error::DocumentType{}, current_line(s)});
}

// An encoding libexpat does not know is taken when the hook gives a single-byte table.
int XMLCALL on_unknown_encoding(void* data, const XML_Char* name, XML_Encoding* info) {
    State& s = *static_cast<State*>(data);
    if (s.error || !s.hooks.encoding) return XML_STATUS_ERROR;
    auto table = s.hooks.encoding(name);
    if (!table) {
        s.error = GpxError{gpx_error::Hook{}, 1};
        return XML_STATUS_ERROR;
    }
    if (!*table) return XML_STATUS_ERROR;
    std::ranges::copy(**table, std::begin(info->map));
    info->data = nullptr;
    info->convert = nullptr;
    info->release = nullptr;
    return XML_STATUS_OK;
}

ExpatParser make_parser(State& s) {
    ExpatParser parser(XML_ParserCreateNS(nullptr, ' '));
    if (!parser) return parser;
    XML_SetUserData(parser.get(), &s);
    XML_SetElementHandler(parser.get(), on_start, on_end);
    XML_SetCharacterDataHandler(parser.get(), on_text);
    XML_SetStartDoctypeDeclHandler(parser.get(), on_doctype);
    XML_SetUnknownEncodingHandler(parser.get(), on_unknown_encoding, &s);
    return parser;
}

// Parses the next block (the last when `final`).
std::expected<void, GpxError> parse(State& s, const char* data, std::size_t length, bool final) {
    if (s.error || s.closed) return std::unexpected(GpxError{gpx_error::Stopped{}, 0});
    if (!s.parser) {
        s.error = GpxError{gpx_error::Xml{"out of memory"}, 0};
        return std::unexpected(*s.error);
    }
    XML_Status status = XML_STATUS_OK;
    do {
        const auto piece = std::min<std::size_t>(length, INT_MAX);
        length -= piece;
        status = XML_Parse(s.parser.get(), data, static_cast<int>(piece),
                           final && length == 0 ? XML_TRUE : XML_FALSE);
        data += piece;
    } while (status == XML_STATUS_OK && length > 0);
    if (status == XML_STATUS_OK && !s.error) return {};
    if (!s.error) {
        XML_Parser parser = s.parser.get();
        s.error = GpxError{gpx_error::Xml{XML_ErrorString(XML_GetErrorCode(parser))},
                           XML_GetErrorLineNumber(parser)};
    }
    return std::unexpected(*s.error);
}

}  // namespace

void count_skipped(std::vector<std::pair<std::string, std::uint64_t>>& skipped, std::string_view what) {
    for (auto& [seen, count] : skipped) {
        if (seen == what) {
            ++count;
            return;
        }
    }
    skipped.emplace_back(std::string(what), 1);
}

GpxReader::GpxReader(GpxOptions options, GpxHooks hooks) : state_(std::make_unique<State>()) {
    state_->options = options;
    state_->hooks = std::move(hooks);
    state_->parser = make_parser(*state_);
}

GpxReader::GpxReader(GpxReader&&) noexcept = default;
GpxReader& GpxReader::operator=(GpxReader&&) noexcept = default;
GpxReader::~GpxReader() = default;

std::expected<void, GpxError> GpxReader::feed(std::span<const char> block) {
    return parse(*state_, block.data(), block.size(), false);
}

std::expected<ImportedColumns, GpxError> GpxReader::close() {
    State& s = *state_;
    NAVOLITH_TRY(parse(s, "", 0, true));
    s.closed = true;
    // A channel whose every value belonged to points left out holds nothing.
    auto& channels = s.result.channels;
    std::erase_if(channels, [](const FixChannel& c) { return c.values.empty(); });
    for (auto& channel : channels) channel.values.resize(s.result.fixes.size(), NO_VALUE);
    return std::move(s.result);
}

const std::vector<GpxWaypoint>& GpxReader::waypoints() const {
    return state_->waypoints;
}

bool GpxReader::usable() const {
    return !state_->error && !state_->closed;
}

std::string GpxError::message() const {
    using namespace gpx_error;
    return std::visit(
        [](const auto& d) -> std::string {
            using D = std::decay_t<decltype(d)>;
            if constexpr (std::is_same_v<D, NotANumber>) {
                return "<" + d.element + "> " + d.key + " " + d.shown + " is not a number";
            } else if constexpr (std::is_same_v<D, Outside>) {
                return "<" + d.element + "> " + d.key + " " + d.shown + " is outside " + d.range;
            } else if constexpr (std::is_same_v<D, NotATime>) {
                return "<" + d.element + "> " + d.key + " " + d.shown + " is not a date and time";
            } else if constexpr (std::is_same_v<D, MissingAttribute>) {
                return "<" + d.element + "> without " + d.attribute;
            } else if constexpr (std::is_same_v<D, WrongRoot>) {
                return "the root element is <" + d.name + ">, not <gpx>";
            } else if constexpr (std::is_same_v<D, DocumentType>) {
                return "document type declarations are not accepted in GPX";
            } else if constexpr (std::is_same_v<D, Xml>) {
                return d.detail;
            } else if constexpr (std::is_same_v<D, Stopped>) {
                return "the GPX reader has stopped";
            } else {
                return "a hook of the GPX reader failed";
            }
        },
        detail);
}

}  // namespace navolith
