// _CsvReader: the Python face of the core's CSV reader. Python feeds the table's bytes
// piece by piece; close() hands over each group's fix columns as memoryviews. What
// belongs to Python is called back: the error to raise, and the time and number texts
// outside their everyday spelling.
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "classes/classes.hpp"
#include "convert/imported.hpp"
#include "convert/scalars.hpp"
#include "convert/text_hooks.hpp"
#include "navolith/csv.hpp"
#include "toolkit/args.hpp"
#include "toolkit/buffers.hpp"
#include "toolkit/errors.hpp"
#include "toolkit/heap_type.hpp"
#include "toolkit/once.hpp"
#include "toolkit/ref.hpp"

namespace navolith::py {
namespace {

// State of one reader object. The callbacks are owned here, while the reader's time hook keeps a
// bare pointer to parse_time, so the reader must not outlive that reference.
struct Reading {
    Ref fail;        // fail(problem, line or None) -> the exception to raise
    Ref parse_time;  // parse_time(text, unit_s) -> (microseconds, has_offset); ValueError refuses
    std::optional<CsvReader> reader;

    // Shows both callbacks to the garbage collector. The reader is left out because its hook owns
    // no reference; reporting that pointer as well would count parse_time twice. Py_VISIT returns
    // early when the visitor gives a nonzero result.
    int traverse(visitproc visit, void* arg) const {
        for (const Ref* callback : {&fail, &parse_time}) Py_VISIT(callback->get());
        return 0;
    }
    // The reader's hooks borrow the callbacks, so it goes before them.
    void clear() {
        reader.reset();
        fail = Ref();
        parse_time = Ref();
    }
};

// Has three outcomes: a time when the callback returns a pair, an empty optional when it refuses
// the text, and HookFailed for other failures, whose Python error stays set for raise_error.
HookResult<std::optional<TextTime>> python_time(PyObject* parse_time, std::string_view text, double unit_s) {
    Ref object = Ref::steal(from_text(text));
    Ref read = object ? Ref::steal(PyObject_CallFunction(parse_time, "Od", object.get(), unit_s)) : Ref();
    if (read) {
        long long micros = 0;
        int has_offset = 0;
        // "L" reads a 64-bit integer and "p" the truth value of the object, so has_offset need not
        // be a bool. A result that does not fit is a failure of the hook, not a refusal of the
        // text.
        if (!PyArg_ParseTuple(read.get(), "Lp", &micros, &has_offset)) return std::unexpected(HookFailed{});
        return std::optional<TextTime>(TextTime{micros, has_offset != 0});
    }
    // The check on object keeps a failure to build the text argument from passing as a refusal,
    // since the callback was never called in that case.
    if (object && refused_by({PyExc_ValueError, PyExc_OverflowError})) return std::optional<TextTime>();
    return std::unexpected(HookFailed{});
}

// The lambda captures parse_time without taking a reference. The caller has to keep the object
// alive for as long as the hooks are in use, which Reading does through its own field.
CsvHooks python_hooks(PyObject* parse_time) {
    CsvHooks hooks;
    hooks.number = python_number;
    hooks.time = [parse_time](std::string_view text, double unit_s) {
        return python_time(parse_time, text, unit_s);
    };
    hooks.show_text = python_repr;
    return hooks;
}

// Raises fail(problem, line) for a problem of the table (line None where none applies);
// a hook's failure has its error set already.
void raise_error(const Reading& r, const CsvError& error) {
    if (error.kind == CsvError::Kind::Hook) {
        // Keeps the exception a callback raised, so that Python code sees the original. The
        // runtime error is a fallback, so that a null return is not left without an exception.
        if (!PyErr_Occurred()) raise_runtime_error(error.message());
        return;
    }
    // This kind concerns the reader's state and not the table's content, so it bypasses the fail
    // callback.
    if (error.kind == CsvError::Kind::Stopped) return raise_runtime_error(error.message());
    Ref text = Ref::steal(from_text(error.message()));
    Ref line = error.line ? Ref::steal(PyLong_FromUnsignedLongLong(error.line)) : Ref::borrow(Py_None);
    Ref made = text && line
                   ? Ref::steal(PyObject_CallFunctionObjArgs(r.fail.get(), text.get(), line.get(), nullptr))
                   : Ref();
    // When making the text, the line or the exception failed, made is empty and the error from
    // that step stays set, so the caller still returns null with an exception.
    if (made) PyErr_SetObject(PyExceptionInstance_Class(made.get()), made.get());
}

PyObject* feed(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    // The lambda runs once the argument has been turned into a view of bytes. A problem in the
    // data becomes a Python exception, and a piece that was read gives None.
    return feed_bytes<Reading>(self, args, nargs, kwnames,
                               [](Reading& r, std::string_view data) -> PyObject* {
                                   auto fed = r.reader->feed(data);
                                   if (!fed) {
                                       raise_error(r, fed.error());
                                       return nullptr;
                                   }
                                   Py_RETURN_NONE;
                               });
}

// Builds a list of (value, views) pairs and moves the columns out of groups, which is used up
// afterwards. Each step runs only if the one before it worked, so one test of item covers them
// all, including a failed list.
Ref group_list(std::vector<CsvGroup>& groups) {
    Ref list = Ref::steal(PyList_New(0));
    for (auto& group : groups) {
        // The columns move to shared ownership so that the memoryviews can go on using them after
        // the reader's result is destroyed.
        auto columns = std::make_shared<ImportedColumns>(std::move(group.columns));
        Ref value = list ? Ref::steal(from_text(group.value)) : Ref();
        Ref views = value ? column_views(columns) : Ref();
        Ref item = views ? Ref::steal(PyTuple_Pack(2, value.get(), views.get())) : Ref();
        if (!item || PyList_Append(list.get(), item.get()) < 0) return {};
    }
    return list;
}

PyObject* close_table(PyObject* self, PyObject*) {
    return change_exclusive<Reading>(self, [](Reading& r) -> PyObject* {
        auto done = r.reader->close();
        if (!done) {
            raise_error(r, done.error());
            return nullptr;
        }
        // Each object is made only if the previous one was, so checking rows covers all three.
        // PyTuple_Pack takes its own references, and the local ones are dropped on return.
        Ref groups = group_list(done->groups);
        Ref unused = groups ? text_list(done->unused_columns) : Ref();
        Ref rows = unused ? Ref::steal(PyLong_FromUnsignedLongLong(done->rows)) : Ref();
        if (!rows) return nullptr;
        return PyTuple_Pack(3, groups.get(), unused.get(), rows.get());
    });
}

PyObject* construct(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
    static const Signature signature("_CsvReader(fail, parse_time, *, assume_utc=False, group=None)");
    auto a = parse_arguments(signature, args, kwargs);
    if (!a) return nullptr;
    // An empty optional means the conversion failed, so the default is a filled false; otherwise
    // leaving the argument out would return null with no error.
    std::optional<bool> assume_utc = false;
    if ((*a)[2]) assume_utc = convert_argument("assume_utc", (*a)[2], to_bool);
    if (!assume_utc) return nullptr;
    auto group = to_optional((*a)[3], to_text);
    if (!group) return nullptr;
    Reading reading;
    // The hooks receive the raw callback pointer, and the next lines take the references that keep
    // it valid. The pointer is to the Python object and not to the Ref field, so moving Reading
    // into the new instance leaves it correct.
    reading.reader.emplace(CsvOptions{*assume_utc, std::move(*group)}, python_hooks((*a)[1]));
    reading.fail = Ref::borrow((*a)[0]);
    reading.parse_time = Ref::borrow((*a)[1]);
    return make_instance(reinterpret_cast<PyObject*>(type), std::move(reading));
}

constexpr int FASTCALL = METH_FASTCALL | METH_KEYWORDS;

// The names and flags must match the C signatures: feed takes the fast-call form with keyword
// names, while close takes no arguments. The all-null entry ends the table.
PyMethodDef methods[] = {
    {"feed", as_method(feed), FASTCALL,
     "feed($self, data)\n--\n\n"
     "Read the next piece of the table (any bytes-like object holding UTF-8)."},
    {"close", close_table, METH_NOARGS,
     "close($self)\n--\n\n"
     "End the table and return (groups, unused, rows): each group as (value, columns),\n"
     "the fix columns lat, lon, gps_time_us, sys_time_us, heading, speed_mps and eph_m\n"
     "as memoryviews (NaN and the smallest int64 mark absent values; a column no row has a\n"
     "value for is empty), in the order of the groups' first rows; the headers of the\n"
     "columns left out; and the number of rows read."},
    {nullptr, nullptr, 0, nullptr},
};

constexpr const char* DOC =
    "_CsvReader(fail, parse_time, *, assume_utc=False, group=None)\n--\n\n"
    "A CSV table of points read as it is fed, its rows into fix columns (one set per value\n"
    "of the column `group` when given).\n\n"
    "`fail(problem, line)` makes the exception raised for bad input (line None where none\n"
    "applies); `parse_time(text, unit_s)` reads a time text the reader does not read\n"
    "itself into (microseconds, has_offset), `unit_s` being the seconds of one unit of an\n"
    "epoch number (0 when the column names none). After an error or close() the reader\n"
    "takes nothing more.";

PyType_Slot slots[] = {
    {Py_tp_doc, const_cast<char*>(DOC)},
    {Py_tp_new, reinterpret_cast<void*>(construct)},
    NAVOLITH_GC_SLOTS(Reading),
    {Py_tp_methods, methods},
    {0, nullptr},
};

// Garbage collection is enabled because a callback may refer back to the reader, for example as a
// method of an object that stores it. Reference counting alone would not free such a cycle.
PyType_Spec definition = {"_navolith_sdk._CsvReader", instance_size<Reading>(), 0,
                          Py_TPFLAGS_DEFAULT | Py_TPFLAGS_HAVE_GC, slots};

}  // namespace

PyObject* csv_reader_class() {
    static ProcessCache cache;
    return build_class(cache, definition);
}

}  // namespace navolith::py
