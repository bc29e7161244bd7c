// _FitReader: the Python face of the core's FIT reader. Python feeds the file's bytes
// piece by piece; close() hands over what the reader decoded, the columns as memoryviews.
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>

#include "classes/classes.hpp"
#include "convert/imported.hpp"
#include "convert/scalars.hpp"
#include "navolith/fit.hpp"
#include "toolkit/args.hpp"
#include "toolkit/buffers.hpp"
#include "toolkit/errors.hpp"
#include "toolkit/heap_type.hpp"
#include "toolkit/once.hpp"
#include "toolkit/ref.hpp"

namespace navolith::py {
namespace {

// The state of one Python object. The reader is optional so that the struct can exist before it;
// construct fills it before the object is made, and feed and close_file rely on that by using it
// without a test.
struct Reading {
    Ref fail;  // fail(problem) -> the exception to raise
    std::optional<FitReader> reader;
};

// Raises fail(problem) for a problem of the file, a RuntimeError for a reader that stopped.
void raise_error(const Reading& r, const FitError& error) {
    // A stopped reader is a misuse by the caller and not a problem of the file, so `fail` is not
    // called for it.
    if (error.kind == FitError::Kind::Stopped) return raise_runtime_error(error.message());
    Ref text = Ref::steal(from_text(error.message()));
    // Each step runs only if the one before gave an object. If the text cannot be made or `fail`
    // itself raises, that exception is already set and is the one the caller sees.
    Ref made = text ? Ref::steal(PyObject_CallFunctionObjArgs(r.fail.get(), text.get(), nullptr)) : Ref();
    if (made) PyErr_SetObject(PyExceptionInstance_Class(made.get()), made.get());
}

PyObject* feed(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return feed_bytes<Reading>(
        self, args, nargs, kwnames, [](Reading& r, std::string_view data) -> PyObject* {
            // The bytes are viewed as unsigned and not copied.
            auto fed = r.reader->feed({reinterpret_cast<const std::uint8_t*>(data.data()), data.size()});
            if (!fed) {
                raise_error(r, fed.error());
                return nullptr;
            }
            Py_RETURN_NONE;
        });
}

// Returns the events as (time_us, path) tuples, or null with an exception set. With no events the
// loop does not run and the list is returned as it is, null if it could not be made.
Ref event_list(const FitImport& done) {
    Ref list = Ref::steal(PyList_New(0));
    for (const auto& event : done.events) {
        Ref path = list ? Ref::steal(from_text(event.variant_path)) : Ref();
        // L takes a long long and O adds a reference of its own to the path, so the Ref still
        // releases its share. An event at 1500000 with the path "power/boot" becomes (1500000,
        // "power/boot").
        Ref item = path ? Ref::steal(Py_BuildValue("(LO)", static_cast<long long>(event.time_us), path.get()))
                        : Ref();
        if (!item || PyList_Append(list.get(), item.get()) < 0) return {};
    }
    return list;
}

// A null value counts as a failure, which lets close_file pass in the results of its helpers
// unchecked. The dict takes its own reference, and the one in `value` is released on return.
bool set_item(PyObject* dict, const char* key, Ref value) {
    return value && PyDict_SetItemString(dict, key, value.get()) == 0;
}

PyObject* close_file(PyObject* self, PyObject*) {
    return change_exclusive<Reading>(self, [](Reading& r) -> PyObject* {
        auto done = r.reader->close();
        if (!done) {
            raise_error(r, done.error());
            return nullptr;
        }
        // The columns move into shared ownership because memoryviews on them can outlive this
        // call; column_views and channel_list therefore get the pointer itself. Only the columns
        // leave `done`: its events, devices and sport are still read below.
        auto columns = std::make_shared<ImportedColumns>(std::move(done->columns));
        Ref result = Ref::steal(PyDict_New());
        // The chain stops at the first failure, so no later helper runs with an exception set, and
        // the partly filled dict is dropped with its Ref.
        if (!result || !set_item(result.get(), "columns", column_views(columns)) ||
            !set_item(result.get(), "skipped", skipped_counts(*columns)) ||
            !set_item(result.get(), "segments", segment_list(*columns)) ||
            !set_item(result.get(), "tracks", track_list(*columns)) ||
            !set_item(result.get(), "channels", channel_list(columns)) ||
            !set_item(result.get(), "events", event_list(*done)) ||
            !set_item(result.get(), "device", Ref::steal(text_or_none(done->device))) ||
            !set_item(result.get(), "devices", text_list(done->devices)) ||
            !set_item(result.get(), "sport", Ref::steal(text_or_none(done->sport))))
            return nullptr;
        return result.release();
    });
}

PyObject* construct(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
    static const Signature signature("_FitReader(fail)");
    auto a = parse_arguments(signature, args, kwargs);
    if (!a) return nullptr;
    Reading reading;
    // The arguments only lend the callable for this call, while the object needs it for as long as
    // it lives.
    reading.fail = Ref::borrow((*a)[0]);
    reading.reader.emplace();
    return make_instance(reinterpret_cast<PyObject*>(type), std::move(reading));
}

// With these flags the values arrive as a plain array, those of the keywords last and their names
// in a separate tuple, which is the form feed has.
constexpr int FASTCALL = METH_FASTCALL | METH_KEYWORDS;

PyMethodDef methods[] = {
    {"feed", as_method(feed), FASTCALL,
     "feed($self, data)\n--\n\n"
     "Decode the next piece of the file (any bytes-like object)."},
    {"close", close_file, METH_NOARGS,
     "close($self)\n--\n\n"
     "End the file and return a dict: `columns` (the fix columns as memoryviews), `skipped`\n"
     "(what was left out, how often), `segments`, `tracks`, `channels` (name, unit,\n"
     "custom_unit, values, times), `events` (time_us, variant path), `device`, `devices`\n"
     "(the other devices' texts) and `sport`."},
    {nullptr, nullptr, 0, nullptr},
};

// The text before the "--" line repeats the signature parsed in construct; the two must agree.
constexpr const char* DOC =
    "_FitReader(fail)\n--\n\n"
    "A FIT file decoded as it is fed. `fail(problem)` makes the exception raised for bad\n"
    "input. After an error or close() the reader takes nothing more.";

PyType_Slot slots[] = {
    {Py_tp_doc, const_cast<char*>(DOC)},
    {Py_tp_new, reinterpret_cast<void*>(construct)},
    {Py_tp_dealloc, reinterpret_cast<void*>(destroy_instance<Reading>)},
    {Py_tp_methods, methods},
    {0, nullptr},
};

// The size is that of the whole Reading, callable and reader included; destroy_instance in the
// slots above must name the same type.
PyType_Spec definition = {"_navolith_sdk._FitReader", instance_size<Reading>(), 0, Py_TPFLAGS_DEFAULT, slots};

}  // namespace

PyObject* fit_reader_class() {
    static ProcessCache cache;
    return build_class(cache, definition);
}

}  // namespace navolith::py
