// The satellite-level GNSS faces of the core: _NmeaParser, the NMEA import's parser, which
// Python feeds a log's bytes block by block and which finishes the recording, and
// _FixQuality, the quality columns of a file's points as Arrow and memoryviews. The core
// does the work (navolith/nmea.hpp, navolith/quality.hpp); this file only converts.
#include <optional>
#include <string>
#include <utility>

#include "classes/classes.hpp"
#include "convert/scalars.hpp"
#include "navolith/nmea.hpp"
#include "navolith/quality.hpp"
#include "toolkit/args.hpp"
#include "toolkit/arrow_capsules.hpp"
#include "toolkit/buffers.hpp"
#include "toolkit/column_buffer.hpp"
#include "toolkit/errors.hpp"
#include "toolkit/heap_type.hpp"
#include "toolkit/once.hpp"
#include "toolkit/ref.hpp"

namespace navolith::py {
namespace {
namespace nmea_parser {

// The parser until finish() takes it.
using Reading = std::optional<NmeaParser>;

// The gate in front of each use of the parser: feed and finish call it before they dereference the
// optional. False means that the RuntimeError is set.
bool usable(const Reading& r) {
    if (r) return true;
    raise_runtime_error("the NMEA parser has finished");
    return false;
}

PyObject* feed(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return feed_bytes<Reading>(self, args, nargs, kwnames,
                               [](Reading& r, std::string_view data) -> PyObject* {
                                   if (!usable(r)) return nullptr;
                                   // Gives no result to check: lines the parser leaves out turn up
                                   // as counts in the statistics of finish and do not raise here.
                                   r->feed(data);
                                   Py_RETURN_NONE;
                               });
}

// The dict takes its own reference to the number, so the Ref can release the one made here. A
// failure of either call leaves its exception set and gives false.
bool set_count(PyObject* dict, const char* name, std::uint64_t count) {
    Ref number = Ref::steal(PyLong_FromUnsignedLongLong(count));
    return number && PyDict_SetItemString(dict, name, number.get()) == 0;
}

// {"lines": n, "sentences": n, "fixes": n, "reports": n, "skipped": {kind: count},
//  "epochs_without_position": n, "epochs_without_time": n}
Ref stats_dict(const NmeaTrack& track) {
    // Both dicts are made before anything is counted, so one check covers them; an empty Ref
    // returned from here means that an exception is set.
    const NmeaStats& s = track.stats;
    Ref stats = Ref::steal(PyDict_New());
    Ref skipped = Ref::steal(PyDict_New());
    if (!stats || !skipped) return {};
    for (std::size_t k = 0; k < NMEA_SKIP_KINDS; ++k) {
        // Kinds that did not occur are left out, so a log without skipped lines gives an empty
        // dict, and a reader of it must not expect each kind as a key.
        if (s.skipped[k].count == 0) continue;
        // The dict call needs text that ends in a null character, which the std::string provides.
        const std::string name(nmea_skip_text(static_cast<NmeaSkip>(k)));
        if (!set_count(skipped.get(), name.c_str(), s.skipped[k].count)) return {};
    }
    // The number of fixes and of reports comes from the track itself, the others from its
    // counters. The inner dict goes in by the C API directly, which reports failure as a negative
    // number where set_count gives false.
    if (!set_count(stats.get(), "lines", s.lines) || !set_count(stats.get(), "sentences", s.sentences) ||
        !set_count(stats.get(), "fixes", track.fix_count()) ||
        !set_count(stats.get(), "reports", track.columns.reports.size()) ||
        PyDict_SetItemString(stats.get(), "skipped", skipped.get()) < 0 ||
        !set_count(stats.get(), "epochs_without_position", s.epochs_without_position) ||
        !set_count(stats.get(), "epochs_without_time", s.epochs_without_time)) {
        return {};
    }
    return stats;
}

// Ends the parser and returns a pair of file and statistics. The title is converted before the
// parser is touched, so a title of the wrong type leaves the parser able to go on.
PyObject* finish(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    static const Signature signature("finish($self, title)");
    auto a = parse_arguments(signature, args, nargs, kwnames);
    if (!a) return nullptr;
    std::optional<std::string> title;
    // None leaves the title absent. That case is taken out first because an absent result of the
    // conversion below stands for failure.
    if ((*a)[0] != Py_None) {
        title = convert_argument("title", (*a)[0], to_text);
        if (!title) return nullptr;
    }
    return change_exclusive<Reading>(self, [&](Reading& r) -> PyObject* {
        if (!usable(r)) return nullptr;
        // Moving out of an optional leaves it engaged, so the reset is what marks the parser as
        // finished. It happens before the work starts: if a later step fails, the object is
        // finished all the same, and a second call raises RuntimeError.
        NmeaParser parser = std::move(*r);
        r.reset();
        NmeaTrack track = std::move(parser).finish();
        // Must come before the track is moved into its file below, since the counts are read from
        // it.
        Ref stats = stats_dict(track);
        if (!stats) return nullptr;
        // Without a fix there is no file to build: the pair is (None, stats), so the caller still
        // learns what was skipped, and the title is not used.
        if (track.fix_count() == 0) return PyTuple_Pack(2, Py_None, stats.get());
        auto meta = make_meta(std::move(title), std::nullopt, std::nullopt, std::nullopt, std::nullopt);
        if (!meta) {
            raise_error(meta.error());
            return nullptr;
        }
        auto file = std::move(track).finish(std::move(*meta));
        if (!file) {
            raise_error(file.error());
            return nullptr;
        }
        Ref nav_file = Ref::steal(new_nav_file(std::move(*file)));
        if (!nav_file) return nullptr;
        // The tuple takes its own references, and both Refs release theirs on return.
        return PyTuple_Pack(2, nav_file.get(), stats.get());
    });
}

PyObject* construct(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
    static const Signature signature("_NmeaParser(source, host_time)");
    auto a = parse_arguments(signature, args, kwargs);
    if (!a) return nullptr;
    auto source = convert_argument("source", (*a)[0], to_text);
    if (!source) return nullptr;
    auto host_time = convert_argument("host_time", (*a)[1], to_text);
    if (!host_time) return nullptr;
    NmeaOptions options;
    options.source = std::move(*source);
    options.host_time = std::move(*host_time);
    // The parser is wrapped in Reading by name because the object must store the optional, which
    // finish empties later, and not the bare parser.
    return make_instance(reinterpret_cast<PyObject*>(type), Reading(NmeaParser(std::move(options))));
}

constexpr int FASTCALL = METH_FASTCALL | METH_KEYWORDS;

PyMethodDef methods[] = {
    {"feed", as_method(feed), FASTCALL,
     "feed($self, data)\n--\n\n"
     "Read the complete lines of the next block of the log (any bytes-like object)."},
    {"finish", as_method(finish), FASTCALL,
     "finish($self, title)\n--\n\n"
     "End the log and return (file, stats): the finished NavFile with `title` (None when\n"
     "no epoch had a position and a time) and the counts of lines, sentences, fixes,\n"
     "reports, skipped lines by kind and epochs left out. Logs what was left out on\n"
     "``navolith_sdk.convert``."},
    {nullptr, nullptr, 0, nullptr},
};

// Keep the line before "--" in step with the signature parsed in construct.
constexpr const char* DOC =
    "_NmeaParser(source, host_time)\n--\n\n"
    "An NMEA 0183 log parsed as it is fed, each epoch into one fix and one satellite\n"
    "report. `source` names the log in log records; `host_time` is the pattern of a\n"
    "line's host-time prefix ({ms}, {s} or {iso} with literal text around it).\n"
    "After finish() the parser takes nothing more.";

PyType_Slot slots[] = {
    {Py_tp_doc, const_cast<char*>(DOC)},
    {Py_tp_new, reinterpret_cast<void*>(construct)},
    {Py_tp_dealloc, reinterpret_cast<void*>(destroy_instance<Reading>)},
    {Py_tp_methods, methods},
    {0, nullptr},
};

PyType_Spec definition = {"_navolith_sdk._NmeaParser", instance_size<Reading>(), 0, Py_TPFLAGS_DEFAULT,
                          slots};

}  // namespace nmea_parser

namespace quality {

using Quality = std::shared_ptr<const QualityColumns>;

// Describes each quality column as a block of memory, without copying its data. Each entry holds a
// share of `quality`, so a memoryview made from it can outlive the Python object.
std::vector<ColumnMemory> column_memories(const Quality& quality) {
    std::vector<ColumnMemory> memories;
    const auto length = static_cast<Py_ssize_t>(quality->size());
    for (const QualityColumnView& view : quality_column_views(*quality)) {
        // The kind is a format code as in Python's struct module: 1 byte for '?', 4 for 'I' and 8
        // for any other. With 100 rows an 'I' column spans 400 bytes. A new kind of another width
        // needs a case here, or views would run past the data.
        const Py_ssize_t itemsize = view.kind == '?' ? 1 : view.kind == 'I' ? 4 : 8;
        memories.push_back(
            ColumnMemory{quality, view.data, length, itemsize, std::string(1, view.kind), 0, view.name});
    }
    return memories;
}

// Describes all the columns and lets named_column pick one; since only descriptions are built, the
// ones not asked for cost little.
PyObject* column(PyObject* self, PyObject* name) {
    return read_shared<Quality>(
        self, [name](const Quality& q) { return named_column(column_memories(q), name, "quality"); });
}

PyObject* columns(PyObject* self, PyObject*) {
    return read_shared<Quality>(self, [](const Quality& q) { return column_dict(column_memories(q)); });
}

PyObject* arrow_schema(PyObject* self, PyObject*) {
    return read_shared<Quality>(self, [](const Quality& q) -> PyObject* {
        // A schema refers to no column data, so the table's keep_alive can go at the end of the
        // statement, unlike in the two exports below.
        return schema_capsule(arrow::quality_table(q).batch).release();
    });
}

PyObject* arrow_stream(PyObject* self, PyObject* args, PyObject* kwargs) {
    if (!parse_requested_schema(args, kwargs)) return nullptr;
    return read_shared<Quality>(self, [](const Quality& q) -> PyObject* {
        arrow::Table table = arrow::quality_table(q);
        // The batch points into memory that keep_alive holds. Both must go into the capsule
        // together, or the consumer would read freed columns once this call returns.
        return stream_capsule({std::move(table.batch)}, std::move(table.keep_alive)).release();
    });
}

PyObject* arrow_array(PyObject* self, PyObject* args, PyObject* kwargs) {
    if (!parse_requested_schema(args, kwargs)) return nullptr;
    return read_shared<Quality>(self, [](const Quality& q) -> PyObject* {
        arrow::Table table = arrow::quality_table(q);
        // The same ownership rule as for the stream. The Arrow protocol wants a pair here, one
        // capsule for the schema and one for the array.
        return array_capsules(table.batch, std::move(table.keep_alive)).release();
    });
}

// Answers len() with the number of rows. It reads the value directly, without read_shared; the
// columns are const and no method here replaces them.
Py_ssize_t length(PyObject* self) {
    return static_cast<Py_ssize_t>((*instance_of<Quality>(self)->value).size());
}

PyObject* construct(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
    static const Signature signature("_FixQuality(file)");
    auto a = parse_arguments(signature, args, kwargs);
    if (!a) return nullptr;
    // Fetching the class can fail, and null then means that its exception is set. It is needed
    // before the conversion, which checks the argument against it.
    PyObject* file_type = nav_file_class();
    if (!file_type) return nullptr;
    // What is copied is the shared pointer, not the file, and it keeps the file alive during the
    // computation below.
    auto file = convert_argument("file", (*a)[0], [file_type](PyObject* o) {
        return copy_value<std::shared_ptr<const NavFile>>(o, file_type, "NavFile");
    });
    if (!file) return nullptr;
    // The columns are computed once, here. The other methods share this result, so repeated
    // exports do not compute the quality again.
    Quality quality = std::make_shared<const QualityColumns>(navolith::fix_quality(**file));
    return make_instance(reinterpret_cast<PyObject*>(type), std::move(quality));
}

PyMethodDef methods[] = {
    {"__arrow_c_schema__", arrow_schema, METH_NOARGS,
     "__arrow_c_schema__($self, /)\n--\n\nThe Arrow schema of the quality table, in an ``arrow_schema`` "
     "capsule."},
    {"__arrow_c_stream__", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(arrow_stream)),
     METH_VARARGS | METH_KEYWORDS,
     "__arrow_c_stream__($self, /, requested_schema=None)\n--\n\nThe quality table as a stream of one Arrow "
     "record batch."},
    {"__arrow_c_array__", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(arrow_array)),
     METH_VARARGS | METH_KEYWORDS,
     "__arrow_c_array__($self, /, requested_schema=None)\n--\n\nThe quality table as one Arrow struct array "
     "(a record batch)."},
    {"column", column, METH_O,
     "column($self, name, /)\n--\n\nOne column as a read-only ``memoryview`` (``numpy.asarray`` shares it)."},
    {"columns", columns, METH_NOARGS, "columns($self)\n--\n\nEvery column by name, in table order."},
    {nullptr, nullptr, 0, nullptr},
};

constexpr const char* DOC =
    "_FixQuality(file)\n--\n\n"
    "The quality columns of the points of `file`, one row per point: has_report, the\n"
    "satellites tracked and used in total and per constellation, the C/N0 of the used\n"
    "ones and their dilutions of precision.";

// The length slot is the only sequence slot, so len() works while indexing with [] does not;
// single columns are reached through column().
PyType_Slot slots[] = {
    {Py_tp_doc, const_cast<char*>(DOC)},
    {Py_tp_new, reinterpret_cast<void*>(construct)},
    {Py_tp_dealloc, reinterpret_cast<void*>(destroy_instance<Quality>)},
    {Py_tp_methods, methods},
    {Py_sq_length, reinterpret_cast<void*>(length)},
    {0, nullptr},
};

PyType_Spec definition = {"_navolith_sdk._FixQuality", instance_size<Quality>(), 0, Py_TPFLAGS_DEFAULT,
                          slots};

}  // namespace quality
}  // namespace

// The two namespaces use the same names inside, so the qualifier decides which class is built.
// Each function has a cache of its own for the same reason as elsewhere: one cache holds one
// class.
PyObject* nmea_parser_class() {
    static ProcessCache cache;
    return build_class(cache, nmea_parser::definition);
}

PyObject* fix_quality_class() {
    static ProcessCache cache;
    return build_class(cache, quality::definition);
}

}  // namespace navolith::py
