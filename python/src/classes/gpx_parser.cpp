// _GpxParser: the Python face of the core's GPX reader. Python feeds the document's bytes
// piece by piece (memory stays bounded and a progress bar can follow); the reader puts the
// points into whole columns, which close() hands over as memoryviews. What belongs to
// Python is called back: the error to raise, the waypoints, and the time and number texts
// outside their everyday spelling, so every result and every refusal is the one Python's
// own reading of the text gives.
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "classes/classes.hpp"
#include "convert/imported.hpp"
#include "convert/scalars.hpp"
#include "convert/text_hooks.hpp"
#include "navolith/gpx.hpp"
#include "toolkit/args.hpp"
#include "toolkit/buffers.hpp"
#include "toolkit/errors.hpp"
#include "toolkit/heap_type.hpp"
#include "toolkit/once.hpp"
#include "toolkit/ref.hpp"

namespace navolith::py {
namespace {

// Carries a GPX document from Python's pieces of bytes to columns that Python can view. The
// constructor wires the reader to Python callbacks through a set of hooks. feed() then pushes
// bytes into the reader, which calls those hooks as it meets waypoints, or texts and encodings it
// leaves to Python. close() ends the reading and stores the columns in shared ownership, and only
// then can parts() describe them. Every method works on this one state, and an error from the
// reader is turned into a Python exception in a single place.
struct Reading {
    Ref fail;        // fail(problem, line) -> the exception to raise
    Ref waypoint;    // waypoint(texts, time_us, line, lat, lon) records a waypoint
    Ref parse_time;  // parse_time(text) -> microseconds; ValueError or OverflowError refuses
    // Declared after the callbacks because members are destroyed in reverse order: the hooks
    // inside hold plain pointers to the callbacks, so the reader has to be destroyed first.
    std::optional<GpxReader> reader;
    std::shared_ptr<ImportedColumns> done;  // what close() gave

