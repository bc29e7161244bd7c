// The track analysis functions for navolith_sdk.track. They only convert: columns come in
// as buffers read in place (no copy), the core computes, and its results go out as
// memoryviews over the core's own vectors or as a table Arrow consumers read in place.
#include "analysis.hpp"

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "convert/scalars.hpp"
#include "navolith/analysis.hpp"
#include "navolith/arrow.hpp"
#include "toolkit/args.hpp"
#include "toolkit/arrow_capsules.hpp"
#include "toolkit/buffers.hpp"
#include "toolkit/column_buffer.hpp"
#include "toolkit/errors.hpp"
#include "toolkit/heap_type.hpp"
#include "toolkit/ref.hpp"

namespace navolith::py {
namespace {

namespace an = navolith::analysis;

// ---- Columns in ------------------------------------------------------------------------

// The elements of a one-dimensional contiguous buffer of float64, or of any 8-byte
// integers read as int64; TypeError naming the column otherwise.
template <class T>
std::optional<std::span<const T>> buffer_span(PyObject* object, const char* name, HeldBuffer& hold) {
    // No writable flag is asked for, so read-only arrays are accepted. A strided view such as
    // every second element is not C-contiguous, and the exporter refuses it here with its own
    // exception, to which the column name is added.
    if (PyObject_GetBuffer(object, &hold.view, PyBUF_C_CONTIGUOUS | PyBUF_FORMAT) < 0) {
        add_argument_note(name);
        return std::nullopt;
    }
    // Set only once the view has been acquired, so a hold whose request failed is never marked as
    // having something to release. The refusals below leave it set: the buffer then belongs to the
    // caller's hold.
    hold.held = true;
    // The buffer protocol lets an exporter leave the format null, which means unsigned bytes.
    // Reading it as "B" also gives the error message below something to print.
    std::string_view format = hold.view.format != nullptr ? hold.view.format : "B";
    // A leading '@', '=' or '<' is dropped, so "<d" and "d" are the same format. '<' counts as
    // native order, which takes the host to be little-endian. A big-endian ">d" keeps its prefix,
    // matches neither test below and is refused.
    if (!format.empty() && (format[0] == '@' || format[0] == '=' || format[0] == '<'))
        format.remove_prefix(1);
    const bool is_float = format == "d";
    // 'l' and 'L' have a platform-dependent width, so the letter alone does not prove 8 bytes; the
    // itemsize test below does. Unsigned elements keep their bits: a uint64 of 2^63 or more reads
    // as a negative int64.
    const bool is_int =
        format.size() == 1 && std::string_view("qlnQLN").find(format[0]) != std::string_view::npos;
    const bool wanted = std::is_same_v<T, double> ? is_float : is_int;
    if (hold.view.ndim != 1 || hold.view.itemsize != 8 || !wanted) {
        raise_type_error(std::string("column ") + name + " must be a one-dimensional array of " +
                         (std::is_same_v<T, double> ? "float64" : "int64") + ", not of the buffer format '" +
                         std::string(format) + "'");
        return std::nullopt;
    }
    // `len` counts bytes, so 80 bytes give a span of 10 elements. The span borrows the exporter's
    // memory and is valid only while `hold` keeps the view.
    return std::span<const T>(static_cast<const T*>(hold.view.buf),
                              static_cast<std::size_t>(hold.view.len / hold.view.itemsize));
}

// A track passed as the tuple (time, fallback_time or None, lat, lon, speed_mps or None).
struct TrackArgument {
    // One hold for each tuple position, in the same order. The spans in `track` point into these
    // buffers, so both live in one struct and must be kept together until the core has returned.
    // Holds 1 and 4 stay unused when their column is None.
    std::array<HeldBuffer, 5> holds;
    an::Track track;
};

// Fills `out` column by column and stops at the first bad one with a Python exception set. Columns
// already read stay held by `out`, so the caller can simply drop it. An optional column given as
// None leaves its span as it was constructed.
bool read_track(PyObject* object, TrackArgument& out) {
    if (!PyTuple_Check(object) || PyTuple_Size(object) != 5) {
        raise_type_error("a track is a tuple (time, fallback_time, lat, lon, speed_mps)");
        return false;
    }
    // The size test above makes each index from 0 to 4 valid, so this cannot fail. The references
    // are borrowed: the tuple keeps its items alive.
    auto item = [object](Py_ssize_t i) { return PyTuple_GetItem(object, i); };
    auto time = buffer_span<std::int64_t>(item(0), "time", out.holds[0]);
    if (!time) return false;
    out.track.time_us = *time;
    if (item(1) != Py_None) {
        auto fallback = buffer_span<std::int64_t>(item(1), "fallback_time", out.holds[1]);
        if (!fallback) return false;
        out.track.fallback_time_us = *fallback;
    }
    auto lat = buffer_span<double>(item(2), "lat", out.holds[2]);
    if (!lat) return false;
    auto lon = buffer_span<double>(item(3), "lon", out.holds[3]);
    if (!lon) return false;
    out.track.lat = *lat;
    out.track.lon = *lon;
    if (item(4) != Py_None) {
        auto speed = buffer_span<double>(item(4), "speed_mps", out.holds[4]);
        if (!speed) return false;
        out.track.speed_mps = *speed;
    }
    return true;
}

// Converts one Python integer for convert_argument, with nullopt meaning that an exception is set.
// Floats are turned away first, so 2.0 is an error and not 2, while objects with `__index__` are
// accepted.
std::optional<std::int64_t> to_int64(PyObject* object) {
    if (PyFloat_Check(object)) {
        raise_type_error("an integer is required, not a float");
        return std::nullopt;
    }
    const long long value = PyLong_AsLongLong(object);
    // -1 is both a valid integer and the call's error value, so only a pending exception tells
    // them apart. An integer outside the int64 range, such as 2^63, ends here as an OverflowError.
    if (value == -1 && PyErr_Occurred()) return std::nullopt;
    return static_cast<std::int64_t>(value);
}

// Segment starts as uint64 rows (the output of _segment_starts).
std::optional<std::span<const std::size_t>> read_starts(PyObject* object, HeldBuffer& hold) {
    // buffer_span has checked for 8-byte elements, and the cast below reads the same memory as
    // size_t. Where size_t is narrower the build must fail, since each start would be split into
    // several.
    static_assert(sizeof(std::size_t) == sizeof(std::int64_t));
    auto rows = buffer_span<std::int64_t>(object, "segment_starts", hold);
    if (!rows) return std::nullopt;
    // Only the element type changes: no copy is made, and neither order nor range is checked here.
    // A -1 in a signed buffer comes out as 2^64 - 1.
    return std::span<const std::size_t>(reinterpret_cast<const std::size_t*>(rows->data()), rows->size());
}

// The track and segment starts every function but the last few takes first.
struct TrackCall {
    // Both the track and `starts` borrow Python buffers held in this struct, so each function
    // keeps its TrackCall as a local until the core call is over. The results own their values and
    // do not depend on it.
    TrackArgument track;
    HeldBuffer starts_hold;
    std::span<const std::size_t> starts;
};

// Does the shared opening of the track functions: match the arguments to the signature, read
// argument 0 as the track and argument 1 as the segment starts. The arguments are returned so that
// the caller can convert the rest by index. With `with_starts` false, argument 1 is left to the
// caller and `starts` stays empty; nullopt means an exception is set.
std::optional<Arguments> parse_track_call(const Signature& signature, PyObject* const* args, Py_ssize_t nargs,
                                          PyObject* kwnames, TrackCall& call, bool with_starts = true) {
    auto arguments = parse_arguments(signature, args, nargs, kwnames);
    if (!arguments) return std::nullopt;
    if (!read_track((*arguments)[0], call.track)) return std::nullopt;
    if (with_starts) {
        auto starts = read_starts((*arguments)[1], call.starts_hold);
        if (!starts) return std::nullopt;
        call.starts = *starts;
    }
    return arguments;
}

// ---- Results out -------------------------------------------------------------------------

// One column of a result: owned values and how Python and Arrow see them.
struct ResultColumn {
    std::string name;
    // The two format alphabets differ, so both are kept: uint64 is "Q" here and "L" for Arrow,
    // float64 is "d" here and "g" for Arrow. They must describe the same element type, because
    // both views read the same memory.
    const char* buffer_format;  // struct-module format
    const char* arrow_format;   // C data interface format
    // The vector that `data` points into, with its type erased so that columns of different
    // element types fit in one table. Copies of a ResultColumn share this owner, so their `data`
    // pointers stay valid.
    std::shared_ptr<const void> owner;
    const void* data = nullptr;
    std::size_t length = 0;
};

template <class T>
ResultColumn result_column(std::string name, const char* buffer_format, const char* arrow_format,
                           std::vector<T> values) {
    // The vector is moved to the heap before its data pointer is taken, and it is const from then
    // on, so nothing can reallocate it under a view. The values themselves are not copied.
    auto owned = std::make_shared<const std::vector<T>>(std::move(values));
    return ResultColumn{std::move(name), buffer_format, arrow_format, owned, owned->data(), owned->size()};
}

// The keep-alive is a parameter because it differs by caller: a single vector is held by its own
// owner, a table's column by the whole table.
ColumnMemory memory_of(const ResultColumn& column, arrow::KeepAlive keep_alive, Py_ssize_t itemsize) {
    return ColumnMemory{std::move(keep_alive),
                        column.data,
                        static_cast<Py_ssize_t>(column.length),
                        itemsize,
                        column.buffer_format,
                        0,
                        column.name};
}

// A new memoryview over a result vector.
template <class T>
PyObject* vector_view(std::vector<T> values, const char* buffer_format) {
    // This column is a local, but its owner goes along as the keep-alive, so the vector outlives
    // the function for as long as the view needs it. The item size comes from T: 8 for a double, 1
    // for the outlier mask.
    ResultColumn column = result_column("values", buffer_format, "", std::move(values));
    return column_memoryview(memory_of(column, column.owner, sizeof(T))).release();
}

using ResultTable = std::vector<ResultColumn>;
using TableValue = std::shared_ptr<const ResultTable>;

// Each view holds the shared table, so it stays readable after the Python table object is gone.
// The fixed item size of 8 fits because the tables built here have only uint64, int64 and double
// columns; a column of another width would need its own size.
PyObject* table_columns(PyObject* self, PyObject*) {
    return read_shared<TableValue>(self, [](const TableValue& table) {
        std::vector<ColumnMemory> columns;
        for (const ResultColumn& column : *table) columns.push_back(memory_of(column, table, 8));
        return column_dict(std::move(columns));
    });
}

// Describes the columns to Arrow in place. The row count is taken from the first column alone, so
// all columns of a table must have the same length; a table without columns has 0 rows. The null
// first buffer is Arrow's validity bitmap, left out because no value is null.
arrow::ArrayView table_batch(const ResultTable& table) {
    std::vector<arrow::ArrayView> columns;
    const auto rows = static_cast<std::int64_t>(table.empty() ? 0 : table.front().length);
    for (const ResultColumn& column : table) {
        columns.push_back(arrow::ArrayView{
            column.arrow_format, column.name, {}, false, rows, 0, {nullptr, column.data}, {}, nullptr});
    }
    return arrow::record_batch(std::move(columns), rows);
}

// The schema is derived from the same batch description that the stream uses, so the two cannot
// disagree about names or types.
PyObject* table_schema(PyObject* self, PyObject*) {
    return read_shared<TableValue>(
        self, [](const TableValue& table) { return schema_capsule(table_batch(*table)).release(); });
}

PyObject* table_stream(PyObject* self, PyObject* args, PyObject* kwargs) {
    // The requested schema is only parsed: nothing of it reaches the stream, which has the table's
    // own types whatever was asked for. Arguments that do not parse leave an exception set.
    if (!parse_requested_schema(args, kwargs)) return nullptr;
    // The table is passed along with the batch as its keep-alive, since the batch holds bare
    // pointers into the column vectors and a consumer may read the stream after the Python object
    // is gone.
    return read_shared<TableValue>(
        self, [](const TableValue& table) { return stream_capsule({table_batch(*table)}, table).release(); });
}

// The stream method takes a third parameter for keywords, which PyCFunction lacks, so its pointer
// is cast to fit the table. The METH flags tell the interpreter how to call it and must match the
// real signature. The all-null entry ends the list.
PyMethodDef table_methods[] = {
    {"columns", table_columns, METH_NOARGS,
     "columns($self, /)\n--\n\nEvery column as a read-only ``memoryview`` over the result (no copy)."},
    {"__arrow_c_schema__", table_schema, METH_NOARGS,
     "__arrow_c_schema__($self, /)\n--\n\nThe table's Arrow schema, in an ``arrow_schema`` capsule."},
    {"__arrow_c_stream__", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(table_stream)),
     METH_VARARGS | METH_KEYWORDS,
     "__arrow_c_stream__($self, /, requested_schema=None)\n--\n\nThe table as a stream of one record batch "
     "over the result's memory,\nin an ``arrow_array_stream`` capsule."},
    {nullptr, nullptr, 0, nullptr},
};

// The deallocator must be instantiated for the same type as instance_size in the spec and the
// value given to make_instance: all three use TableValue.
PyType_Slot table_slots[] = {
    {Py_tp_doc, const_cast<char*>("A table of analysis results; see `navolith_sdk.track`.")},
    {Py_tp_dealloc, reinterpret_cast<void*>(destroy_instance<TableValue>)},
    {Py_tp_methods, table_methods},
    {0, nullptr},
};

// Python code cannot call this type. Instances therefore come from make_table, which always puts
// in a non-null table, and the methods can dereference it without a test.
PyType_Spec table_definition = {"_navolith_sdk._AnalysisTable", instance_size<TableValue>(), 0,
                                Py_TPFLAGS_DEFAULT | Py_TPFLAGS_DISALLOW_INSTANTIATION, table_slots};

// Takes the finished columns and returns a new Python object, or nullptr with an exception set
// when the class could not be built.
PyObject* make_table(ResultTable table) {
    PyObject* type = analysis_table_class();
    if (!type) return nullptr;
    return make_instance(type, TableValue(std::make_shared<const ResultTable>(std::move(table))));
}

// Arrow's format for timestamps in microseconds, UTC. Arrow stores them as int64, so one vector
// serves both sides: Arrow consumers see timestamps, while the memoryview with format "q" shows
// plain integers.
constexpr const char* TIME = "tsu:UTC";

// The value of a core result, or nullptr with its error raised.
template <class T>
const T* checked(const an::Result<T>& result) {
    // The pointer returned leads into `result`, so a caller that uses the value must keep the
    // result in a named variable. Callers that only test for failure and then move the value out
    // rely on the same variable.
    if (!result) {
        raise_error(result.error());
        return nullptr;
    }
    return &*result;
}

// Overload for core calls that write into the caller's vectors and have no value to return. With
// only a bool to give back, it can take the core call's temporary result directly.
bool checked(const an::Result<void>& result) {
    if (!result) raise_error(result.error());
    return result.has_value();
}

// ---- The functions -------------------------------------------------------------------------

PyObject* segment_starts(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    static const Signature signature(
        "_segment_starts(track, start_times, start_rows, max_gap_us, max_speed_mps)");
    TrackCall call;
    // Segment starts are what this function produces, so it asks for none: arguments 1 and 2 are
    // the forced starts' times and rows, read below.
    auto a = parse_track_call(signature, args, nargs, kwnames, call, false);
    if (!a) return nullptr;
    HeldBuffer times_hold, rows_hold;
    auto times = buffer_span<std::int64_t>((*a)[1], "start_times", times_hold);
    if (!times) return nullptr;
    auto rows = buffer_span<std::int64_t>((*a)[2], "start_rows", rows_hold);
    if (!rows) return nullptr;
    // There are two layers here. An empty outer optional means the conversion failed and an
    // exception is set; None from Python is an empty inner one, which is no error and goes to the
    // core as it is. The speed below works the same way.
    auto gap = convert_argument("max_gap", (*a)[3], [](PyObject* o) { return to_optional(o, to_int64); });
    if (!gap) return nullptr;
    auto speed =
        convert_argument("max_speed_mps", (*a)[4], [](PyObject* o) { return to_optional(o, to_double); });
    if (!speed) return nullptr;
    // The rules borrow from `times_hold` and `rows_hold`, which must stay in scope until the core
    // has returned. The rows were read as int64 and are seen as uint64 again without a copy.
    const an::SegmentRules rules{
        *times,
        std::span<const std::uint64_t>(reinterpret_cast<const std::uint64_t*>(rows->data()), rows->size()),
        *gap, *speed};
    auto starts = an::segment_starts(call.track.track, rules);
    if (!checked(starts)) return nullptr;
    return vector_view(std::move(*starts), "Q");
}

PyObject* step_distances(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    static const Signature signature("_step_distances(track, segment_starts)");
    TrackCall call;
    if (!parse_track_call(signature, args, nargs, kwnames, call)) return nullptr;
    // The core writes into memory sized here, one element per track point: 100 points give a view
    // of 100 doubles. The vector is handed to Python only if the call succeeded.
    std::vector<double> out(call.track.track.size());
    if (!checked(an::step_distances(call.track.track, call.starts, out))) return nullptr;
    return vector_view(std::move(out), "d");
}

PyObject* length(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    static const Signature signature("_length(track, segment_starts)");
    TrackCall call;
    if (!parse_track_call(signature, args, nargs, kwnames, call)) return nullptr;
    auto metres = an::length(call.track.track, call.starts);
    const double* value = checked(metres);
    return value ? PyFloat_FromDouble(*value) : nullptr;
}

// Turns the core's list of summaries into columns. Each turn of the loop appends once to every
// vector, which gives the equal lengths table_batch relies on. Without segments the table still
// has its five columns, each with 0 rows.
PyObject* segments(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    static const Signature signature("_segments(track, segment_starts)");
    TrackCall call;
    if (!parse_track_call(signature, args, nargs, kwnames, call)) return nullptr;
    auto summaries = an::summarize_segments(call.track.track, call.starts);
    if (!checked(summaries)) return nullptr;
    std::vector<std::uint64_t> first, end;
    std::vector<std::int64_t> start_time, end_time;
    std::vector<double> length_m;
    for (const an::SegmentSummary& s : *summaries) {
        first.push_back(s.first);
        end.push_back(s.end);
        start_time.push_back(s.start_us);
        end_time.push_back(s.end_us);
        length_m.push_back(s.length_m);
    }
    // The braced list copies the ResultColumn objects into the table, not their values: each copy
    // shares the vector's owner.
    return make_table({result_column("first", "Q", "L", std::move(first)),
                       result_column("end", "Q", "L", std::move(end)),
                       result_column("start_time", "q", TIME, std::move(start_time)),
                       result_column("end_time", "q", TIME, std::move(end_time)),
                       result_column("length_m", "d", "g", std::move(length_m))});
}

PyObject* moving(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    static const Signature signature("_moving(track, segment_starts, min_speed_mps)");
    TrackCall call;
    auto a = parse_track_call(signature, args, nargs, kwnames, call);
    if (!a) return nullptr;
    auto threshold = convert_argument("min_speed_mps", (*a)[2], to_double);
    if (!threshold) return nullptr;
    auto summary = an::moving(call.track.track, call.starts, *threshold);
    const an::MovingSummary* m = checked(summary);
    if (!m) return nullptr;
    // The format stands for six pairs of a C string and a double. The arguments are variadic and
    // so not converted: each value must already be a double, and a new entry needs another "sd" in
    // the format.
    return Py_BuildValue("{sdsdsdsdsdsd}", "moving_time_s", m->moving_time_s(), "moving_distance_m",
                         m->moving_distance_m, "stopped_time_s", m->stopped_time_s(), "stopped_distance_m",
                         m->stopped_distance_m, "max_speed_mps", m->max_speed_mps, "average_speed_mps",
                         m->average_speed_mps());
}

PyObject* stops(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    static const Signature signature("_stops(track, segment_starts, radius_m, min_duration_us)");
    TrackCall call;
    // Arguments are converted in signature order and the first bad one ends the call, so its error
    // is the one raised. The duration goes to the core unchanged, in microseconds.
    auto a = parse_track_call(signature, args, nargs, kwnames, call);
    if (!a) return nullptr;
    auto radius = convert_argument("radius_m", (*a)[2], to_double);
    if (!radius) return nullptr;
    auto duration = convert_argument("min_duration", (*a)[3], to_int64);
    if (!duration) return nullptr;
    auto found = an::stops(call.track.track, call.starts, *radius, *duration);
    if (!checked(found)) return nullptr;
    std::vector<std::uint64_t> first, end;
    std::vector<std::int64_t> start_time, end_time;
    std::vector<double> lat, lon;
    for (const an::Stop& s : *found) {
        first.push_back(s.first);
        end.push_back(s.end);
        start_time.push_back(s.start_us);
        end_time.push_back(s.end_us);
        lat.push_back(s.lat);
        lon.push_back(s.lon);
    }
    // Stops have a position where segments have a length; otherwise the table is built the same
    // way, with one append per stop to each of the six columns.
    return make_table(
        {result_column("first", "Q", "L", std::move(first)), result_column("end", "Q", "L", std::move(end)),
         result_column("start_time", "q", TIME, std::move(start_time)),
         result_column("end_time", "q", TIME, std::move(end_time)),
         result_column("lat", "d", "g", std::move(lat)), result_column("lon", "d", "g", std::move(lon))});
}

PyObject* simplify(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    static const Signature signature("_simplify(track, segment_starts, tolerance_m, time_aware)");
    TrackCall call;
    auto a = parse_track_call(signature, args, nargs, kwnames, call);
    if (!a) return nullptr;
    auto tolerance = convert_argument("tolerance_m", (*a)[2], to_double);
    if (!tolerance) return nullptr;
    auto time_aware = convert_argument("time_aware", (*a)[3], to_bool);
    if (!time_aware) return nullptr;
    // The Python flag chooses the core's metric: True measures with TimeSynchronised, False with
    // Perpendicular. The result is row numbers, not coordinates, and its length is whatever the
    // core returns.
    auto rows =
        an::simplify(call.track.track, call.starts, *tolerance,
                     *time_aware ? an::SimplifyMetric::TimeSynchronised : an::SimplifyMetric::Perpendicular);
    if (!checked(rows)) return nullptr;
    return vector_view(std::move(*rows), "Q");
}

// Reads three neighbouring arguments, `every`, `start` and `end`, beginning at index `first`.
// _resample passes 2 and reads 2 to 4; _resample_values passes 3 and reads 3 to 5. Signatures must
// keep the three together and in this order. `motion` starts as true, and only _resample replaces
// it.
std::optional<an::Grid> read_grid(const Arguments& a, std::size_t first) {
    auto every = convert_argument("every", a[first], to_int64);
    if (!every) return std::nullopt;
    auto start =
        convert_argument("start", a[first + 1], [](PyObject* o) { return to_optional(o, to_int64); });
    if (!start) return std::nullopt;
    auto end = convert_argument("end", a[first + 2], [](PyObject* o) { return to_optional(o, to_int64); });
    if (!end) return std::nullopt;
    return an::Grid{*every, *start, *end, true};
}

PyObject* resample(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    static const Signature signature("_resample(track, segment_starts, every_us, start_us, end_us, motion)");
    TrackCall call;
    auto a = parse_track_call(signature, args, nargs, kwnames, call);
    if (!a) return nullptr;
    auto grid = read_grid(*a, 2);
    if (!grid) return nullptr;
    auto motion = convert_argument("motion", (*a)[5], to_bool);
    if (!motion) return nullptr;
    grid->motion = *motion;
    auto result = an::resample(call.track.track, call.starts, *grid);
    if (!checked(result)) return nullptr;
    ResultTable table = {result_column("time", "q", TIME, std::move(result->time_us)),
                         result_column("lat", "d", "g", std::move(result->lat)),
                         result_column("lon", "d", "g", std::move(result->lon))};
    // Without motion the table has three columns instead of five, so the Arrow schema depends on
    // this argument too.
    if (*motion) {
        table.push_back(result_column("speed_mps", "d", "g", std::move(result->speed_mps)));
        table.push_back(result_column("heading", "d", "g", std::move(result->heading_deg)));
    }
    return make_table(std::move(table));
}

PyObject* resample_values(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    static const Signature signature(
        "_resample_values(time, values, width, every_us, start_us, end_us, max_gap_us)");
    // This function works on a time column and values instead of a track, so it bypasses
    // parse_track_call and keeps its two holds itself.
    auto a = parse_arguments(signature, args, nargs, kwnames);
    if (!a) return nullptr;
    HeldBuffer time_hold, values_hold;
    auto time = buffer_span<std::int64_t>((*a)[0], "time", time_hold);
    if (!time) return nullptr;
    auto values = buffer_span<double>((*a)[1], "values", values_hold);
    if (!values) return nullptr;
    auto width = convert_argument("width", (*a)[2], to_int64);
    if (!width) return nullptr;
    auto grid = read_grid(*a, 3);
    if (!grid) return nullptr;
    auto gap = convert_argument("max_gap", (*a)[6], [](PyObject* o) { return to_optional(o, to_int64); });
    if (!gap) return nullptr;
    // A negative width becomes 0 before the cast. Cast directly, -1 would turn into 2^64 - 1; this
    // way the core gets a 0 to judge.
    auto result = an::resample_values(
        *time, *values, static_cast<std::size_t>(std::max<std::int64_t>(*width, 0)), *grid, *gap);
    if (!checked(result)) return nullptr;
    // Each Ref takes over the new reference, which may be null. If one view fails, the other is
    // released on return. PyTuple_Pack takes references of its own, so the Refs can drop theirs
    // afterwards. The values go out as one flat vector.
    Ref times = Ref::steal(vector_view(std::move(result->time_us), "q"));
    Ref resampled = Ref::steal(vector_view(std::move(result->values), "d"));
    if (!times || !resampled) return nullptr;
    return PyTuple_Pack(2, times.get(), resampled.get());
}

PyObject* outliers(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    static const Signature signature("_outliers(track, segment_starts, max_speed_mps, max_accel_mps2)");
    TrackCall call;
    auto a = parse_track_call(signature, args, nargs, kwnames, call);
    if (!a) return nullptr;
    auto speed = convert_argument("max_speed_mps", (*a)[2], to_double);
    if (!speed) return nullptr;
    auto accel =
        convert_argument("max_accel_mps2", (*a)[3], [](PyObject* o) { return to_optional(o, to_double); });
    if (!accel) return nullptr;
    // One byte per point, matching the struct format "?". A vector<bool> would pack its elements
    // into bits and has no data pointer for a view to use.
    std::vector<std::uint8_t> mask(call.track.track.size());
    if (!checked(an::outliers(call.track.track, call.starts, *speed, *accel, mask))) return nullptr;
    return vector_view(std::move(mask), "?");
}

PyObject* smooth(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    static const Signature signature("_smooth(track, segment_starts, window)");
    TrackCall call;
    auto a = parse_track_call(signature, args, nargs, kwnames, call);
    if (!a) return nullptr;
    auto window = convert_argument("window", (*a)[2], to_int64);
    if (!window) return nullptr;
    // Both outputs have the track's length, so element i of each belongs to point i. A negative
    // window reaches the core as 0, for the same reason as the width in resample_values.
    std::vector<double> lat(call.track.track.size()), lon(call.track.track.size());
    if (!checked(an::smooth(call.track.track, call.starts,
                            static_cast<std::size_t>(std::max<std::int64_t>(*window, 0)), lat, lon))) {
        return nullptr;
    }
    Ref lat_view = Ref::steal(vector_view(std::move(lat), "d"));
    Ref lon_view = Ref::steal(vector_view(std::move(lon), "d"));
    if (!lat_view || !lon_view) return nullptr;
    return PyTuple_Pack(2, lat_view.get(), lon_view.get());
}

PyObject* nearest(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    static const Signature signature("_nearest(track, lat, lon)");
    TrackCall call;
    // No segment starts are read: argument 1 is the latitude.
    auto a = parse_track_call(signature, args, nargs, kwnames, call, false);
    if (!a) return nullptr;
    auto lat = convert_argument("lat", (*a)[1], to_double);
    if (!lat) return nullptr;
    auto lon = convert_argument("lon", (*a)[2], to_double);
    if (!lon) return nullptr;
    auto found = an::nearest(call.track.track, *lat, *lon);
    const auto* value = checked(found);
    if (!value) return nullptr;
    // There are three outcomes: a core error has already raised, an empty optional becomes None,
    // and a hit becomes the tuple (row, distance in metres). The cast to Py_ssize_t is needed
    // because "n" reads exactly that type from the variadic arguments.
    if (!*value) Py_RETURN_NONE;
    return Py_BuildValue("(nd)", static_cast<Py_ssize_t>((*value)->row), (*value)->distance_m);
}

PyObject* bounds(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    static const Signature signature("_bounds(track)");
    TrackCall call;
    if (!parse_track_call(signature, args, nargs, kwnames, call, false)) return nullptr;
    auto found = an::bounds(call.track.track);
    const auto* value = checked(found);
    if (!value) return nullptr;
    if (!*value) Py_RETURN_NONE;
    // The first star leads through the pointer to the optional, the second to the bounds in it;
    // the empty case has returned None just above. "L" in the format reads a long long, which
    // int64_t need not be, hence the casts.
    const an::Bounds& b = **value;
    return Py_BuildValue("(ddddLL)", b.lat_min, b.lat_max, b.lon_min, b.lon_max,
                         static_cast<long long>(b.start_us), static_cast<long long>(b.end_us));
}

// Calling convention of the functions above: a C array of arguments, its count and a tuple of
// keyword names. An entry whose function has another signature must not use it.
constexpr int FASTCALL = METH_FASTCALL | METH_KEYWORDS;

// There is no null entry at the end, so whoever registers these must go by the span's length. A
// new function needs the size raised as well: a size too large leaves a zeroed entry. The text
// before "--" is what Python shows as the signature, and it repeats the string each function
// parses with, so the two change together.
std::array<PyMethodDef, 13> FUNCTIONS = {{
    {"_segment_starts", as_method(segment_starts), FASTCALL,
     "_segment_starts(track, start_times, start_rows, max_gap_us, max_speed_mps)\n--\n\nSee "
     "`navolith_sdk.track`."},
    {"_step_distances", as_method(step_distances), FASTCALL,
     "_step_distances(track, segment_starts)\n--\n\nSee `navolith_sdk.track`."},
    {"_length", as_method(length), FASTCALL,
     "_length(track, segment_starts)\n--\n\nSee `navolith_sdk.track`."},
    {"_segments", as_method(segments), FASTCALL,
     "_segments(track, segment_starts)\n--\n\nSee `navolith_sdk.track`."},
    {"_moving", as_method(moving), FASTCALL,
     "_moving(track, segment_starts, min_speed_mps)\n--\n\nSee `navolith_sdk.track`."},
    {"_stops", as_method(stops), FASTCALL,
     "_stops(track, segment_starts, radius_m, min_duration_us)\n--\n\nSee `navolith_sdk.track`."},
    {"_simplify", as_method(simplify), FASTCALL,
     "_simplify(track, segment_starts, tolerance_m, time_aware)\n--\n\nSee `navolith_sdk.track`."},
    {"_resample", as_method(resample), FASTCALL,
     "_resample(track, segment_starts, every_us, start_us, end_us, motion)\n--\n\nSee `navolith_sdk.track`."},
    {"_resample_values", as_method(resample_values), FASTCALL,
     "_resample_values(time, values, width, every_us, start_us, end_us, max_gap_us)\n--\n\n"
     "See `navolith_sdk.track`."},
    {"_outliers", as_method(outliers), FASTCALL,
     "_outliers(track, segment_starts, max_speed_mps, max_accel_mps2)\n--\n\nSee `navolith_sdk.track`."},
    {"_smooth", as_method(smooth), FASTCALL,
     "_smooth(track, segment_starts, window)\n--\n\nSee `navolith_sdk.track`."},
    {"_nearest", as_method(nearest), FASTCALL, "_nearest(track, lat, lon)\n--\n\nSee `navolith_sdk.track`."},
    {"_bounds", as_method(bounds), FASTCALL, "_bounds(track)\n--\n\nSee `navolith_sdk.track`."},
}};

}  // namespace

// The static cache lasts as long as the process and is handed to build_class on each call.
// make_table uses the returned pointer without releasing it, and a null one means an exception is
// set.
PyObject* analysis_table_class() {
    static ProcessCache cache;
    return build_class(cache, table_definition);
}

// The span refers to the static array, so it stays valid after the call. Its elements are mutable
// because CPython's API takes non-const PyMethodDef pointers.
std::span<PyMethodDef> analysis_functions() {
    return FUNCTIONS;
}

}  // namespace navolith::py
