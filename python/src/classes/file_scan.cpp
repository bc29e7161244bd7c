// _FileScan: many files as one Arrow stream, for navolith_sdk.dataset. The stream is the
// core's: it reads each file when the consumer asks for its batch, on the consumer's
// thread, and touches no Python object.
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "classes/classes.hpp"
#include "convert/path.hpp"
#include "convert/scalars.hpp"
#include "convert/sequence.hpp"
#include "convert/timestamp.hpp"
#include "navolith/arrow_scan.hpp"
#include "navolith/quote.hpp"
#include "toolkit/args.hpp"
#include "toolkit/arrow_capsules.hpp"
#include "toolkit/errors.hpp"
#include "toolkit/heap_type.hpp"
#include "toolkit/ref.hpp"

namespace navolith::py {
namespace {

using Value = std::shared_ptr<arrow::FileScan>;

// The match is exact and case-sensitive: "points" is found, "Points" raises ValueError. The error
// text lists the names by hand, so a new table needs a line here and a place in that text.
std::optional<arrow::ScanTable> table_named(const std::string& name) {
    if (name == "points") return arrow::ScanTable::Points;
    if (name == "markers") return arrow::ScanTable::Markers;
    if (name == "event_markers") return arrow::ScanTable::EventMarkers;
    if (name == "channel") return arrow::ScanTable::Channel;
    raise_value_error("unknown table " + quoted(name) +
                      " (known: \"points\", \"markers\", \"event_markers\", \"channel\")");
    return std::nullopt;
}

// Turns the arguments 1 to 8 of the signature in construct into the core's options; 0, the paths,
// is converted there. Each entry must be non-null, which construct ensures by filling in the
// defaults first. An absent result means that a Python exception is set.
std::optional<arrow::ScanOptions> options_of(const Arguments& a) {
    arrow::ScanOptions options;
    auto table_name = convert_argument("table", a[1], to_text);
    if (!table_name) return std::nullopt;
    auto table = table_named(*table_name);
    if (!table) return std::nullopt;
    options.table = *table;
    auto channel = convert_argument("channel", a[2], [](PyObject* o) { return to_optional(o, to_text); });
    if (!channel) return std::nullopt;
    // Both sides are truth values, so the test fails when just one holds. Table "channel" without
    // a channel gives true != false and raises, and so does "points" with a channel, false !=
    // true.
    if ((options.table == arrow::ScanTable::Channel) != channel->has_value()) {
        raise_value_error("a channel is named exactly when the table is 'channel'");
        return std::nullopt;
    }
    // The test above leaves None possible for the other tables only, and for them the name becomes
    // the empty string.
    options.channel = channel->value_or("");
    // None and an empty list stay distinct: None leaves options.columns absent, while [] stores a
    // list with no names.
    auto columns = convert_argument("columns", a[3], [](PyObject* o) {
        return to_optional(o, [](PyObject* list) { return to_list(list, to_text); });
    });
    if (!columns) return std::nullopt;
    options.columns = std::move(*columns);
    // There is no to_optional here, so None is not a way to say "no metadata"; the default is the
    // empty tuple.
    auto meta = convert_argument("meta", a[4], [](PyObject* o) { return to_list(o, to_text); });
    if (!meta) return std::nullopt;
    options.meta = std::move(*meta);
    auto skip = convert_argument("skip_bad_files", a[5], to_bool);
    if (!skip) return std::nullopt;
    options.skip_bad_files = *skip;
    // Both bounds take the same steps, so the loop carries the argument's name, its index and a
    // pointer to the field to fill. The pointer matters: the tuples are copies, and the write must
    // reach `options`. The order of start and end is not compared here.
    for (auto [name, at, target] :
         {std::tuple{"start", std::size_t{6}, &options.start}, {"end", std::size_t{7}, &options.end}}) {
        auto bound = convert_argument(name, a[at], [](PyObject* o) { return to_optional(o, to_timestamp); });
        if (!bound) return std::nullopt;
        *target = *bound;
    }
    auto box = convert_argument("bbox", a[8], [](PyObject* o) {
        return to_optional(o, [](PyObject* list) { return to_list(list, to_double); });
    });
    if (!box) return std::nullopt;
    if (*box) {
        // The first star opens the result of the conversion, the second the optional that is empty
        // for None.
        const std::vector<double>& b = **box;
        // The length must be checked before b[0] to b[3] are read; a list of three numbers would
        // otherwise be read past its end.
        if (b.size() != 4) {
            raise_value_error("bbox is (min_lon, min_lat, max_lon, max_lat)");
            return std::nullopt;
        }
        // The numbers are passed on in the order given: (5.0, 45.0, 6.0, 46.0) has 5.0 as min_lon
        // and 46.0 as max_lat. Their ranges are not looked at here.
        options.box = GeoBox{b[0], b[1], b[2], b[3]};
    }
    return options;
}

PyObject* construct(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
    static const Signature signature(
        "_FileScan(paths, table, *, channel=None, columns=None, meta=(), skip_bad_files=False, start=None, "
        "end=None, bbox=None)");
    auto a = parse_arguments(signature, args, kwargs);
    if (!a) return nullptr;
    auto paths = convert_argument("paths", (*a)[0], [](PyObject* o) { return to_list(o, to_fs_path); });
    if (!paths) return nullptr;
    // This Ref keeps the tuple alive while `full` points at it, so it must stay in scope until
    // options_of has returned.
    Ref empty_meta = Ref::steal(PyTuple_New(0));
    if (!empty_meta) return nullptr;
    // An omitted argument is a null entry. The copy gets the default of the signature for each, so
    // that options_of can convert them without a special case; a default changed in the signature
    // must be changed here too.
    Arguments full = *a;
    if (!full[4]) full.slot(4) = empty_meta.get();
    if (!full[5]) full.slot(5) = Py_False;
    if (!full[2]) full.slot(2) = Py_None;
    if (!full[3]) full.slot(3) = Py_None;
    if (!full[6]) full.slot(6) = Py_None;
    if (!full[7]) full.slot(7) = Py_None;
    if (!full[8]) full.slot(8) = Py_None;
    auto options = options_of(full);
    if (!options) return nullptr;
    // Takes over both the paths and the options, neither of which may be used after this line.
    auto scan = arrow::FileScan::make(std::move(*paths), std::move(*options));
    if (!scan) {
        raise_value_error(scan.error());
        return nullptr;
    }
    return make_instance(reinterpret_cast<PyObject*>(type), std::move(*scan));
}

// Picks the exception class from the flags. Memory is tested first, so a failure with both flags
// set becomes a MemoryError; one with neither becomes a ValueError.
void raise_failure(const arrow::ScanFailure& failure) {
    if (failure.out_of_memory) {
        PyErr_SetObject(PyExc_MemoryError, Ref::steal(from_text(failure.message)).get());
    } else if (failure.io) {
        PyErr_SetObject(PyExc_OSError, Ref::steal(from_text(failure.message)).get());
    } else {
        raise_value_error(failure.message);
    }
}

PyObject* arrow_schema(PyObject* self, PyObject*) {
    return read_shared<Value>(self, [](const Value& scan) -> PyObject* {
        // The struct lives on the heap because the capsule outlasts this call. Until the capsule
        // takes it over, the unique_ptr frees it on the failure path.
        auto schema = std::make_unique<ArrowSchema>();
        if (auto r = scan->export_schema(schema.get()); !r) {
            raise_failure(r.error());
            return nullptr;
        }
        return schema_capsule(std::move(schema)).release();
    });
}

PyObject* arrow_stream(PyObject* self, PyObject* args, PyObject* kwargs) {
    // The argument is checked for form only. The requested schema is not passed on, so the stream
    // keeps its own.
    if (!parse_requested_schema(args, kwargs)) return nullptr;
    return read_shared<Value>(self, [](const Value& scan) -> PyObject* {
        auto stream = std::make_unique<ArrowArrayStream>();
        // Nothing is returned to check: the files are read later, and a failure then reaches the
        // consumer through the stream's own error codes.
        scan->export_stream(stream.get());
        return stream_capsule(std::move(stream)).release();
    });
}

// Builds a fresh list on each access, so a caller that changes it does not affect the scan.
PyObject* skipped(const Value& scan) {
    const auto files = scan->skipped();
    Ref list = Ref::steal(PyList_New(0));
    if (!list) return nullptr;
    for (const arrow::SkippedFile& file : files) {
        Ref path = Ref::steal(from_text(file.path));
        Ref message = Ref::steal(from_text(file.message));
        if (!path || !message) return nullptr;
        // PyTuple_Pack and PyList_Append take references of their own, so each Ref can let go of
        // its own at the end of the round. A failure drops the half-built list in the same way.
        Ref pair = Ref::steal(PyTuple_Pack(2, path.get(), message.get()));
        if (!pair || PyList_Append(list.get(), pair.get()) < 0) return nullptr;
    }
    return list.release();
}

// {"files_read": n, "files_outside_window": n, "chunks_inflated": n, "bytes_inflated": n}
PyObject* stats(const Value& scan) {
    // One call supplies all four numbers, so they belong to the same snapshot.
    const arrow::ScanStats s = scan->stats();
    // The K format reads an unsigned long long from the variable arguments, which are not
    // converted to fit; hence the casts.
    return Py_BuildValue("{sKsKsKsK}", "files_read", static_cast<unsigned long long>(s.files_read),
                         "files_outside_window", static_cast<unsigned long long>(s.files_outside_window),
                         "chunks_inflated", static_cast<unsigned long long>(s.chunks_inflated),
                         "bytes_inflated", static_cast<unsigned long long>(s.bytes_inflated));
}

PyGetSetDef properties[] = {
    {"stats", property_getter<Value, stats>, nullptr,
     "What the latest stream read: files read, files whose points lie outside the\n"
     "window, chunks and bytes inflated.",
     nullptr},
    {"skipped", property_getter<Value, skipped>, nullptr,
     "The files the streams so far left out, as ``(path, message)`` pairs in the order met\n"
     "(each once).",
     nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// A function with a third parameter for keywords needs METH_KEYWORDS and a cast to PyCFunction.
// The step through void (*)() keeps compilers from warning about the differing types.
PyMethodDef methods[] = {
    {"__arrow_c_schema__", arrow_schema, METH_NOARGS,
     "__arrow_c_schema__($self, /)\n--\n\nThe Arrow schema of every batch, in an ``arrow_schema`` capsule."},
    {"__arrow_c_stream__", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(arrow_stream)),
     METH_VARARGS | METH_KEYWORDS,
     "__arrow_c_stream__($self, /, requested_schema=None)\n--\n\nA new stream over the files, one record "
     "batch per file, in an\n``arrow_array_stream`` capsule."},
    {nullptr, nullptr, 0, nullptr},
};

// The signature is written out a second time here and must be kept the same as the one in
// construct. CPython takes the part before the "--" line as the text signature.
constexpr const char* DOC =
    "_FileScan(paths, table, *, channel=None, columns=None, meta=(), skip_bad_files=False, start=None, "
    "end=None, bbox=None)\n--\n\n"
    "The files of a dataset as one Arrow stream; see `navolith_sdk.dataset`.";

PyType_Slot slots[] = {
    {Py_tp_doc, const_cast<char*>(DOC)},
    {Py_tp_new, reinterpret_cast<void*>(construct)},
    {Py_tp_dealloc, reinterpret_cast<void*>(destroy_instance<Value>)},
    {Py_tp_getset, properties},
    {Py_tp_methods, methods},
    {0, nullptr},
};

// The instance holds just the shared pointer to the scan, not the scan itself.
PyType_Spec definition = {"_navolith_sdk._FileScan", instance_size<Value>(), 0, Py_TPFLAGS_DEFAULT, slots};

}  // namespace

PyObject* file_scan_class() {
    static ProcessCache cache;
    return build_class(cache, definition);
}

}  // namespace navolith::py
