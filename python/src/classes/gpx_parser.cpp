// _GpxParser: the parsing half of the GPX import. Python feeds the document's bytes piece
// by piece (memory stays bounded and a progress bar can follow), libexpat parses them, and
// the track and route points go straight into whole columns, which close() hands over as
// memoryviews. What belongs to Python is called back: the error to raise, the waypoints,
// and the time and number texts outside their everyday spelling, so every result and
// every refusal is the one Python's own reading of the text gives.
#include <expat.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "classes/classes.hpp"
#include "convert/plain_text.hpp"
#include "convert/scalars.hpp"
#include "toolkit/args.hpp"
#include "toolkit/column_buffer.hpp"
#include "toolkit/errors.hpp"
#include "toolkit/heap_type.hpp"
#include "toolkit/once.hpp"
#include "toolkit/ref.hpp"

namespace navolith::py {
namespace {

constexpr std::int64_t NO_TIME = std::numeric_limits<std::int64_t>::min();  // an absent time
constexpr double NO_VALUE = std::numeric_limits<double>::quiet_NaN();       // an absent number
constexpr double INF = std::numeric_limits<double>::infinity();

// Point elements are GPX's own when their namespace is GPX 1.1's, GPX 1.0's or none.
constexpr std::array<std::string_view, 3> GPX_NAMESPACES = {"http://www.topografix.com/GPX/1/1",
                                                            "http://www.topografix.com/GPX/1/0", ""};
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

struct Range {
    double low;
    double high;
    const char* text;
};
constexpr Range LATITUDES{-90.0, 90.0, "[-90, 90]"};
constexpr Range LONGITUDES{-180.0, 180.0, "[-180, 180]"};
constexpr Range ANY_NUMBER{-INF, INF, "[-inf, inf]"};  // refuses only NaN

std::optional<std::size_t> index_in(std::span<const std::string_view> names, std::string_view name) {
    auto found = std::find(names.begin(), names.end(), name);
    if (found == names.end()) return std::nullopt;
    return static_cast<std::size_t>(found - names.begin());
}

struct FixColumns {
    std::vector<double> lat, lon;
    std::vector<std::int64_t> gps_time_us, sys_time_us;
    std::vector<double> heading, speed_mps, eph_m;
};

// The attributes and texts of the open point element; kept between points so that its
// strings keep their memory.
struct OpenPoint {
    std::string kind;
    XML_Size line = 0;
    std::string lat, lon;
    std::array<std::optional<std::string>, TEXT_COUNT> texts;
};

struct ExpatFree {
    void operator()(XML_Parser parser) const { XML_ParserFree(parser); }
};
using ExpatParser = std::unique_ptr<XML_ParserStruct, ExpatFree>;

struct Reading {
    ExpatParser parser;
    Ref fail;        // fail(problem, line) -> the exception to raise
    Ref waypoint;    // waypoint(texts, time_us, line) records a waypoint
    Ref parse_time;  // parse_time(text) -> microseconds; ValueError or OverflowError refuses
    std::vector<std::string> open_elements;  // local names from the root down; [0, depth) in use
    std::size_t depth = 0;
    bool in_point = false;
    OpenPoint point;
    std::optional<std::string> collecting;  // the local name whose text is being read
    std::string text;
    std::optional<std::string> title;
    std::vector<std::pair<std::string, long long>> skipped;  // what was left out, how often, first seen first
    FixColumns columns;
    bool stopped = false;  // an error is raised; nothing more is parsed
    bool closed = false;