    // The callbacks are often bound methods of the object holding the parser: a cycle.
    int traverse(visitproc visit, void* arg) const {
        // Only the counted references are visited. The pointers inside the reader's hooks own
        // nothing, and reporting them would make the collector count references this object does
        // not hold. Py_VISIT skips null, so this also works after clear().
        for (const Ref* callback : {&fail, &waypoint, &parse_time}) Py_VISIT(callback->get());
        return 0;
    }
    // The reader's hooks borrow the callbacks, so it goes before them.
    void clear() {
        // With the optional empty, usable() refuses any later feed() or close() instead of
        // reaching hooks whose callbacks are gone.
        reader.reset();
        fail = Ref();
        waypoint = Ref();
        parse_time = Ref();
    }
};

// ---- Python's readings, as the reader's hooks ------------------------------------------

HookResult<std::optional<std::int64_t>> python_time(PyObject* parse_time, std::string_view text) {
    // A failed conversion of the text skips the call but is not a refusal: it falls through to the
    // last return as a hook failure.
    Ref object = Ref::steal(from_text(text));
    Ref micros = object ? Ref::steal(PyObject_CallFunctionObjArgs(parse_time, object.get(), nullptr)) : Ref();
    if (micros) {
        const long long value = PyLong_AsLongLong(micros.get());
        // -1 is also a valid time, one microsecond before the epoch, so only a pending error tells
        // a failure apart. An int too large for 64 bits ends here as a failure, although the same
        // OverflowError raised by parse_time itself counts as a refusal.
        if (value == -1 && PyErr_Occurred()) return std::unexpected(HookFailed{});
        return std::optional<std::int64_t>(value);
    }
    // An empty optional inside a success means "this text is no time", which leaves the verdict to
    // the reader. Any other exception, such as a KeyboardInterrupt, has to stop the parse and
    // reach the caller unchanged.
    if (object && refused_by({PyExc_ValueError, PyExc_OverflowError})) return std::optional<std::int64_t>();
    return std::unexpected(HookFailed{});
}

HookResult<void> python_waypoint(PyObject* waypoint, const GpxWaypoint& w) {
    Ref texts = Ref::steal(PyDict_New());
    if (!texts) return std::unexpected(HookFailed{});
    const std::pair<const char*, const std::optional<std::string>*> named[] = {
        {"name", &w.name}, {"desc", &w.desc}, {"sym", &w.sym}, {"type", &w.type}};
    for (auto [key, text] : named) {
        // Tests presence, not length: an absent element gets no key in the dict, while one that is
        // present but empty is passed as an empty str.
        if (!*text) continue;
        Ref value = Ref::steal(from_text(**text));
        if (!value || PyDict_SetItemString(texts.get(), key, value.get()) < 0)
            return std::unexpected(HookFailed{});
    }
    // The format reads variable arguments by exact width: L takes a long long and K an unsigned
    // long long, hence the casts. The order must stay that of the callback's parameters: texts,
    // time_us, line, lat, lon. The callback's return value is dropped.
    Ref done =
        Ref::steal(PyObject_CallFunction(waypoint, "OLKdd", texts.get(), static_cast<long long>(w.time_us),
                                         static_cast<unsigned long long>(w.line), w.lat, w.lon));
    if (!done) return std::unexpected(HookFailed{});
    return {};
}

// An encoding libexpat does not know is taken when Python has a single-byte codec of
// that name, as Python's own expat module takes it.
HookResult<std::optional<std::array<int, 256>>> python_encoding(std::string_view name) {
    std::array<char, 256> every_byte{};
    for (std::size_t i = 0; i < every_byte.size(); ++i) every_byte[i] = static_cast<char>(i);
    // PyUnicode_Decode wants a nul-terminated name, which a string_view does not promise, so the
    // name is copied.
    const std::string codec(name);
    // Decoding all 256 byte values in one go yields the whole table: character i is what byte i
    // stands for. "replace" keeps undefined bytes in their place as U+FFFD instead of failing the
    // whole decoding.
    Ref decoded = Ref::steal(PyUnicode_Decode(every_byte.data(), 256, codec.c_str(), "replace"));
    if (!decoded) return std::unexpected(HookFailed{});
    // A codec that joins several bytes into one character gives another length, and then position
    // no longer equals byte value.
    if (PyUnicode_GetLength(decoded.get()) != 256) {
        PyErr_SetString(PyExc_ValueError, "multi-byte encodings are not supported");
        return std::unexpected(HookFailed{});
    }
    std::array<int, 256> map{};
    for (Py_ssize_t i = 0; i < 256; ++i) {
        const Py_UCS4 c = PyUnicode_ReadChar(decoded.get(), i);
        // -1 marks a byte that is invalid in this encoding. With cp1252, byte 0x80 maps to 8364
        // (U+20AC), and the undefined byte 0x81 comes back as U+FFFD and so maps to -1.
        map[static_cast<std::size_t>(i)] = c == 0xFFFD ? -1 : static_cast<int>(c);
    }
    return map;
}

// The two lambdas capture bare pointers without taking references, so the hooks are valid only
// while the Reading that owns the reader also holds both callbacks.
GpxHooks python_hooks(PyObject* waypoint, PyObject* parse_time) {
    GpxHooks hooks;
    hooks.number = python_number;
    hooks.time = [parse_time](std::string_view text) { return python_time(parse_time, text); };
    hooks.show_text = python_repr;
    hooks.waypoint = [waypoint](const GpxWaypoint& w) { return python_waypoint(waypoint, w); };
    hooks.encoding = python_encoding;
    return hooks;
}

// Raises the exception for a reader's error: fail(problem, line) for the document's
// problems; a hook's failure has its error set already.
void raise_error(const Reading& r, const GpxError& error) {
    if (std::holds_alternative<gpx_error::Hook>(error.detail)) {
        // Keeps the exception a hook left behind, since it says more than the reader's message.
        // The RuntimeError is used only when none is pending, because returning null without an
        // error set is itself an error in Python.
        if (!PyErr_Occurred()) raise_runtime_error(error.message());
        return;
    }
    if (std::holds_alternative<gpx_error::Stopped>(error.detail)) {
        return raise_runtime_error("the GPX parser has stopped");
    }
    Ref text = Ref::steal(from_text(error.message()));
    Ref made = text ? Ref::steal(PyObject_CallFunction(r.fail.get(), "OK", text.get(),
                                                       static_cast<unsigned long long>(error.line)))
                    : Ref();
    // The exception's class is read from the instance fail() returned, so Python code chooses the
    // type. If fail() raised instead, or the text could not be made, nothing is set here and that
    // error stands.
    if (made) PyErr_SetObject(PyExceptionInstance_Class(made.get()), made.get());
}

// ---- The class ---------------------------------------------------------------------

bool usable(const Reading& r) {
    // The first test covers an object already emptied by clear(), the second a reader that takes
    // no more input.
    if (r.reader && r.reader->usable()) return true;
    raise_runtime_error("the GPX parser has stopped");
    return false;
}

PyObject* feed(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return feed_bytes<Reading>(self, args, nargs, kwnames,
                               [](Reading& r, std::string_view data) -> PyObject* {
                                   if (!usable(r)) return nullptr;
                                   auto fed = r.reader->feed({data.data(), data.size()});
                                   if (!fed) {
                                       // The error is translated while the reader is still at
                                       // hand. The caller sees the exception from fail(), or the
                                       // one a hook raised.
                                       raise_error(r, fed.error());
                                       return nullptr;
                                   }
                                   Py_RETURN_NONE;
                               });
}

PyObject* close_document(PyObject* self, PyObject*) {
    return change_exclusive<Reading>(self, [](Reading& r) -> PyObject* {
        if (!usable(r)) return nullptr;
        auto done = r.reader->close();
        if (!done) {
            raise_error(r, done.error());
            return nullptr;
        }
        // Stored before the result is built, because parts() reads it later. The shared pointer is
        // passed to column_views so that views can share ownership of the columns.
        r.done = std::make_shared<ImportedColumns>(std::move(*done));
        Ref title = Ref::steal(text_or_none(r.done->title));
        Ref skipped = skipped_counts(*r.done);
        Ref columns = column_views(r.done);
        if (!title || !skipped || !columns) return nullptr;
        // PyTuple_Pack takes its own references, so the three Refs can drop theirs on return.
        return PyTuple_Pack(3, title.get(), skipped.get(), columns.get());
    });
}

PyObject* document_parts(PyObject* self, PyObject*) {
    return read_shared<Reading>(self, [](const Reading& r) -> PyObject* {
        if (!r.done) {
            raise_runtime_error("the GPX parser has not closed the document");
            return nullptr;
        }
        // Each list is built only if the one before it succeeded, so the single test of channels
        // covers a failure of any of the three and no call runs with an error pending.
        Ref segments = segment_list(*r.done);
        Ref tracks = segments ? track_list(*r.done) : Ref();
        Ref channels = tracks ? channel_list(r.done) : Ref();
        if (!channels) return nullptr;
        return PyTuple_Pack(3, segments.get(), tracks.get(), channels.get());
    });
}

PyObject* construct(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
    static const Signature signature("_GpxParser(fail, waypoint, parse_time, *, keep_unknown=False)");
    auto a = parse_arguments(signature, args, kwargs);
    if (!a) return nullptr;
    // Starts as false for an omitted argument. An empty optional means the conversion failed with
    // its error set.
    std::optional<bool> keep_unknown = false;
    if ((*a)[3]) keep_unknown = convert_argument("keep_unknown", (*a)[3], to_bool);
    if (!keep_unknown) return nullptr;
    Reading reading;
    // The hooks receive the same objects that the Refs below keep. Until those are set, the
    // caller's arguments hold the callbacks alive. Moving the Reading afterwards does not disturb
    // the hooks, as the Python objects themselves stay where they are.
    reading.reader.emplace(GpxOptions{*keep_unknown}, python_hooks((*a)[1], (*a)[2]));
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
    {"parts", document_parts, METH_NOARGS,
     "parts($self)\n--\n\n"
     "After close(), (segments, tracks, channels): each stored segment as (track, segment,\n"
     "first_row), each track as (name or None, element), and each value the points carry\n"
     "besides the fix as (name, unit, custom_unit, values, None), one value per fix (NaN\n"
     "where a fix has none)."},
    {nullptr, nullptr, 0, nullptr},
};

constexpr const char* DOC =
    "_GpxParser(fail, waypoint, parse_time, *, keep_unknown=False)\n--\n\n"
    "A GPX document parsed as it is fed, its track and route points into columns.\n\n"
    "`fail(problem, line)` makes the exception raised for bad input;\n"
    "`waypoint(texts, time_us, line, lat, lon)` is called for each waypoint with a time;\n"
    "`keep_unknown` keeps numeric extension elements the reader does not know as channels;\n"
    "`parse_time(text)` reads a time text the parser does not read itself.\n"
    "After an error or close() the parser takes nothing more.";

PyType_Slot slots[] = {
    {Py_tp_doc, const_cast<char*>(DOC)},
    {Py_tp_new, reinterpret_cast<void*>(construct)},
    NAVOLITH_GC_SLOTS(Reading),
    {Py_tp_methods, methods},
    {0, nullptr},
};

// The collector flag requires a traverse slot, so it belongs together with the GC slots above.
// Without the base type flag, Python code cannot subclass the parser.
PyType_Spec definition = {"_navolith_sdk._GpxParser", instance_size<Reading>(), 0,
                          Py_TPFLAGS_DEFAULT | Py_TPFLAGS_HAVE_GC, slots};

}  // namespace

PyObject* gpx_parser_class() {
    // A function static, so every call passes the same cache to build_class.
    static ProcessCache cache;
    return build_class(cache, definition);
}

}  // namespace navolith::py
