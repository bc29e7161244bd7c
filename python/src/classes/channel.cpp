// Channel: a named scalar or vector series of samples. Value equality, no hash.
#include <memory>
#include <string>

#include "classes/classes.hpp"
#include "convert/columns.hpp"
#include "convert/scalars.hpp"
#include "convert/sequence.hpp"
#include "convert/timestamp.hpp"
#include "convert/utc_datetime.hpp"
#include "navolith/arrow_tables.hpp"
#include "navolith/channel.hpp"
#include "navolith/nav_file.hpp"
#include "navolith/quote.hpp"
#include "toolkit/args.hpp"
#include "toolkit/arrow_capsules.hpp"
#include "toolkit/column_buffer.hpp"
#include "toolkit/errors.hpp"
#include "toolkit/heap_type.hpp"
#include "toolkit/ref.hpp"

namespace navolith::py {
namespace {

// The constructor's signature: its parser, docstring and pickled fields follow it.
constexpr char SIGNATURE[] =
    "Channel(name, times, values, *, unit=None, period_deg=None, description=None, components=None)";

// A channel as the class holds it: its columns, shared. A channel read from a file
// points into the file's content (and keeps it alive), so its samples are handed out
// without copies; a channel built in Python owns its own columns.
struct Value {
    // Must never be null, since both operators below dereference it unchecked. The two places that
    // make a Value keep this rule: owned() uses make_shared, and new_file_channel() takes the
    // address of an element.
    std::shared_ptr<const ChannelColumns> columns;
    const ChannelColumns& operator*() const { return *columns; }
    const ChannelColumns* operator->() const { return columns.get(); }
    // Compares the columns' contents, not the pointers, so a channel read from a file can equal
    // one built in Python.
    friend bool operator==(const Value& a, const Value& b) { return *a.columns == *b.columns; }
};

// Converts a Channel into the column layout, which the result then owns alone until the Value is
// copied.
Value owned(Channel channel) {
    return Value{std::make_shared<const ChannelColumns>(channel_columns(std::move(channel)))};
}

// The unit argument: a Unit, a ChannelUnit, or a catalog label. Its errors carry no
// note. The outer optional is empty on failure.
std::optional<std::optional<ChannelUnit>> unit_argument(PyObject* object) {
    using Result = std::optional<ChannelUnit>;
    // A missing argument and None both mean no unit. Result{} becomes a filled outer optional
    // around an empty inner one, which callers read as success; returning std::nullopt here would
    // report a failure with no Python error set.
    if (!object || object == Py_None) return Result{};
    PyObject* unit_type = unit_class();
    PyObject* channel_unit_type = channel_unit_class();
    // Either class may be built for the first time here. A null pointer means the build failed
    // with the error already set, so it has to be caught before the instance checks use it.
    if (!unit_type || !channel_unit_type) return std::nullopt;
    if (is_instance(object, unit_type)) {
        auto unit = copy_value<Unit>(object, unit_type, "Unit");
        if (!unit) return std::nullopt;
        // A catalog Unit is wrapped as a ChannelUnit, so that the channel stores a single kind of
        // unit whichever form was passed.
        return Result(ChannelUnit(*unit));
    }
    if (is_instance(object, channel_unit_type)) {
        auto unit = copy_value<ChannelUnit>(object, channel_unit_type, "ChannelUnit");
        if (!unit) return std::nullopt;
        return Result(std::move(*unit));
    }
    if (PyUnicode_Check(object)) {
        auto label = to_text(object);
        if (!label) return std::nullopt;
        // Plain text has to match a recognized label. An unknown one raises the core's error
        // instead of becoming a custom unit, which the caller must ask for through
        // ChannelUnit.custom.
        auto unit = ChannelUnit::recognized(*label);
        if (!unit) {
            raise_error(unit.error());
            return std::nullopt;
        }
        return Result(std::move(*unit));
    }
    // Reached by objects of other types, such as a number. They get a ValueError, the same class
    // the docstring promises for unknown labels.
    raise_value_error("unit must be a recognized string or ChannelUnit.custom(...)");
    return std::nullopt;
}

// Converts the arguments one at a time and returns at the first failure, so a call with several
// bad arguments reports one of them. The indexes into the parsed arguments follow the order in
// SIGNATURE, from name at 0 to components at 6; reordering the signature means renumbering them
// here.
PyObject* construct(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
    // Static, so the signature text is parsed on the first call and reused by later ones.
    static const Signature signature(SIGNATURE);
    auto a = parse_arguments(signature, args, kwargs);
    if (!a) return nullptr;
    auto name = convert_argument("name", (*a)[0], to_text);
    if (!name) return nullptr;
    auto times = convert_argument("times", (*a)[1], to_time_list);
    if (!times) return nullptr;
    auto values = convert_argument("values", (*a)[2], to_number_list);
    if (!values) return nullptr;
    auto period =
        convert_argument("period_deg", (*a)[4], [](PyObject* o) { return to_optional(o, to_double); });
    if (!period) return nullptr;
    auto description =
        convert_argument("description", (*a)[5], [](PyObject* o) { return to_optional(o, to_text); });
    if (!description) return nullptr;
    // Two conversions are nested: the outer one lets the argument be absent, the inner one reads a
    // list whose items must each convert to text.
    auto components = convert_argument("components", (*a)[6], [](PyObject* o) {
        return to_optional(o, [](PyObject* list) { return to_list(list, to_text); });
    });
    if (!components) return nullptr;
    // Unit is fourth in the signature but converted last, so a bad period, description or
    // components is reported before a bad unit.
    auto unit = unit_argument((*a)[3]);
    if (!unit) return nullptr;
    // The converted parts are moved into the core, which either builds the channel or returns an
    // error that is raised below.
    auto channel = make_channel(std::move(*name), std::move(*times), std::move(*values), std::move(*unit),
                                *period, std::move(*description), std::move(*components));
    if (!channel) {
        raise_error(channel.error());
        return nullptr;
    }
    return make_instance(reinterpret_cast<PyObject*>(type), owned(std::move(*channel)));
}

PyObject* name(const Value& v) {
    return from_text(v->name);
}
// Builds a new ChannelUnit object on each access, so two reads of the property compare by value
// and not by identity.
PyObject* unit(const Value& v) {
    if (!v->unit) Py_RETURN_NONE;
    return new_channel_unit(*v->unit);
}
PyObject* period_deg(const Value& v) {
    return float_or_none(v->period_deg);
}
PyObject* description(const Value& v) {
    return text_or_none(v->description);
}
PyObject* components(const Value& v) {
    const ChannelColumns& c = *v;
    // A scalar channel has no component list and gives a count of 0, so the property returns an
    // empty list, not None.
    const std::size_t count = c.components ? c.components->size() : 0;
    Ref list = Ref::steal(PyList_New(static_cast<Py_ssize_t>(count)));
    if (!list) return nullptr;
    for (std::size_t i = 0; i < count; ++i) {
        PyObject* label = from_text((*c.components)[i]);
        if (!label) return nullptr;
        // PyList_SetItem takes over the reference to label, so it must not be released here. If a
        // later label fails, dropping the list frees those already stored.
        PyList_SetItem(list.get(), static_cast<Py_ssize_t>(i), label);
    }
    return list.release();
}
PyObject* is_vector(const Value& v) {
    return from_bool(v->is_vector());
}
PyObject* times(const Value& v) {
    // One maker serves the whole loop, so its setup is done, and can fail, once before the list is
    // allocated.
    auto maker = UtcDatetimeMaker::create();
    if (!maker) return nullptr;
    const std::vector<std::int64_t>& micros = v->time_us;
    Ref list = Ref::steal(PyList_New(static_cast<Py_ssize_t>(micros.size())));
    if (!list) return nullptr;
    for (std::size_t i = 0; i < micros.size(); ++i) {
        // The stored microseconds go through the core's Timestamp. A value that does not convert
        // is replaced by a default Timestamp and raises nothing.
        PyObject* item = maker->make(from_unix_micros(micros[i]).value_or(Timestamp{}));
        if (!item) return nullptr;
        PyList_SetItem(list.get(), static_cast<Py_ssize_t>(i), item);  // steals item
    }
    return list.release();
}
PyObject* values(const Value& v) {
    const ChannelColumns& c = *v;
    // The list is flat, with one entry per stored number and not per sample. Two samples of three
    // components give 6 floats; the last component of the second sample is at index 1 * 3 + 2 = 5.
    Ref list = Ref::steal(PyList_New(static_cast<Py_ssize_t>(c.values.size())));
    if (!list) return nullptr;
    for (std::size_t i = 0; i < c.values.size(); ++i) {
        PyObject* number = PyFloat_FromDouble(c.values[i]);
        if (!number) return nullptr;
        PyList_SetItem(list.get(), static_cast<Py_ssize_t>(i), number);
    }
    return list.release();
}

// Samples are counted from the times, because the values hold one number per component. Ten
// samples of a three-component channel show samples=10, components=3; a scalar channel shows
// components=0.
std::string repr(const Value& v) {
    const ChannelColumns& c = *v;
    const std::size_t component_count = c.components ? c.components->size() : 0;
    return "Channel(name=" + quoted(c.name) + ", samples=" + std::to_string(c.time_us.size()) +
           ", components=" + std::to_string(component_count) + ")";
}

// The null setters make each property read-only from Python, in keeping with the const columns
// that several objects may share. The all-null entry ends the table.
PyGetSetDef properties[] = {
    {"name", property_getter<Value, name>, nullptr,
     "The channel's identifier, referenced as `@name` in queries.", nullptr},
    {"unit", property_getter<Value, unit>, nullptr, "The declared unit as a :class:`ChannelUnit`, or `None`.",
     nullptr},
    {"period_deg", property_getter<Value, period_deg>, nullptr,
     "The wrap period in degrees for an angular channel, or `None` if linear.\n\n"
     "A `deg` channel without a period holds an unbounded angle.",
     nullptr},
    {"description", property_getter<Value, description>, nullptr,
     "A human description of what the channel records, or `None`.", nullptr},
    {"components", property_getter<Value, components>, nullptr,
     "The vector component labels, or an empty list for a scalar channel.", nullptr},
    {"is_vector", property_getter<Value, is_vector>, nullptr,
     "Whether this is a vector channel (has named components).", nullptr},
    {"times", property_getter<Value, times>, nullptr, "The sample timestamps, one per row of `values`.",
     nullptr},
    {"values", property_getter<Value, values>, nullptr,
     "The sample values, row-major: `len(times)` rows by component count.", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// The samples as an Arrow table over the channel's own columns, which the export keeps alive.
arrow::Table samples_table(const Value& v) {
    return arrow::channel_samples_table(v.columns);
}

// The numeric columns: the times, and the values (rows by components for a vector channel).
std::vector<ColumnMemory> sample_columns(const Value& v) {
    const ChannelColumns& c = *v;
    const auto rows = static_cast<Py_ssize_t>(c.time_us.size());
    // Width 0 stands for a one-dimensional column, used for a scalar channel. A vector channel
    // passes its column count, so 3 components over 10 rows describe a 10 by 3 view of the 30
    // stored values.
    const Py_ssize_t width = c.is_vector() ? static_cast<Py_ssize_t>(c.column_count()) : 0;
    // The "q" and "d" codes are the buffer format for a signed 64-bit integer and a double, both 8
    // bytes wide. Each entry also carries v.columns, so a view can keep the memory alive after the
    // Channel object is gone.
    return {ColumnMemory{v.columns, c.time_us.data(), rows, 8, "q", 0, "time_us"},
            ColumnMemory{v.columns, c.values.data(), rows, 8, "d", width, "value"}};
}

PyObject* column(PyObject* self, PyObject* name) {
    return read_shared<Value>(self, [name](const Value& v) {
        auto samples = sample_columns(v);
        // The time column is copied out of samples before samples is moved into the call below;
        // the two steps cannot be swapped. It offers the same memory a second time, under the name
        // "time".
        std::vector<DatetimeColumn> times = {DatetimeColumn{"time", samples[0], false}};
        return named_column(std::move(samples), std::move(times), name, "channel");
    });
}

PyObject* columns(PyObject* self, PyObject*) {
    // Uses the same column list as column(), so both methods agree on names, formats and shapes.
    return read_shared<Value>(self, [](const Value& v) { return column_dict(sample_columns(v)); });
}

PyObject* arrow_schema(PyObject* self, PyObject*) {
    // The temporary table lives until the end of the full expression, so its batch is still valid
    // while the capsule is made.
    return read_shared<Value>(
        self, [](const Value& c) { return schema_capsule(samples_table(c).batch).release(); });
}

PyObject* arrow_stream(PyObject* self, PyObject* args, PyObject* kwargs) {
    // The requested schema is parsed so that a malformed call fails, but it does not alter the
    // export. The Arrow capsule protocol treats the request as a best effort that a producer may
    // decline.
    if (!parse_requested_schema(args, kwargs)) return nullptr;
    return read_shared<Value>(self, [](const Value& c) {
        arrow::Table table = samples_table(c);
        // The batch and its keep-alive handle move into the stream together. The batch points into
        // the channel's columns, so the handle must last as long as the stream does, even if the
        // Channel is released first.
        return stream_capsule({std::move(table.batch)}, std::move(table.keep_alive)).release();
    });
}

// arrow_stream takes a third parameter for keywords, so its pointer is cast through a generic
// function type to fit the table. The METH_KEYWORDS flag makes Python call it with all three
// arguments, so flag and signature must change together.
PyMethodDef methods[] = {
    {"__arrow_c_schema__", arrow_schema, METH_NOARGS,
     "__arrow_c_schema__($self, /)\n--\n\nThe Arrow schema of the samples (``time``, ``value``), in an\n"
     "``arrow_schema`` capsule."},
    {"__arrow_c_stream__", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(arrow_stream)),
     METH_VARARGS | METH_KEYWORDS,
     "__arrow_c_stream__($self, /, requested_schema=None)\n--\n\nThe samples as a stream of one Arrow record "
     "batch: ``time``\n(timestamp[us, UTC]) and ``value`` (float64, or a fixed-size list of float64\nfor a "
     "vector channel) whose field metadata holds the unit, description,\nperiod and components."},
    {"column", column, METH_O,
     "column($self, name, /)\n--\n\nOne numeric column as a read-only ``memoryview`` over the channel's\n"
     "samples (no copy; ``numpy.asarray`` shares its memory): ``time_us``\n(int64 microseconds since the "
     "epoch) and ``value`` (float64; for a vector\nchannel two-dimensional, one row per sample and one "
     "column per component).\n\n"
     "``time`` gives the times as a read-only numpy ``datetime64[us]`` array\nover the same memory."},
    {"columns", columns, METH_NOARGS,
     "columns($self)\n--\n\nEvery numeric column by name, as :meth:`column` gives them."},
    {nullptr, nullptr, 0, nullptr},
};

constexpr auto DOC =
    docstring(SIGNATURE,
              "A named scalar or vector sensor channel sampled at its own rate.\n\n"
              "Pass `components` (e.g. `[\"x\", \"y\", \"z\"]`) for a vector channel whose values\n"
              "have one column per component, or omit it for a scalar channel. `values` is\n"
              "row-major: `len(times)` rows of one column (scalar) or `len(components)`\n"
              "columns (vector). `times` must be timezone-aware `datetime.datetime` objects.\n\n"
              "`unit` takes a :class:`Unit` catalog entry, a recognized label such as\n"
              "`\"km/h\"` or `\"degrees\"`, or a :class:`ChannelUnit` from\n"
              ":meth:`ChannelUnit.custom` for a label outside the catalog. A label that is\n"
              "neither a catalog unit nor wrapped in `ChannelUnit.custom` raises\n"
              "`ValueError`.");

// Channels compare by value, so hashing is turned off explicitly: using one as a dictionary key or
// set member raises TypeError.
PyType_Slot slots[] = {
    {Py_tp_doc, const_cast<char*>(DOC.data())},
    {Py_tp_new, reinterpret_cast<void*>(construct)},
    {Py_tp_dealloc, reinterpret_cast<void*>(destroy_instance<Value>)},
    {Py_tp_getset, properties},
    {Py_tp_methods, methods},
    {Py_tp_repr, reinterpret_cast<void*>(repr_slot<Value, repr>)},
    {Py_tp_richcompare, reinterpret_cast<void*>(value_richcompare<Value>)},
    {Py_tp_hash, reinterpret_cast<void*>(PyObject_HashNotImplemented)},
    {0, nullptr},
};

// Without Py_TPFLAGS_BASETYPE the class cannot be subclassed from Python. It needs no garbage
// collector support, because a Value holds C++ columns and no Python references.
PyType_Spec definition = {"_navolith_sdk.Channel", instance_size<Value>(), 0, Py_TPFLAGS_DEFAULT, slots};

}  // namespace

PyObject* channel_class() {
    static ProcessCache cache;
    return build_class(cache, definition);
}

// Uses the aliasing form of shared_ptr: the pointer addresses one channel's columns while the
// ownership count is the file's. Nothing is copied, and holding one channel keeps the whole file
// content in memory. The index must be below the number of channels in the file.
PyObject* new_file_channel(const std::shared_ptr<const NavFile>& file, std::size_t index) {
    return new_instance_of(channel_class,
                           Value{std::shared_ptr<const ChannelColumns>(file, &file->channels()[index])});
}

std::optional<Channel> copy_channel(PyObject* object, PyObject* type, std::string_view target) {
    auto value = copy_value<Value>(object, type, target);
    if (!value) return std::nullopt;
    // The first dereference opens the optional and the second reaches the columns through Value,
    // from which a separate Channel is built.
    return channel_of(**value);
}

}  // namespace navolith::py