    // The callbacks are often bound methods of the object holding the parser: a cycle.
    int traverse(visitproc visit, void* arg) const {
        for (const Ref* callback : {&fail, &waypoint, &parse_time}) Py_VISIT(callback->get());
        return 0;
    }
    void clear() {
        fail = Ref();
        waypoint = Ref();
        parse_time = Ref();
    }
};

Reading& reading_of(void* data) {
    return *static_cast<Reading*>(data);
}

// ---- Errors ------------------------------------------------------------------------

// Stops parsing with the Python error that is set.
void stop(Reading& r) {
    r.stopped = true;
    XML_StopParser(r.parser.get(), XML_FALSE);
}

// Stops parsing with the Python error that is set, for a function giving an optional.
std::nullopt_t stopped(Reading& r) {
    stop(r);
    return std::nullopt;
}

// Raises the exception fail(problem, line) makes and stops parsing.
void fail_at(Reading& r, const std::string& problem, XML_Size line) {
    Ref text = Ref::steal(from_text(problem));
    Ref error = text ? Ref::steal(PyObject_CallFunction(r.fail.get(), "Ok", text.get(), line)) : Ref();
    if (error) PyErr_SetObject(PyExceptionInstance_Class(error.get()), error.get());
    stop(r);
}

XML_Size current_line(const Reading& r) {
    return XML_GetCurrentLineNumber(r.parser.get());
}

// str.strip() of `text`: without the interpreter when it is ASCII. Nothing with the
// error set on failure.
std::optional<std::string> stripped(const std::string& text) {
    if (is_ascii(text)) return std::string(strip_ascii_space(text));
    Ref object = Ref::steal(from_text(text));
    Ref result = object ? Ref::steal(PyObject_CallMethod(object.get(), "strip", nullptr)) : Ref();
    if (!result) return std::nullopt;
    return to_text(result.get());
}

// repr() of `object` (a new reference, or nullptr with the error set) for a message.
std::optional<std::string> repr_of(Ref object) {
    Ref repr = object ? Ref::steal(PyObject_Repr(object.get())) : Ref();
    if (!repr) return std::nullopt;
    return to_text(repr.get());
}

// repr() of str.strip() of `text`, as messages quote a refused text.
std::optional<std::string> stripped_repr(const std::string& text) {
    auto plain = stripped(text);
    if (!plain) return std::nullopt;
    return repr_of(Ref::steal(from_text(*plain)));
}

std::string point_subject(const OpenPoint& point, std::string_view key) {
    return "<" + point.kind + "> " + std::string(key) + " ";
}

// ---- Values of a point ---------------------------------------------------------------

// The number float() makes of `text`, within `range`; nothing when refused (raised).
std::optional<double> number(Reading& r, std::string_view key, const std::string& text, const Range& range) {
    std::optional<double> value;
    if (is_ascii(text)) value = plain_decimal(strip_ascii_space(text));
    if (!value) {
        Ref object = Ref::steal(from_text(text));
        Ref parsed = object ? Ref::steal(PyFloat_FromString(object.get())) : Ref();
        if (!parsed) {
            if (!PyErr_ExceptionMatches(PyExc_ValueError)) return stopped(r);
            PyErr_Clear();
            auto shown = stripped_repr(text);
            if (!shown) return stopped(r);
            fail_at(r, point_subject(r.point, key) + *shown + " is not a number", r.point.line);
            return std::nullopt;
        }
        value = PyFloat_AsDouble(parsed.get());
    }
    if (!(range.low <= *value && *value <= range.high)) {
        auto shown = repr_of(Ref::steal(PyFloat_FromDouble(*value)));
        if (!shown) return stopped(r);
        fail_at(r, point_subject(r.point, key) + *shown + " is outside " + range.text, r.point.line);
        return std::nullopt;
    }
    return value;
}

// An optional number of the point: NO_VALUE when absent.
std::optional<double> optional_number(Reading& r, PointText which) {
    const auto& text = r.point.texts[which];
    if (!text) return NO_VALUE;
    return number(r, POINT_TEXTS[which], *text, ANY_NUMBER);
}

// The instant of a time text in microseconds; nothing when refused (raised).
std::optional<std::int64_t> instant(Reading& r, PointText which) {
    const std::string& text = *r.point.texts[which];
    if (is_ascii(text)) {
        if (auto micros = plain_utc_micros(strip_ascii_space(text))) return micros;
    }
    Ref object = Ref::steal(from_text(text));
    Ref micros =
        object ? Ref::steal(PyObject_CallFunctionObjArgs(r.parse_time.get(), object.get(), nullptr)) : Ref();
    if (micros) {
        const long long value = PyLong_AsLongLong(micros.get());
        if (value == -1 && PyErr_Occurred()) return stopped(r);
        return value;
    }
    if (!PyErr_ExceptionMatches(PyExc_ValueError) && !PyErr_ExceptionMatches(PyExc_OverflowError))
        return stopped(r);
    PyErr_Clear();
    auto shown = stripped_repr(text);
    if (!shown) return stopped(r);
    fail_at(r, point_subject(r.point, POINT_TEXTS[which]) + *shown + " is not a date and time", r.point.line);
    return std::nullopt;
}

void count_skipped(Reading& r, std::string what) {
    for (auto& [seen, count] : r.skipped) {
        if (seen == what) {
            ++count;
            return;
        }
    }
    r.skipped.emplace_back(std::move(what), 1);
}

// Hands a waypoint's texts to Python, which records it.
void add_waypoint(Reading& r, std::int64_t time) {
    Ref texts = Ref::steal(PyDict_New());
    if (!texts) return stop(r);
    for (std::size_t i = 0; i < TEXT_COUNT; ++i) {
        if (!r.point.texts[i]) continue;
        Ref value = Ref::steal(from_text(*r.point.texts[i]));
        if (!value || PyDict_SetItemString(texts.get(), POINT_TEXTS[i].data(), value.get()) < 0)
            return stop(r);
    }
    Ref done = Ref::steal(PyObject_CallFunction(r.waypoint.get(), "OLk", texts.get(),
                                                static_cast<long long>(time), r.point.line));
    if (!done) stop(r);
}

// Whether the point's clock says its time is the host's.
std::optional<bool> on_host_clock(const OpenPoint& point) {
    if (!point.texts[CLOCK]) return false;
    auto clock = stripped(*point.texts[CLOCK]);
    if (!clock) return std::nullopt;
    return *clock == "sys";
}

// A point is checked in a fixed order: position, time, then (track and route points)
// speed, course, accuracy and the clock.
void close_point(Reading& r) {
    const OpenPoint& point = r.point;
    auto lat = number(r, "lat", point.lat, LATITUDES);
    if (!lat) return;
    auto lon = number(r, "lon", point.lon, LONGITUDES);
    if (!lon) return;
    if (!point.texts[TIME]) return count_skipped(r, "<" + point.kind + "> without a time");
    auto time = instant(r, TIME);
    if (!time) return;
    if (point.kind == WAYPOINT) return add_waypoint(r, *time);
    auto speed = optional_number(r, SPEED);
    if (!speed) return;
    auto heading = optional_number(r, COURSE);
    if (!heading) return;
    auto eph = optional_number(r, EPH_M);
    if (!eph) return;
    auto host = on_host_clock(point);
    if (!host) return stop(r);
    std::int64_t gps_time = *time;
    std::int64_t sys_time = NO_TIME;
    if (*host) {
        std::swap(gps_time, sys_time);
    } else if (point.texts[SYS_TIME]) {
        auto sys = instant(r, SYS_TIME);
        if (!sys) return;
        sys_time = *sys;
    }
    FixColumns& c = r.columns;
    c.lat.push_back(*lat);
    c.lon.push_back(*lon);
    c.gps_time_us.push_back(gps_time);
    c.sys_time_us.push_back(sys_time);
    c.heading.push_back(*heading);
    c.speed_mps.push_back(*speed);
    c.eph_m.push_back(*eph);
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

void collect(Reading& r, std::string_view local) {
    r.collecting = std::string(local);
    r.text.clear();
}

void open_point(Reading& r, std::string_view kind, const XML_Char** attributes) {
    const char* lat = attribute(attributes, "lat");
    const char* lon = lat ? attribute(attributes, "lon") : nullptr;
    if (!lat || !lon) {
        fail_at(r, "<" + std::string(kind) + "> without " + (lat ? "lon" : "lat"), current_line(r));
        return;
    }
    OpenPoint& point = r.point;
    point.kind = kind;
    point.line = current_line(r);
    point.lat = lat;
    point.lon = lon;
    for (auto& text : point.texts) text.reset();
    r.in_point = true;
}

// Whether the element just opened is the document's or its metadata's name.
bool is_title_element(const Reading& r) {
    const auto& open = r.open_elements;
    return (r.depth == 2 && open[0] == "gpx") || (r.depth == 3 && open[0] == "gpx" && open[1] == "metadata");
}

void XMLCALL on_start(void* data, const XML_Char* name, const XML_Char** attributes) {
    Reading& r = reading_of(data);
    if (r.stopped) return;
    auto [space, local] = split_name(name);
    if (r.depth == r.open_elements.size()) {
        r.open_elements.emplace_back(local);
    } else {
        r.open_elements[r.depth].assign(local);
    }
    ++r.depth;
    if (r.in_point) {
        if (index_in(POINT_TEXTS, local)) collect(r, local);
    } else if (index_in(POINT_KINDS, local) && index_in(GPX_NAMESPACES, space)) {
        open_point(r, local, attributes);
    } else if (r.depth == 1) {
        if (local != "gpx")
            fail_at(r, "the root element is <" + std::string(local) + ">, not <gpx>", current_line(r));
    } else if (local == "name" && is_title_element(r)) {
        collect(r, local);
    }
}

void XMLCALL on_end(void* data, const XML_Char*) {
    Reading& r = reading_of(data);
    if (r.stopped) return;
    const std::string& local = r.open_elements[--r.depth];
    if (r.collecting == local) {
        r.collecting.reset();
        if (r.in_point) {
            auto& text = r.point.texts[*index_in(POINT_TEXTS, local)];
            if (!text) text = r.text;
        } else if (!r.title) {
            auto title = stripped(r.text);
            if (!title) return stop(r);
            if (!title->empty()) r.title = std::move(*title);
        }
    } else if (r.in_point && local == r.point.kind) {
        r.in_point = false;
        close_point(r);
    }
}

void XMLCALL on_text(void* data, const XML_Char* text, int length) {
    Reading& r = reading_of(data);
    if (!r.stopped && r.collecting) r.text.append(text, static_cast<std::size_t>(length));
}

void XMLCALL on_doctype(void* data, const XML_Char*, const XML_Char*, const XML_Char*, int) {
    Reading& r = reading_of(data);
    if (!r.stopped) fail_at(r, "document type declarations are not accepted in GPX", current_line(r));
}

// An encoding libexpat does not know is taken when Python has a single-byte codec of
// that name, as Python's own expat module takes it.
int XMLCALL on_unknown_encoding(void*, const XML_Char* name, XML_Encoding* info) {
    if (PyErr_Occurred()) return XML_STATUS_ERROR;
    std::array<char, 256> every_byte{};
    for (std::size_t i = 0; i < every_byte.size(); ++i) every_byte[i] = static_cast<char>(i);
    Ref decoded = Ref::steal(PyUnicode_Decode(every_byte.data(), 256, name, "replace"));
    if (!decoded) return XML_STATUS_ERROR;
    if (PyUnicode_GetLength(decoded.get()) != 256) {
        PyErr_SetString(PyExc_ValueError, "multi-byte encodings are not supported");
        return XML_STATUS_ERROR;
    }
    for (Py_ssize_t i = 0; i < 256; ++i) {
        const Py_UCS4 c = PyUnicode_ReadChar(decoded.get(), i);
        info->map[i] = c == 0xFFFD ? -1 : static_cast<int>(c);
    }
    info->data = nullptr;
    info->convert = nullptr;
    info->release = nullptr;
    return XML_STATUS_OK;
}

// ---- The class ---------------------------------------------------------------------

// Parses the next piece (the last when `final`); false with the error raised.
bool parse(Reading& r, const char* data, Py_ssize_t length, bool final) {
    XML_SetUserData(r.parser.get(), &r);
    XML_Status status = XML_STATUS_OK;
    do {
        const int piece = static_cast<int>(std::min<Py_ssize_t>(length, INT_MAX));
        length -= piece;
        status = XML_Parse(r.parser.get(), data, piece, final && length == 0 ? XML_TRUE : XML_FALSE);
        data += piece;
    } while (status == XML_STATUS_OK && length > 0);
    if (status == XML_STATUS_OK) return true;
    r.stopped = true;
    if (PyErr_Occurred()) return false;
    XML_Parser parser = r.parser.get();
    fail_at(r, XML_ErrorString(XML_GetErrorCode(parser)), XML_GetErrorLineNumber(parser));
    return false;
}

bool usable(const Reading& r) {
    if (!r.stopped && !r.closed) return true;
    raise_runtime_error("the GPX parser has stopped");
    return false;
}

struct BufferView {
    Py_buffer view{};
    bool held = false;
    ~BufferView() {
        if (held) PyBuffer_Release(&view);
    }
};

PyObject* feed(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    static const Signature signature("feed($self, data)");
    auto a = parse_arguments(signature, args, nargs, kwnames);
    if (!a) return nullptr;
    BufferView data;
    if (PyObject_GetBuffer((*a)[0], &data.view, PyBUF_SIMPLE) < 0) return nullptr;
    data.held = true;
    return change_exclusive<Reading>(self, [&](Reading& r) -> PyObject* {
        if (!usable(r) || !parse(r, static_cast<const char*>(data.view.buf), data.view.len, false))
            return nullptr;
        Py_RETURN_NONE;
    });
}

template <class Item>
bool add_column(PyObject* columns, const char* name, const std::shared_ptr<FixColumns>& owner,
                const std::vector<Item>& values, const char* format) {
    Ref view = column_memoryview(ColumnMemory{owner, values.data(), static_cast<Py_ssize_t>(values.size()),
                                              static_cast<Py_ssize_t>(sizeof(Item)), format, 0, name});
    return view && PyDict_SetItemString(columns, name, view.get()) == 0;
}

// The columns as memoryviews over one shared copy of them.
Ref column_views(FixColumns columns) {
    auto owner = std::make_shared<FixColumns>(std::move(columns));
    const FixColumns& c = *owner;
    Ref views = Ref::steal(PyDict_New());
    if (!views || !add_column(views.get(), "lat", owner, c.lat, "d") ||
        !add_column(views.get(), "lon", owner, c.lon, "d") ||
        !add_column(views.get(), "gps_time_us", owner, c.gps_time_us, "q") ||
        !add_column(views.get(), "sys_time_us", owner, c.sys_time_us, "q") ||
        !add_column(views.get(), "heading", owner, c.heading, "d") ||
        !add_column(views.get(), "speed_mps", owner, c.speed_mps, "d") ||
        !add_column(views.get(), "eph_m", owner, c.eph_m, "d"))
        return {};
    return views;
}

Ref skipped_counts(const Reading& r) {
    Ref counts = Ref::steal(PyDict_New());
    if (!counts) return {};
    for (const auto& [what, count] : r.skipped) {
        Ref number = Ref::steal(PyLong_FromLongLong(count));
        if (!number || PyDict_SetItemString(counts.get(), what.c_str(), number.get()) < 0) return {};
    }
    return counts;
}

PyObject* close_document(PyObject* self, PyObject*) {
    return change_exclusive<Reading>(self, [](Reading& r) -> PyObject* {
        if (!usable(r) || !parse(r, "", 0, true)) return nullptr;
        r.closed = true;
        Ref title = Ref::steal(text_or_none(r.title));
        Ref skipped = skipped_counts(r);
        Ref columns = column_views(std::move(r.columns));
        if (!title || !skipped || !columns) return nullptr;
        return PyTuple_Pack(3, title.get(), skipped.get(), columns.get());
    });
}

PyObject* construct(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
    static const Signature signature("_GpxParser(fail, waypoint, parse_time)");
    auto a = parse_arguments(signature, args, kwargs);
    if (!a) return nullptr;
    ExpatParser parser(XML_ParserCreateNS(nullptr, ' '));
    if (!parser) return PyErr_NoMemory();
    XML_SetElementHandler(parser.get(), on_start, on_end);
    XML_SetCharacterDataHandler(parser.get(), on_text);
    XML_SetStartDoctypeDeclHandler(parser.get(), on_doctype);
    XML_SetUnknownEncodingHandler(parser.get(), on_unknown_encoding, nullptr);
    Reading reading;
    reading.parser = std::move(parser);
    reading.fail = Ref::borrow((*a)[0]);
    reading.waypoint = Ref::borrow((*a)[1]);
    reading.parse_time = Ref::borrow((*a)[2]);
    return make_instance(reinterpret_cast<PyObject*>(type), std::move(reading));
}

constexpr int FASTCALL = METH_FASTCALL | METH_KEYWORDS;

PyMethodDef methods[] = {
    {"feed", as_method(feed), FASTCALL,
     "feed($self, data)\n--\n\n"
     "Parse the next piece of the document (any bytes-like object)."},
    {"close", close_document, METH_NOARGS,
     "close($self)\n--\n\n"
     "End the document and return (title, skipped, columns): the document's name or None,\n"
     "the counts of points left out by what was missing, and the fix columns lat, lon,\n"
     "gps_time_us, sys_time_us, heading, speed_mps and eph_m as memoryviews (NaN and\n"
     "the smallest int64 mark absent values)."},
    {nullptr, nullptr, 0, nullptr},
};

constexpr const char* DOC =
    "_GpxParser(fail, waypoint, parse_time)\n--\n\n"
    "A GPX document parsed as it is fed, its track and route points into columns.\n\n"
    "`fail(problem, line)` makes the exception raised for bad input;\n"
    "`waypoint(texts, time_us, line)` is called for each waypoint with a time;\n"
    "`parse_time(text)` reads a time text the parser does not read itself.\n"
    "After an error or close() the parser takes nothing more.";

PyType_Slot slots[] = {
    {Py_tp_doc, const_cast<char*>(DOC)},
    {Py_tp_new, reinterpret_cast<void*>(construct)},
    NAVOLITH_GC_SLOTS(Reading),
    {Py_tp_methods, methods},
    {0, nullptr},
};

PyType_Spec definition = {"_navolith_sdk._GpxParser", instance_size<Reading>(), 0,
                          Py_TPFLAGS_DEFAULT | Py_TPFLAGS_HAVE_GC, slots};

}  // namespace

PyObject* gpx_parser_class() {
    static ProcessCache cache;
    return build_class(cache, definition);
}

}  // namespace navolith::py
