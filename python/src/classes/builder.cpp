// NavFileBuilder: the core's JournaledBuilder (options while configuring, items once
// adding, the journal) and finish() that consumes it; the methods convert arguments and
// errors. Every method takes the builder's exclusive access.
#include <array>
#include <string>
#include <utility>
#include <variant>

#include "classes/classes.hpp"
#include "convert/path.hpp"
#include "convert/scalars.hpp"
#include "navolith/builder.hpp"
#include "navolith/journal.hpp"
#include "navolith/journaled_builder.hpp"
#include "toolkit/args.hpp"
#include "toolkit/errors.hpp"
#include "toolkit/heap_type.hpp"
#include "toolkit/once.hpp"
#include "toolkit/ref.hpp"

namespace navolith::py {
namespace {

// The core's journaled builder until finish() consumes it.
struct Consumed {};
using Value = std::variant<JournaledBuilder, Consumed>;

// Shared by configuring_builder and adding_builder, so option methods, item methods and finish()
// all report a consumed builder with the same text.
constexpr const char* CONSUMED_TEXT = "builder already consumed by finish()";

// Runs `change(Value&)` under the builder's exclusive access; returns the builder itself
// on success.
template <class Change>
PyObject* change_builder(PyObject* self, Change&& change) {
    // A `change` that returns false must have set a Python exception, because the nullptr that
    // follows tells the interpreter to raise it. On success the caller gets a new reference to the
    // same object, which is what makes chained calls work.
    return change_exclusive<Value>(self, [&](Value& state) -> PyObject* {
        if (!change(state)) return nullptr;
        return Py_NewRef(self);
    });
}

// The builder while its options may change, or nothing with RuntimeError set.
JournaledBuilder* configuring_builder(Value& state, const char* method) {
    // get_if gives null once the variant holds Consumed. This test comes first because is_adding()
    // needs a builder, so after finish() an option method reports the consumed builder and not the
    // late call.
    auto* builder = std::get_if<JournaledBuilder>(&state);
    if (!builder) {
        raise_runtime_error(CONSUMED_TEXT);
        return nullptr;
    }
    // `method` is the Python name without parentheses: "with_title" gives "with_title() must be
    // called before adding data".
    if (builder->is_adding()) {
        raise_runtime_error(std::string(method) + "() must be called before adding data");
        return nullptr;
    }
    return builder;
}

// Gives the options `change(BuilderOptions&)` makes to the builder (its journal records
// them first); false with the error set when the change or the journal fails.
template <class Change>
bool change_options(Value& state, const char* method, Change&& change) {
    JournaledBuilder* builder = configuring_builder(state, method);
    if (!builder) return false;
    // The change works on a copy. If it refuses, for example because check_meta_text rejects a
    // title, the function returns before set_options and the builder keeps its old options.
    BuilderOptions options = builder->options();
    if (!change(options)) return false;
    return succeeded(builder->set_options(std::move(options)));
}

// The builder taking items; nothing after finish().
JournaledBuilder* adding_builder(Value& state) {
    // Unlike configuring_builder, this does not look at is_adding(), so it accepts a builder
    // before and after its first item.
    if (auto* builder = std::get_if<JournaledBuilder>(&state)) return builder;
    raise_runtime_error(CONSUMED_TEXT);
    return nullptr;
}

// ---- Option methods ----------------------------------------------------------------

PyObject* with_meta(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    // The argument is converted before the builder's stage is checked. A wrong type therefore
    // raises its own error even on a builder that is consumed or already adding.
    static const Signature signature("with_meta($self, meta)");
    auto a = parse_arguments(signature, args, nargs, kwnames);
    if (!a) return nullptr;
    return change_builder(self, [&](Value& state) {
        PyObject* type = meta_class();
        if (!type) return false;
        auto meta = convert_argument("meta", (*a)[0],
                                     [type](PyObject* o) { return copy_value<Meta>(o, type, "Meta"); });
        if (!meta) return false;
        // Replaces the metadata as a whole: texts set earlier by with_title, with_device or
        // with_notes are lost. Called the other way round, those methods change one field of this
        // Meta and keep the rest.
        return change_options(state, "with_meta", [&](BuilderOptions& options) {
            options.meta = std::move(*meta);
            return true;
        });
    });
}

// with_title, with_device, with_notes: one text of the pending metadata.
template <std::optional<std::string> Meta::* Field>
PyObject* with_meta_text(const char* signature_text, const char* method, const char* word, PyObject* self,
                         PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    // The static belongs to the instantiation, and the instantiation is chosen by Field alone. A
    // second method for the same Meta field would silently reuse the signature text of whichever
    // method was called first.
    static const Signature signature(signature_text);  // one instantiation per method
    auto a = parse_arguments(signature, args, nargs, kwnames);
    if (!a) return nullptr;
    const std::string parameter = signature.parameters()[0].name;
    return change_builder(self, [&](Value& state) {
        auto text = convert_argument(parameter, (*a)[0], to_text);
        if (!text) return false;
        return change_options(state, method, [&](BuilderOptions& options) {
            // The check runs before an empty Meta is created and before the text is moved away, so
            // a refused text changes nothing.
            if (!succeeded(check_meta_text(word, *text))) return false;
            // Creates the Meta only when there is none, so the texts add up: with_title("A")
            // creates it, and with_device("B") then finds it and fills the second field.
            if (!options.meta) options.meta = Meta{};
            (*options.meta).*Field = std::move(*text);
            return true;
        });
    });
}

// The template argument picks the Meta field, while the strings only serve parsing and error
// texts. Nothing ties the two together, so a copied wrapper needs all of them changed.
PyObject* with_title(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return with_meta_text<&Meta::title>("with_title($self, title)", "with_title", "title", self, args, nargs,
                                        kwnames);
}
PyObject* with_device(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return with_meta_text<&Meta::device>("with_device($self, device)", "with_device", "device", self, args,
                                         nargs, kwnames);
}
PyObject* with_notes(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return with_meta_text<&Meta::notes>("with_notes($self, notes)", "with_notes", "notes", self, args, nargs,
                                        kwnames);
}

// Only ever switches the option on; calling it again leaves it on. The unused second parameter is
// part of the METH_NOARGS calling convention.
PyObject* with_lenient_errors(PyObject* self, PyObject*) {
    return change_builder(self, [](Value& state) {
        return change_options(state, "with_lenient_errors", [](BuilderOptions& options) {
            options.lenient_errors = true;
            return true;
        });
    });
}

// Returns nullptr with the import's error set when the attribute cannot be fetched, so callers
// must check before using it.
PyObject* timedelta_class() {
    static ProcessCache cache;
    return cache.get([] { return import_attribute("datetime", "timedelta"); });
}

// Reads one integer attribute. A missing attribute, a value that is not an int and one too large
// for long long all give nothing, with the Python error left set.
std::optional<long long> integer_attribute(PyObject* object, const char* name) {
    Ref value = Ref::steal(PyObject_GetAttrString(object, name));
    if (!value) return std::nullopt;
    const long long number = PyLong_AsLongLong(value.get());
    // PyLong_AsLongLong returns -1 both for an error and for the number -1. That number is common
    // here: timedelta(seconds=-1) has days equal to -1. Only PyErr_Occurred() tells the two apart.
    if (number == -1 && PyErr_Occurred()) return std::nullopt;
    return number;
}

// A timedelta as whole seconds (negative for a negative timedelta) and nanoseconds.
struct SignedDuration {
    // Carries the sign of the whole duration. Python normalizes timedelta(microseconds=-1) to
    // days=-1, seconds=86399, microseconds=999999, which gives -86400 + 86399 = -1 here. Testing
    // `seconds < 0` is therefore enough to find a negative duration.
    long long seconds = 0;
    // Counts forward from `seconds`, also for negative durations, and stays within 0 to
    // 999,999,000 because a timedelta has microsecond resolution.
    std::uint32_t nanos = 0;
};

std::optional<SignedDuration> timedelta_argument(PyObject* object) {
    PyObject* timedelta = timedelta_class();
    if (!timedelta) return std::nullopt;
    // The result has three cases: -1 means the check itself raised and its error is passed on, 0
    // is a wrong type, and 1 also covers subclasses of timedelta.
    const int is_timedelta = PyObject_IsInstance(object, timedelta);
    if (is_timedelta < 0) return std::nullopt;
    if (is_timedelta == 0) {
        raise_not_instance(object, "timedelta");
        return std::nullopt;
    }
    auto days = integer_attribute(object, "days");
    if (!days) return std::nullopt;
    auto seconds = integer_attribute(object, "seconds");
    if (!seconds) return std::nullopt;
    auto micros = integer_attribute(object, "microseconds");
    if (!micros) return std::nullopt;
    // 500 ms arrives as 0 days, 0 seconds and 500,000 microseconds and becomes 0 s and 500,000,000
    // ns. One day and 1.5 s becomes 86,401 s and 500,000,000 ns. The largest timedelta, just under
    // a billion days, is about 8.64e13 seconds and fits in long long.
    return SignedDuration{*days * 86'400 + *seconds, static_cast<std::uint32_t>(*micros * 1000)};
}

// The window, or ValueError for a negative one (a check on the value: no argument note).
std::optional<Duration> satellite_window(PyObject* object) {
    auto window = convert_argument("window", object, timedelta_argument);
    if (!window) return std::nullopt;
    if (window->seconds < 0) {
        raise_value_error("the satellite window must be zero or longer");
        return std::nullopt;
    }
    // The cast to unsigned relies on the check above: -1 would turn into
    // 18,446,744,073,709,551,615 seconds.
    return Duration{static_cast<std::uint64_t>(window->seconds), window->nanos};
}

PyObject* with_satellite_window(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    static const Signature signature("with_satellite_window($self, window)");
    auto a = parse_arguments(signature, args, nargs, kwnames);
    if (!a) return nullptr;
    // The window is converted and checked before the builder's stage, so a negative window raises
    // ValueError even when the call also comes too late.
    return change_builder(self, [&](Value& state) {
        auto window = satellite_window((*a)[0]);
        if (!window) return false;
        return change_options(state, "with_satellite_window", [&](BuilderOptions& options) {
            options.satellite_window = *window;
            return true;
        });
    });
}

// ---- Items -------------------------------------------------------------------------

// What add() takes, copied out of the Python object.
using Item = std::variant<NavFix, SatelliteReport, Annotation, EventMarker, Channel>;

// One alternative of add(): its class, its name in the TypeError, and how its value is copied.
struct ItemKind {
    // A function and not the class itself, because the table is initialized when the module is
    // loaded, before the classes can be built. Calling it can fail, which item_argument checks.
    PyObject* (*class_object)();
    const char* class_name;
    // Used only in the error text. It differs from class_name for two kinds: NavFix is "Fix" and
    // SatelliteReport is "Report".
    const char* alternative;
    std::optional<Item> (*copy)(PyObject* item, PyObject* type, std::string_view class_name);
};

// Gives each record type the one function shape that ItemKind::copy can point to. Channel has its
// own copy function and so uses a lambda in the table.
template <class Record>
std::optional<Item> copy_item(PyObject* item, PyObject* type, std::string_view class_name) {
    auto record = copy_value<Record>(item, type, class_name);
    if (!record) return std::nullopt;
    return Item(std::move(*record));
}

// The order here is the order of the tests and of the lines in the TypeError. A new kind needs an
// alternative in Item, a row here with a larger array size, an overload in Adder and its name in
// the text of item_argument. The compiler notices a missing overload, but not a missing row or
// name.
const std::array<ItemKind, 5> ITEM_KINDS = {{
    {nav_fix_class, "NavFix", "Fix", copy_item<NavFix>},
    {satellite_report_class, "SatelliteReport", "Report", copy_item<SatelliteReport>},
    {annotation_class, "Annotation", "Annotation", copy_item<Annotation>},
    {event_marker_class, "EventMarker", "EventMarker", copy_item<EventMarker>},
    {channel_class, "Channel", "Channel",
     [](PyObject* item, PyObject* type, std::string_view class_name) -> std::optional<Item> {
         auto channel = copy_channel(item, type, class_name);
         if (!channel) return std::nullopt;
         return Item(std::move(*channel));
     }},
}};

// A copy of `item`, or nothing with the TypeError that lists every failed alternative.
std::optional<Item> item_argument(PyObject* item) {
    std::string text = "failed to extract enum AddItem ('Fix | Report | Annotation | EventMarker | Channel')";
    for (const ItemKind& kind : ITEM_KINDS) {
        PyObject* type = kind.class_object();
        if (!type) return std::nullopt;
        // The first matching class decides. If its copy fails, that error is returned as it is and
        // the remaining kinds are not tried.
        if (is_instance(item, type)) return kind.copy(item, type, kind.class_name);
        // The mismatch is raised only to be taken back as text for the list. An item of no known
        // class, such as the int 3, ends with the heading and five "- variant" lines in a single
        // TypeError.
        raise_not_instance(item, kind.class_name);
        text += std::string("\n- variant ") + kind.alternative + " (" + kind.alternative +
                "): TypeError: failed to extract field AddItem::" + kind.alternative + ".0, caused by " +
                take_error_description();
    }
    raise_type_error(text);
    return std::nullopt;
}

// Adds one item to the builder (its journal first).
std::expected<void, JournalError> add_item(JournaledBuilder& builder, Item item) {
    struct Adder {
        JournaledBuilder& builder;
        auto operator()(NavFix&& fix) { return builder.add_fix(std::move(fix)); }
        auto operator()(SatelliteReport&& report) { return builder.add_report(std::move(report)); }
        auto operator()(Annotation&& annotation) { return builder.add_annotation(std::move(annotation)); }
        auto operator()(EventMarker&& marker) { return builder.add_event_marker(std::move(marker)); }
        auto operator()(Channel&& channel) { return builder.add_channel(std::move(channel)); }
    };
    // Visiting the variant as an rvalue selects the && overloads, so the record is moved into the
    // builder and not copied a second time.
    return std::visit(Adder{builder}, std::move(item));
}

PyObject* add(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    static const Signature signature("add($self, item)");
    auto a = parse_arguments(signature, args, nargs, kwnames);
    if (!a) return nullptr;
    return change_builder(self, [&](Value& state) {
        // The item is copied before adding_builder looks at the state, so an object of a wrong
        // type raises TypeError even after finish().
        auto item = convert_argument("item", (*a)[0], item_argument);
        if (!item) return false;
        JournaledBuilder* builder = adding_builder(state);
        if (!builder) return false;
        return succeeded(add_item(*builder, std::move(*item)));
    });
}

PyObject* add_fixes(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    static const Signature signature("add_fixes($self, columns)");
    auto a = parse_arguments(signature, args, nargs, kwnames);
    if (!a) return nullptr;
    return change_builder(self, [&](Value& state) {
        // Here the state is checked first, the reverse of add(): a consumed builder is refused
        // before any column is read.
        JournaledBuilder* builder = adding_builder(state);
        if (!builder) return false;
        // Every row is checked before any is added; the core then adds them all to the
        // journal and the builder, or none to either.
        auto rows = fixes_from_columns((*a)[0]);
        if (!rows) return false;
        // Fixes and their reports go over in one call, which is what lets the core treat the whole
        // batch as a unit.
        return succeeded(builder->add_fixes(std::move(rows->fixes), std::move(rows->reports)));
    });
}

PyObject* add_event_marker_style(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    static const Signature signature("add_event_marker_style($self, style)");
    auto a = parse_arguments(signature, args, nargs, kwnames);
    if (!a) return nullptr;
    return change_builder(self, [&](Value& state) {
        PyObject* type = event_marker_style_class();
        if (!type) return false;
        auto style = convert_argument("style", (*a)[0], [type](PyObject* o) {
            return copy_value<EventMarkerStyle>(o, type, "EventMarkerStyle");
        });
        if (!style) return false;
        // Styles go through adding_builder, so a call after the first item is not refused here,
        // unlike the option methods.
        JournaledBuilder* builder = adding_builder(state);
        if (!builder) return false;
        return succeeded(builder->add_style(std::move(*style)));
    });
}

PyObject* finish(PyObject* self, PyObject*) {
    // Uses change_exclusive directly because change_builder would return the builder itself, while
    // this method returns the new NavFile.
    return change_exclusive<Value>(self, [](Value& state) -> PyObject* {
        // Only the test matters and the pointer is dropped. It sets the RuntimeError for a second
        // finish() and guarantees that std::get below finds a JournaledBuilder.
        if (!adding_builder(state)) return nullptr;
        // The builder is consumed whatever finish() gives.
        JournaledBuilder builder = std::move(std::get<JournaledBuilder>(state));
        // Must come before the finish() call. The move leaves an emptied builder in the variant,
        // and replacing it now means that no later method can reach it, even when finish() fails.
        state = Consumed{};
        auto file = std::move(builder).finish();
        if (!file) {
            raise_error(file.error());
            return nullptr;
        }
        return new_nav_file(std::move(*file));
    });
}

// ---- Journal: with_journal and recover ------------------------------------------------

// A trigger count: left out gives `if_absent`, None gives 0 (never), else an int of 1 or more.
std::optional<std::uint64_t> every_argument(const char* name, PyObject* object, std::uint64_t if_absent) {
    if (!object) return if_absent;
    // None and a missing argument are different things. For flush_every, leaving it out gives 1,
    // while None gives 0 and turns the trigger off. For sync_every both give 0.
    if (object == Py_None) return 0;
    auto count = convert_argument(name, object, [](PyObject* o) -> std::optional<std::uint64_t> {
        // Accepts ints and objects with __index__, and raises TypeError for a float such as 1.0.
        // The result is a new reference, which Ref releases.
        Ref index = Ref::steal(PyNumber_Index(o));
        if (!index) return std::nullopt;
        const unsigned long long value = PyLong_AsUnsignedLongLong(index.get());
        // The all-ones value is both the error result and the valid count 2^64 - 1, so the error
        // state decides. Negative numbers and numbers above that limit end here with
        // OverflowError.
        if (value == static_cast<unsigned long long>(-1) && PyErr_Occurred()) return std::nullopt;
        return value;
    });
    // Zero already means never in the policy, so a 0 passed by the caller is refused and None
    // remains the one way to switch the trigger off.
    if (count && *count == 0) {
        raise_value_error(std::string(name) + " must be 1 or more, or None");
        return std::nullopt;
    }
    return count;
}

// A trigger interval: None or left out for never, else a timedelta of zero or longer.
// The outer optional is empty on failure.
std::optional<std::optional<Duration>> interval_argument(const char* name, PyObject* object) {
    using Result = std::optional<Duration>;
    // Result{} is a successful answer holding no interval, while std::nullopt reports a failure.
    // Returning nullopt here would make the caller stop with no Python error set.
    if (!object || object == Py_None) return Result{};
    auto interval = convert_argument(name, object, timedelta_argument);
    if (!interval) return std::nullopt;
    if (interval->seconds < 0) {
        raise_value_error(std::string(name) + " must be zero or longer");
        return std::nullopt;
    }
    // timedelta(0) arrives here as a Duration of zero, which is distinct from the empty value that
    // None gives.
    return Result(Duration{static_cast<std::uint64_t>(interval->seconds), interval->nanos});
}

// The policy of the four keyword arguments from `first` on.
std::optional<JournalPolicy> journal_policy(const Arguments& a, std::size_t first) {
    // The four arguments must stand side by side in the signature, in this order: with_journal
    // passes first = 1 and recover passes 2. The defaults 1 and 0 repeat "flush_every=1" and
    // "sync_every=None" from the signature texts and have to change together with them.
    auto flush_every = every_argument("flush_every", a[first], 1);
    if (!flush_every) return std::nullopt;
    auto flush_interval = interval_argument("flush_interval", a[first + 1]);
    if (!flush_interval) return std::nullopt;
    auto sync_every = every_argument("sync_every", a[first + 2], 0);
    if (!sync_every) return std::nullopt;
    auto sync_interval = interval_argument("sync_interval", a[first + 3]);
    if (!sync_interval) return std::nullopt;
    // The values are matched to the fields by position. Both counts have the same type and so do
    // both intervals, so a swap would still compile.
    return JournalPolicy{*flush_every, *flush_interval, *sync_every, *sync_interval};
}

PyObject* with_journal(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    static const Signature signature(
        "with_journal($self, path, *, flush_every=1, flush_interval=None, sync_every=None, "
        "sync_interval=None)");
    auto a = parse_arguments(signature, args, nargs, kwnames);
    if (!a) return nullptr;
    return change_builder(self, [&](Value& state) {
        auto path = convert_argument("path", (*a)[0], to_fs_path);
        if (!path) return false;
        // Path and policy are converted before start_journal runs, so a bad argument cannot leave
        // a journal behind.
        auto policy = journal_policy(*a, 1);
        if (!policy) return false;
        JournaledBuilder* builder = configuring_builder(state, "with_journal");
        if (!builder) return false;
        // A builder takes one journal. A second call is refused here, before start_journal sees
        // the new path.
        if (builder->has_journal()) {
            raise_runtime_error("with_journal() was already called on this builder");
            return false;
        }
        return succeeded(builder->start_journal(JournalOptions{*path, *policy}));
    });
}

// A static method: the first parameter is unused because there is no builder yet.
PyObject* recover(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    static const Signature signature(
        "recover(path, *, resume=False, flush_every=1, flush_interval=None, sync_every=None, "
        "sync_interval=None)");
    auto a = parse_arguments(signature, args, nargs, kwnames);
    if (!a) return nullptr;
    auto path = convert_argument("path", (*a)[0], to_fs_path);
    if (!path) return nullptr;
    // PyObject_IsTrue returns -1 when the object's truth test raises. The comparison turns that
    // into false, so the PyErr_Occurred() check below is needed to stop instead of carrying on
    // without resume.
    const bool resume = (*a)[1] && PyObject_IsTrue((*a)[1]) == 1;
    if (PyErr_Occurred()) return nullptr;
    // The policy is checked even without resume, where it is not used: flush_every=0 raises
    // ValueError in both cases.
    auto policy = journal_policy(*a, 2);
    if (!policy) return nullptr;
    // Fetched before the journal is touched. With resume, recovery may cut the file, so a failure
    // to get the class should come first.
    PyObject* type = nav_file_builder_class();
    if (!type) return nullptr;
    // An empty policy means that the recovered builder does not go on recording. Only resume
    // passes the policy on.
    auto builder = JournaledBuilder::recover(*path, resume ? std::optional(*policy) : std::nullopt);
    if (!builder) {
        raise_error(builder.error());
        return nullptr;
    }
    return make_instance(type, Value{std::move(*builder)});
}

PyObject* construct(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
    static const Signature signature("NavFileBuilder()");
    // Parsed only to refuse arguments; the result is not needed because the signature has no
    // parameters.
    if (!parse_arguments(signature, args, kwargs)) return nullptr;
    return make_instance(reinterpret_cast<PyObject*>(type), Value{JournaledBuilder{}});
}

// Functions with these flags take an argument array, a count and the keyword names, which is not
// the plain PyCFunction shape. Their table entries therefore go through as_method, while the
// METH_NOARGS ones are listed directly.
constexpr int FASTCALL = METH_FASTCALL | METH_KEYWORDS;

// CPython takes the text before "--" in each docstring as the signature that help() shows. It is
// written by hand next to the Signature text in the function, so a new parameter or default must
// be entered in both. recover is the one entry that does not run under change_exclusive, and it is
// wrapped in memory_guarded. The null row ends the table.
PyMethodDef methods[] = {
    {"with_meta", as_method(with_meta), FASTCALL,
     "with_meta($self, meta)\n--\n\n"
     "Attach file-level metadata.\n\n"
     "Must be called before any `add()` call. Returns `self` for chaining."},
    {"with_title", as_method(with_title), FASTCALL,
     "with_title($self, title)\n--\n\n"
     "Set the file title. Must be called before any `add()` call.\n\n"
     "Raises `ValueError` for a title with a nul byte."},
    {"with_device", as_method(with_device), FASTCALL,
     "with_device($self, device)\n--\n\n"
     "Set the device or sensor name. Must be called before any `add()` call.\n\n"
     "Raises `ValueError` for a device name with a nul byte."},
    {"with_notes", as_method(with_notes), FASTCALL,
     "with_notes($self, notes)\n--\n\n"
     "Set free-text notes. Must be called before any `add()` call.\n\n"
     "Raises `ValueError` for notes with a nul byte."},
    {"with_lenient_errors", with_lenient_errors, METH_NOARGS,
     "with_lenient_errors($self)\n--\n\n"
     "Clamp an annotation outside the nav fix time range to the nearest fix.\n\n"
     "The strict build raises `ValueError` for such an annotation.\n\n"
     "Must be called before any `add()` call. Returns `self` for chaining."},
    {"with_satellite_window", as_method(with_satellite_window), FASTCALL,
     "with_satellite_window($self, window)\n--\n\n"
     "Set how far a satellite report may be from a nav fix to be associated\n"
     "with it. The default is 500 ms.\n\n"
     "Must be called before any `add()` call. Returns `self` for chaining.\n\n"
     "Raises `ValueError` for a negative window."},
    {"add_fixes", as_method(add_fixes), FASTCALL,
     "add_fixes($self, columns)\n--\n\n"
     "Add one nav fix per row of `columns`, read in one call.\n\n"
     "`columns` is an Arrow table, record batch or dataframe (any object with\n"
     "`__arrow_c_stream__` or `__arrow_c_array__`), or a mapping of column names\n"
     "to columns: numpy arrays or other buffers, or sequences of the values\n"
     "`NavFix` takes. The names are `NavFix`'s parameters: `lat` and `lon`\n"
     "(required), `gps_time`, `sys_time`, `heading`, `speed_mps` and `eph_m`.\n"
     "Times are timezone-aware datetimes, int64 microseconds since the epoch,\n"
     "numpy datetime64 (NaT is absent) or Arrow timestamps with a time zone;\n"
     "Arrow nulls and `None` are absent values.\n\n"
     "An optional `satellites` column gives each fix a satellite report with the\n"
     "fix's times: an Arrow list of structs with the fields `constellation`\n"
     "(``\"gps\"``, ``\"glonass\"``, ... as text or dictionary), `prn`, and optionally\n"
     "`in_fix`, `elevation`, `azimuth` and `snr` (the layout of the ``satellites``\n"
     "column of ``NavFile.points`` as an Arrow table), or a sequence of lists of\n"
     "`Satellite` objects. A null or `None` row adds no report.\n\n"
     "Every row gets the checks of `NavFix`, and every satellite those of\n"
     "`Satellite`. The first bad row raises, with a note naming the row and the\n"
     "column (and the satellite and field), and nothing is added.\n\n"
     "Returns `self` for chaining."},
    {"add", as_method(add), FASTCALL,
     "add($self, item)\n--\n\n"
     "Add a nav fix, satellite report, annotation, event marker, or channel to\n"
     "the file.\n\n"
     "Returns `self` to allow chaining:\n\n"
     "```python\n"
     "builder.add(NavFix(...)).add(SatelliteReport(...)).add(Annotation(...))\n"
     "```"},
    {"add_event_marker_style", as_method(add_event_marker_style), FASTCALL,
     "add_event_marker_style($self, style)\n--\n\n"
     "Add a per-variant style override to the file.\n\n"
     "Returns ``self`` to allow chaining. The builder keeps one style per variant path, the style\n"
     "of the last call for that path. The file lists the styles in variant path order. A style\n"
     "from ``NavFile.event_marker_styles`` is written back verbatim, a color outside the\n"
     "``#RRGGBB`` form included."},
    {"with_journal", as_method(with_journal), FASTCALL,
     "with_journal($self, path, *, flush_every=1, flush_interval=None, sync_every=None, "
     "sync_interval=None)\n--\n\n"
     "Also record every option and item into a journal file at `path`, from which\n"
     "`NavFileBuilder.recover(path)` rebuilds the builder after a crash.\n\n"
     "The file must not exist yet. Records are handed to the operating system every\n"
     "`flush_every` items and every `flush_interval` (a `timedelta`), which survives a\n"
     "killed process, and synced to the device every `sync_every` items and every\n"
     "`sync_interval`, which survives a power cut; None turns a trigger off. The\n"
     "intervals are checked when an item is added. `finish()` closes the journal:\n"
     "remove it once the file is written.\n\n"
     "Must be called before any `add()` call. Returns `self` for chaining.\n\n"
     "Raises `OSError` when the file exists or cannot be written."},
    {"recover", as_method(memory_guarded<recover>), FASTCALL | METH_STATIC,
     "recover(path, *, resume=False, flush_every=1, flush_interval=None, sync_every=None, "
     "sync_interval=None)\n--\n\n"
     "Rebuild a builder from the journal at `path` (see `with_journal`).\n\n"
     "Every complete record comes back, in order; a torn or damaged tail is cut off at\n"
     "the last good record, and so is a record whose item the builder would refuse. The\n"
     "count of recovered items, and what was cut, go to the logger\n"
     "``navolith_sdk.journal``. The builder holds the recovered options and items and\n"
     "takes further items. With `resume`, it keeps recording into the same journal\n"
     "(what was cut is removed from it first), its records handed over and synced as the\n"
     "other arguments say (as for `with_journal`); otherwise it records no journal.\n\n"
     "Raises `OSError` when the file cannot be read and `ValueError` when it is not a\n"
     "journal."},
    {"finish", finish, METH_NOARGS,
     "finish($self)\n--\n\n"
     "Process all data and return a `NavFile`.\n\n"
     "Consumes the builder - calling `finish()` again raises `RuntimeError`."},
    {nullptr, nullptr, 0, nullptr},
};

// The part before "--" repeats the Signature text in construct and has to match it.
constexpr const char* DOC =
    "NavFileBuilder()\n--\n\n"
    "Assembles nav fixes, satellite reports, and annotations into a `NavFile`.\n\n"
    "```python\n"
    "nav_file = (\n"
    "    NavFileBuilder()\n"
    "    .with_meta(Meta(title=\"My Track\"))\n"
    "    .add(NavFix(lat=51.5, lon=-0.1, gps_time=...))\n"
    "    .finish()\n"
    ")\n"
    "nav_file.write_to_file(\"track.nvl\")\n"
    "```\n\n"
    "Calling `finish()` consumes the builder. Further calls raise `RuntimeError`.";

// There is no comparison or hash slot, so builders compare and hash by identity. The class keeps
// pointing at `methods`, which therefore needs static storage.
PyType_Slot slots[] = {
    {Py_tp_doc, const_cast<char*>(DOC)},
    {Py_tp_new, reinterpret_cast<void*>(construct)},
    {Py_tp_dealloc, reinterpret_cast<void*>(destroy_instance<Value>)},
    {Py_tp_methods, methods},
    {0, nullptr},
};

// instance_size and destroy_instance both name the variant, so one object layout serves the
// builder before and after finish(). Without Py_TPFLAGS_BASETYPE, Python code cannot subclass it.
PyType_Spec definition = {"_navolith_sdk.NavFileBuilder", instance_size<Value>(), 0, Py_TPFLAGS_DEFAULT,
                          slots};

}  // namespace

// recover() creates its instances through this function, so the cached class must be the one that
// Python code sees as NavFileBuilder.
PyObject* nav_file_builder_class() {
    static ProcessCache cache;
    return build_class(cache, definition);
}

}  // namespace navolith::py
