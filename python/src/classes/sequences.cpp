// The five sequences over a file's content and their iterators. A sequence holds a
// shared handle to the immutable content and builds one element object per read.
#include <memory>
#include <string>
#include <vector>

#include "classes/classes.hpp"
#include "convert/scalars.hpp"
#include "convert/utc_datetime.hpp"
#include "navolith/arrow_tables.hpp"
#include "navolith/nav_file.hpp"
#include "toolkit/arrow_capsules.hpp"
#include "toolkit/column_buffer.hpp"
#include "toolkit/heap_type.hpp"
#include "toolkit/ref.hpp"

namespace navolith::py {
namespace {

using Content = std::shared_ptr<const NavFile>;

// The value inside each sequence object. It owns a share of the content and no reference to the
// Python NavFile object, so a sequence can outlive the object it came from. The content is const,
// so the counts read from it do not change while a sequence is in use.
struct SequenceView {
    Content file;
};

// The value inside each iterator object. It holds its own share of the content, not the sequence,
// so iteration goes on after the sequence is dropped. `next` is the index of the element to hand
// out next; once it equals the count the iterator is exhausted.
struct IteratorState {
    Content file;
    std::size_t next = 0;
};

// ---- What each sequence lists ------------------------------------------------------

struct PointList {
    static constexpr const char* sequence_name = "NavPointSequence";
    static constexpr const char* iterator_name = "_navolith_sdk.NavPointIterator";
    static constexpr const char* sequence_qualified_name = "_navolith_sdk.NavPointSequence";
    static constexpr const char* doc =
        "The nav points of a :class:`NavFile`, in chronological order.\n\n"
        "Supports ``len()``, indexing, slicing and iteration, and builds one :class:`NavPoint` per element "
        "read. The sequence keeps working after the :class:`NavFile` object is gone.";
    static arrow::Table table(const Content& f) { return arrow::points_table(f); }
    static std::size_t count(const NavFile& f) { return f.point_count(); }
    // `element` returns a new Python object on each call, so reading the same index twice gives
    // two objects. It makes no range check here: callers must pass an index below `count`.
    static PyObject* element(const Content& f, std::size_t i) { return new_nav_point(f->point(i)); }
};

struct MarkerList {
    static constexpr const char* sequence_name = "MarkerSequence";
    static constexpr const char* iterator_name = "_navolith_sdk.MarkerIterator";
    static constexpr const char* sequence_qualified_name = "_navolith_sdk.MarkerSequence";
    static constexpr const char* doc =
        "The map markers of a :class:`NavFile` with their interpolated positions.\n\n"
        "Supports ``len()``, indexing, slicing and iteration, and builds one :class:`Marker` per element "
        "read. The sequence keeps working after the :class:`NavFile` object is gone.";
    static arrow::Table table(const Content& f) { return arrow::markers_table(f); }
    static std::size_t count(const NavFile& f) { return f.marker_count(); }
    static PyObject* element(const Content& f, std::size_t i) { return new_marker(f->marker(i)); }
};

// Beyond the Arrow methods, the points, markers and event markers also get `column` and `columns`;
// `methods_of` makes that choice by the list type.
struct EventMarkerList {
    static constexpr const char* sequence_name = "EventMarkerPointSequence";
    static constexpr const char* iterator_name = "_navolith_sdk.EventMarkerPointIterator";
    static constexpr const char* sequence_qualified_name = "_navolith_sdk.EventMarkerPointSequence";
    static constexpr const char* doc =
        "The event markers of a :class:`NavFile` with their interpolated positions.\n\n"
        "Supports ``len()``, indexing, slicing and iteration, and builds one :class:`EventMarkerPoint` per "
        "element read. The sequence keeps working after the :class:`NavFile` object is gone.";
    static arrow::Table table(const Content& f) { return arrow::event_markers_table(f); }
    static std::size_t count(const NavFile& f) { return f.event_marker_count(); }
    static PyObject* element(const Content& f, std::size_t i) {
        return new_event_marker_point(f->event_marker(i));
    }
};

// This list and `ChannelList` have no method table of their own, so `methods_of` gives them the
// Arrow methods alone.
struct StyleList {
    static constexpr const char* sequence_name = "EventMarkerStyleSequence";
    static constexpr const char* iterator_name = "_navolith_sdk.EventMarkerStyleIterator";
    static constexpr const char* sequence_qualified_name = "_navolith_sdk.EventMarkerStyleSequence";
    static constexpr const char* doc =
        "The per-variant event marker styles of a :class:`NavFile`.\n\n"
        "Supports ``len()``, indexing, slicing and iteration, and builds one :class:`EventMarkerStyle` per "
        "element read. The sequence keeps working after the :class:`NavFile` object is gone.";
    static arrow::Table table(const Content& f) { return arrow::styles_table(f); }
    static std::size_t count(const NavFile& f) { return f.style_count(); }
    static PyObject* element(const Content& f, std::size_t i) {
        return new_event_marker_style(f->event_marker_style(i));
    }
};

struct ChannelList {
    static constexpr const char* sequence_name = "ChannelSequence";
    static constexpr const char* iterator_name = "_navolith_sdk.ChannelIterator";
    static constexpr const char* sequence_qualified_name = "_navolith_sdk.ChannelSequence";
    static constexpr const char* doc =
        "The sensor channels of a :class:`NavFile`, sorted by name.\n\n"
        "Supports ``len()``, indexing, slicing and iteration, and builds one :class:`Channel` per element "
        "read. The sequence keeps working after the :class:`NavFile` object is gone.";
    static arrow::Table table(const Content& f) { return arrow::channels_table(f); }
    static std::size_t count(const NavFile& f) { return f.channel_count(); }
    // Unlike the other lists, the channel element is built from the shared handle and the index,
    // not from a value read out of the content first.
    static PyObject* element(const Content& f, std::size_t i) { return new_file_channel(f, i); }
};

// ---- The Arrow PyCapsule interface ---------------------------------------------------

template <class List>
PyObject* arrow_schema(PyObject* self, PyObject*) {
    // The table is a temporary that lasts until the end of this statement. Only its batch is used,
    // to describe the schema, and its `keep_alive` is dropped rather than handed to the capsule.
    return read_shared<SequenceView>(self, [](const SequenceView& view) -> PyObject* {
        return schema_capsule(List::table(view.file).batch).release();
    });
}

template <class List>
PyObject* arrow_stream(PyObject* self, PyObject* args, PyObject* kwargs) {
    // The arguments are checked before the sequence is read, so a bad call returns null without
    // building a table.
    if (!parse_requested_schema(args, kwargs)) return nullptr;
    return read_shared<SequenceView>(self, [](const SequenceView& view) -> PyObject* {
        arrow::Table table = List::table(view.file);
        // The batch's buffers point into the file's content, so `keep_alive` has to travel with
        // them into the capsule. Without it the memory could be freed while a consumer still reads
        // it. The batch and the handle are separate members, so the order in which the two moves
        // run does not matter.
        return stream_capsule({std::move(table.batch)}, std::move(table.keep_alive)).release();
    });
}

template <class List>
PyObject* arrow_array(PyObject* self, PyObject* args, PyObject* kwargs) {
    if (!parse_requested_schema(args, kwargs)) return nullptr;
    return read_shared<SequenceView>(self, [](const SequenceView& view) -> PyObject* {
        arrow::Table table = List::table(view.file);
        // The array form returns two capsules in one object. The batch is passed without a move
        // here; `keep_alive` is moved in for the same reason as in `arrow_stream`.
        return array_capsules(table.batch, std::move(table.keep_alive)).release();
    });
}

// The three Arrow entries for the head of a method table. They are a macro because they must
// expand to plain initializers that further entries can follow, and there is no terminator here:
// each table adds its own null entry last. The keyword functions take three arguments while
// `PyCFunction` takes two, so they are cast by way of `void (*)()`, and the flags `METH_VARARGS |
// METH_KEYWORDS` tell the interpreter the real shape.
#define NAVOLITH_ARROW_METHODS(List)                                                                         \
    {"__arrow_c_schema__", arrow_schema<List>, METH_NOARGS,                                                  \
     "__arrow_c_schema__($self, /)\n--\n\nThe Arrow schema of the sequence as a table, in an\n"              \
     "``arrow_schema`` capsule."},                                                                           \
        {"__arrow_c_stream__",                                                                               \
         reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(arrow_stream<List>)),                    \
         METH_VARARGS | METH_KEYWORDS,                                                                       \
         "__arrow_c_stream__($self, /, requested_schema=None)\n--\n\nThe sequence as a stream of one Arrow " \
         "record batch, in an\n``arrow_array_stream`` capsule. Its buffers point into the file's content\n"  \
         "and keep it alive until the consumer releases them."},                                             \
        {"__arrow_c_array__",                                                                                \
         reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(arrow_array<List>)),                     \
         METH_VARARGS | METH_KEYWORDS,                                                                       \
         "__arrow_c_array__($self, /, requested_schema=None)\n--\n\nThe sequence as one Arrow struct "       \
         "array: "                                                                                           \
         "a pair of\n``arrow_schema`` and ``arrow_array`` capsules."}

// ---- NavPointSequence's column methods ---------------------------------------------

// A new list with one entry per point, each made by `entry(points, i)` from the columns.
template <class Entry>
PyObject* point_column(PyObject* self, Entry&& entry) {
    // `entry` must return a new reference, or null with an exception set. It is captured by
    // reference, which is enough because the lambda runs before `point_column` returns.
    return read_shared<SequenceView>(self, [&](const SequenceView& view) -> PyObject* {
        const PointColumns& points = view.file->points();
        Ref list = Ref::steal(PyList_New(static_cast<Py_ssize_t>(points.size())));
        if (!list) return nullptr;
        for (std::size_t i = 0; i < points.size(); ++i) {
            PyObject* value = entry(points, i);
            // Returning here drops the partly filled list. Slots not yet set are null, which a
            // list allows when it is destroyed, and the entries already stored are released with
            // it.
            if (!value) return nullptr;
            PyList_SetItem(list.get(), static_cast<Py_ssize_t>(i), value);  // steals value
        }
        return list.release();
    });
}

// The column is chosen by pointer to member, so both time methods share this one loop. The
// datetime maker is created once before the loop and reused for each point; if it cannot be
// created, no list is started. An absent time becomes `None`, so the list keeps one entry per
// point and its indexes match the sequence.
PyObject* time_column(PyObject* self, TimeColumn PointColumns::* column) {
    auto maker = UtcDatetimeMaker::create();
    if (!maker) return nullptr;
    return point_column(self, [&](const PointColumns& points, std::size_t i) {
        return maker->make_or_none(time_at(points.*column, i));
    });
}

// Works like `time_column` for the optional doubles: an absent value becomes `None` and not a gap,
// so entry i belongs to point i.
PyObject* optional_column(PyObject* self, OptionalColumn<double> PointColumns::* column) {
    return point_column(self, [&](const PointColumns& points, std::size_t i) {
        return float_or_none((points.*column).at(i));
    });
}

// Latitude and longitude are plain arrays without an absent state, so each entry becomes a float
// directly and `None` does not occur.
PyObject* latitudes(PyObject* self, PyObject*) {
    return point_column(
        self, [](const PointColumns& points, std::size_t i) { return PyFloat_FromDouble(points.lat[i]); });
}
PyObject* longitudes(PyObject* self, PyObject*) {
    return point_column(
        self, [](const PointColumns& points, std::size_t i) { return PyFloat_FromDouble(points.lon[i]); });
}
PyObject* gps_times(PyObject* self, PyObject*) {
    return time_column(self, &PointColumns::gps_time_us);
}
PyObject* sys_times(PyObject* self, PyObject*) {
    return time_column(self, &PointColumns::sys_time_us);
}
PyObject* headings(PyObject* self, PyObject*) {
    return optional_column(self, &PointColumns::heading);
}
PyObject* speeds_mps(PyObject* self, PyObject*) {
    return optional_column(self, &PointColumns::speed_mps);
}
PyObject* eph_m_values(PyObject* self, PyObject*) {
    return optional_column(self, &PointColumns::eph_m);
}

// The numeric columns of each list, as the file stores them: memory of the content.
ColumnMemory column_of(const Content& file, const char* name, const char* format, const void* data,
                       std::size_t length) {
    // The 8 is the item size in bytes and holds for the three formats used below: `Q`, `q` and
    // `d`. A column with narrower items cannot go through this helper as it stands. `data` is the
    // content's own memory, and the handle is passed along with it because the pointer is valid
    // only while the content lives.
    return ColumnMemory{file, data, static_cast<Py_ssize_t>(length), 8, format, 0, name};
}

// Describes the columns without copying any values. The order matters: `point_times` takes entries
// 0 and 1 as the GPS and system times, so a new column belongs after them. For the optional
// columns, `values` is the raw storage, so absent entries show up as their stored marker and not
// as `None`.
std::vector<ColumnMemory> point_columns(const Content& file) {
    const PointColumns& p = file->points();
    const std::size_t n = p.size();
    return {column_of(file, "gps_time_us", "Q", p.gps_time_us.values.data(), n),
            column_of(file, "sys_time_us", "Q", p.sys_time_us.values.data(), n),
            column_of(file, "lat", "d", p.lat.data(), n),
            column_of(file, "lon", "d", p.lon.data(), n),
            column_of(file, "heading", "d", p.heading.values.data(), n),
            column_of(file, "speed_mps", "d", p.speed_mps.values.data(), n),
            column_of(file, "eph_m", "d", p.eph_m.values.data(), n)};
}

// The time must stay first, since `marker_times` takes entry 0. It is signed here (`q`), while the
// point times are unsigned (`Q`).
std::vector<ColumnMemory> marker_columns(const Content& file) {
    const MarkerColumns& m = file->markers();
    const std::size_t n = m.size();
    return {column_of(file, "time_us", "q", m.time_us.data(), n),
            column_of(file, "lat", "d", m.lat.data(), n), column_of(file, "lon", "d", m.lon.data(), n)};
}

// Event marker times are never absent: their bits are the signed counts.
std::vector<ColumnMemory> event_marker_columns(const Content& file) {
    // As with the markers, the time comes first because `event_marker_times` reads entry 0.
    const EventMarkerColumns& e = file->event_markers();
    const std::size_t n = e.size();
    return {column_of(file, "sys_time_us", "q", e.sys_time_us.data(), n),
            column_of(file, "lat", "d", e.lat.data(), n), column_of(file, "lon", "d", e.lon.data(), n)};
}

// The time columns column() also gives as datetime64[us]: the stored microseconds by the
// name of the time itself.
std::vector<DatetimeColumn> point_times(const Content& file) {
    auto columns = point_columns(file);
    // The flag is true for these two because a point's time can be absent and then has to read as
    // NaT. The marker and event marker times pass false. The names lack the `_us` ending, so
    // `gps_time` and `gps_time_us` ask for two different views of the same stored numbers.
    return {DatetimeColumn{"gps_time", columns[0], true}, DatetimeColumn{"sys_time", columns[1], true}};
}
std::vector<DatetimeColumn> marker_times(const Content& file) {
    return {DatetimeColumn{"time", marker_columns(file)[0], false}};
}
std::vector<DatetimeColumn> event_marker_times(const Content& file) {
    return {DatetimeColumn{"sys_time", event_marker_columns(file)[0], false}};
}

// One method body for the three lists with columns, bound at compile time to the functions that
// describe them. Each call builds the descriptors of all the list's columns and lets
// `named_column` pick by name; that costs a few small structs, not a copy of the data. `What` is
// the word for the kind of list.
template <std::vector<ColumnMemory> (*Columns)(const Content&),
          std::vector<DatetimeColumn> (*Times)(const Content&), const char* What>
PyObject* column(PyObject* self, PyObject* name) {
    return read_shared<SequenceView>(self, [name](const SequenceView& view) {
        return named_column(Columns(view.file), Times(view.file), name, What);
    });
}

template <std::vector<ColumnMemory> (*Columns)(const Content&)>
PyObject* columns(PyObject* self, PyObject*) {
    return read_shared<SequenceView>(
        self, [](const SequenceView& view) { return column_dict(Columns(view.file)); });
}

// Named arrays and not literals, because a string literal cannot be a template argument while an
// array with static storage can.
constexpr char POINT[] = "point";
constexpr char MARKER[] = "marker";
constexpr char EVENT_MARKER[] = "event marker";

// The interpreter keeps pointers into a method table for as long as the class exists, so these
// tables are static. Each must end with the null entry, which is how its length is found.
PyMethodDef point_methods[] = {
    NAVOLITH_ARROW_METHODS(PointList),
    {"column", column<point_columns, point_times, POINT>, METH_O,
     "column($self, name, /)\n--\n\nOne numeric column as a read-only ``memoryview`` over the file's "
     "content\n"
     "(no copy; ``numpy.asarray`` shares its memory): ``gps_time_us`` and\n``sys_time_us`` (uint64 "
     "microseconds since the epoch, all ones where\nabsent), ``lat``, ``lon``, ``heading``, ``speed_mps`` "
     "and "
     "``eph_m``\n(float64, NaN where absent).\n\n"
     "``gps_time`` and ``sys_time`` give the times as a read-only numpy\n``datetime64[us]`` array, NaT where "
     "absent (a copy when any is absent)."},
    {"columns", columns<point_columns>, METH_NOARGS,
     "columns($self)\n--\n\nEvery numeric column by name, as :meth:`column` gives them."},
    {"latitudes", latitudes, METH_NOARGS, "latitudes($self)\n--\n\nEvery point's latitude in degrees."},
    {"longitudes", longitudes, METH_NOARGS, "longitudes($self)\n--\n\nEvery point's longitude in degrees."},
    {"gps_times", gps_times, METH_NOARGS,
     "gps_times($self)\n--\n\nEvery point's GPS-receiver timestamp, ``None`` where the receiver\nhad no "
     "lock."},
    {"sys_times", sys_times, METH_NOARGS,
     "sys_times($self)\n--\n\nEvery point's system-clock timestamp, ``None`` where the recorder\nsupplied "
     "none."},
    {"headings", headings, METH_NOARGS,
     "headings($self)\n--\n\nEvery point's heading in degrees, or ``None`` for a fix without one."},
    {"speeds_mps", speeds_mps, METH_NOARGS,
     "speeds_mps($self)\n--\n\nEvery point's speed in m/s, or ``None`` for a fix without one."},
    {"eph_m_values", eph_m_values, METH_NOARGS,
     "eph_m_values($self)\n--\n\nEvery point's horizontal accuracy radius in metres, or ``None`` for a\n"
     "fix without one."},
    {nullptr, nullptr, 0, nullptr},
};

PyMethodDef marker_methods[] = {
    NAVOLITH_ARROW_METHODS(MarkerList),
    {"column", column<marker_columns, marker_times, MARKER>, METH_O,
     "column($self, name, /)\n--\n\nOne numeric column as a read-only ``memoryview`` over the file's "
     "content\n(no copy; ``numpy.asarray`` shares its memory): ``time_us`` (int64\nmicroseconds since the "
     "epoch), ``lat`` and ``lon`` (float64).\n\n"
     "``time`` gives the times as a read-only numpy ``datetime64[us]`` array\nover the same memory."},
    {"columns", columns<marker_columns>, METH_NOARGS,
     "columns($self)\n--\n\nEvery numeric column by name, as :meth:`column` gives them."},
    {nullptr, nullptr, 0, nullptr},
};

PyMethodDef event_marker_methods[] = {
    NAVOLITH_ARROW_METHODS(EventMarkerList),
    {"column", column<event_marker_columns, event_marker_times, EVENT_MARKER>, METH_O,
     "column($self, name, /)\n--\n\nOne numeric column as a read-only ``memoryview`` over the file's "
     "content\n(no copy; ``numpy.asarray`` shares its memory): ``sys_time_us`` (int64\nmicroseconds since "
     "the epoch), ``lat`` and ``lon`` (float64).\n\n"
     "``sys_time`` gives the times as a read-only numpy ``datetime64[us]``\narray over the same memory."},
    {"columns", columns<event_marker_columns>, METH_NOARGS,
     "columns($self)\n--\n\nEvery numeric column by name, as :meth:`column` gives them."},
    {nullptr, nullptr, 0, nullptr},
};

// One table per list type, for the lists that offer nothing beyond the Arrow methods.
template <class List>
PyMethodDef arrow_methods[] = {NAVOLITH_ARROW_METHODS(List), {nullptr, nullptr, 0, nullptr}};

template <class List>
PyMethodDef* methods_of() {
    // The choice is made at compile time, so `arrow_methods` is instantiated only for the lists
    // that reach the last branch: the styles and the channels.
    if constexpr (std::is_same_v<List, PointList>) {
        return point_methods;
    } else if constexpr (std::is_same_v<List, MarkerList>) {
        return marker_methods;
    } else if constexpr (std::is_same_v<List, EventMarkerList>) {
        return event_marker_methods;
    } else {
        return arrow_methods<List>;
    }
}

// ---- Sequence and iterator slots ---------------------------------------------------

template <class List>
struct Classes {
    static PyObject* sequence_class() {
        // A static inside a member of a template is separate for each `List`, so the point and
        // marker classes never share a cache.
        static ProcessCache cache;
        return build_class(cache, sequence_spec);
    }
    static PyObject* iterator_class() {
        static ProcessCache cache;
        return build_class(cache, iterator_spec);
    }

    static Py_ssize_t length(PyObject* self) {
        auto* instance = instance_of<SequenceView>(self);
        auto access = SharedAccess::acquire(instance->borrow);
        // A length slot reports failure with -1, not null, so this takes the access itself where
        // other slots go through `read_shared`.
        if (!access) return -1;
        return static_cast<Py_ssize_t>(List::count(*instance->value.file));
    }

    // Element `index` after the negative-index adjustment, or IndexError.
    static PyObject* element_at(const SequenceView& view, Py_ssize_t index) {
        const auto size = static_cast<Py_ssize_t>(List::count(*view.file));
        // With 5 elements, -1 becomes 4 and is read, while -6 becomes -1 and fails the check
        // below. The length is added only once, so a negative index does not wrap around again.
        if (index < 0) index += size;
        if (index < 0 || index >= size) {
            PyErr_SetString(PyExc_IndexError, "index out of range");
            return nullptr;
        }
        return List::element(view.file, static_cast<std::size_t>(index));
    }

    static PyObject* slice(const SequenceView& view, PyObject* key) {
        Py_ssize_t start = 0;
        Py_ssize_t stop = 0;
        Py_ssize_t step = 0;
        // Unpack reads the slice's numbers and AdjustIndices then clips them to the length. With 5
        // elements, `[::-2]` gives start 4, stop -1 and a count of 3, so the loop reads 4, 2 and
        // 0. A zero step fails in the unpacking with `ValueError`.
        if (PySlice_Unpack(key, &start, &stop, &step) < 0) return nullptr;
        const Py_ssize_t count =
            PySlice_AdjustIndices(static_cast<Py_ssize_t>(List::count(*view.file)), &start, &stop, step);
        // A slice is a plain list of elements built now, not another lazy sequence. An empty slice
        // has a count of 0 and gives an empty list.
        Ref list = Ref::steal(PyList_New(count));
        if (!list) return nullptr;
        for (Py_ssize_t i = 0, index = start; i < count; ++i, index += step) {
            PyObject* element = List::element(view.file, static_cast<std::size_t>(index));
            if (!element) return nullptr;
            // The list takes over the reference, so `element` must not be released here. If a
            // later element fails, the list frees the earlier ones.
            PyList_SetItem(list.get(), i, element);
        }
        return list.release();
    }

    static PyObject* subscript(PyObject* self, PyObject* key) {
        return read_shared<SequenceView>(self, [key](const SequenceView& view) -> PyObject* {
            if (PySlice_Check(key)) return slice(view, key);
            const Py_ssize_t index = PyNumber_AsSsize_t(key, PyExc_OverflowError);
            // -1 is both a valid index and the error result, so only a pending exception tells
            // them apart. A key that is not an integer ends here with `TypeError`, and an integer
            // too large for the index type with `OverflowError`.
            if (index == -1 && PyErr_Occurred()) return nullptr;
            return element_at(view, index);
        });
    }

    // The sequence protocol's item slot: the interpreter has already added the length to
    // a negative index, so one still negative is out of range.
    static PyObject* item(PyObject* self, Py_ssize_t index) {
        return read_shared<SequenceView>(self, [index](const SequenceView& view) -> PyObject* {
            // This check has to come before `element_at`, which would add the length a second
            // time. With 5 elements, a request for -7 arrives here as -2; passed on, it would
            // become 3 and return an element instead of failing.
            if (index < 0) {
                PyErr_SetString(PyExc_IndexError, "index out of range");
                return nullptr;
            }
            return element_at(view, index);
        });
    }

    static PyObject* iterate(PyObject* self) {
        return read_shared<SequenceView>(self, [](const SequenceView& view) -> PyObject* {
            PyObject* type = iterator_class();
            if (!type) return nullptr;
            // The iterator starts at 0 with its own copy of the shared handle. Each call makes a
            // separate iterator, so nested loops over one sequence do not disturb each other.
            return make_instance(type, IteratorState{view.file, 0});
        });
    }

    // Gives, for example, `NavPointSequence(len=3)`. Only the count is read, so no elements are
    // built.
    static std::string sequence_repr(const SequenceView& view) {
        return std::string(List::sequence_name) + "(len=" + std::to_string(List::count(*view.file)) + ")";
    }

    static PyObject* next(PyObject* self) {
        auto* instance = instance_of<IteratorState>(self);
        // Exclusive access, because this call changes `next`; the sequence slots only read and
        // take shared access.
        auto access = ExclusiveAccess::acquire(instance->borrow);
        if (!access) return nullptr;
        IteratorState& state = instance->value;
        if (state.next >= List::count(*state.file)) return nullptr;  // exhausted: no exception set
        // The position advances before the result is known, so an element that fails to build is
        // passed over by the next call. With 3 elements, `next` goes from 0 to 3 and then stays
        // there, so an exhausted iterator remains exhausted.
        return List::element(state.file, state.next++);
    }

    // The iterator protocol requires an iterator to return itself, as a new reference that the
    // caller owns.
    static PyObject* self_iterator(PyObject* self) { return Py_NewRef(self); }

    // Both protocols are filled. `obj[key]` uses the mapping slot, which accepts slices and raw
    // negative indexes, while C callers of the sequence protocol reach `item`. The two length
    // slots share one function, so they cannot disagree.
    static inline PyType_Slot sequence_slots[] = {
        {Py_tp_doc, const_cast<char*>(List::doc)},
        {Py_tp_dealloc, reinterpret_cast<void*>(destroy_instance<SequenceView>)},
        {Py_tp_repr, reinterpret_cast<void*>(repr_slot<SequenceView, sequence_repr>)},
        {Py_tp_iter, reinterpret_cast<void*>(iterate)},
        {Py_tp_methods, methods_of<List>()},
        {Py_sq_length, reinterpret_cast<void*>(length)},
        {Py_sq_item, reinterpret_cast<void*>(item)},
        {Py_mp_length, reinterpret_cast<void*>(length)},
        {Py_mp_subscript, reinterpret_cast<void*>(subscript)},
        {0, nullptr},
    };

    // Python code cannot call the class to make an instance, so objects come from `new_sequence`
    // and always hold a value. The part of the name before the last dot becomes `__module__`.
    static inline PyType_Spec sequence_spec = {
        List::sequence_qualified_name, instance_size<SequenceView>(), 0,
        Py_TPFLAGS_DEFAULT | Py_TPFLAGS_DISALLOW_INSTANTIATION | SEQUENCE_TYPE_FLAG, sequence_slots};

    static inline PyType_Slot iterator_slots[] = {
        {Py_tp_dealloc, reinterpret_cast<void*>(destroy_instance<IteratorState>)},
        {Py_tp_iter, reinterpret_cast<void*>(self_iterator)},
        {Py_tp_iternext, reinterpret_cast<void*>(next)},
        {0, nullptr},
    };

    static inline PyType_Spec iterator_spec = {List::iterator_name, instance_size<IteratorState>(), 0,
                                               Py_TPFLAGS_DEFAULT | Py_TPFLAGS_DISALLOW_INSTANTIATION,
                                               iterator_slots};
};

// Takes the handle by value and moves it into the new object. If the class cannot be built, the
// handle is released on return.
template <class List>
PyObject* new_sequence(Content file) {
    PyObject* type = Classes<List>::sequence_class();
    if (!type) return nullptr;
    return make_instance(type, SequenceView{std::move(file)});
}

}  // namespace

// These accessors make the classes reachable from outside the unnamed namespace. A class is built
// on first request and cached, so the result can be null with an exception set if building fails.
PyObject* nav_point_sequence_class() {
    return Classes<PointList>::sequence_class();
}
PyObject* nav_point_iterator_class() {
    return Classes<PointList>::iterator_class();
}
PyObject* marker_sequence_class() {
    return Classes<MarkerList>::sequence_class();
}
PyObject* marker_iterator_class() {
    return Classes<MarkerList>::iterator_class();
}
PyObject* event_marker_point_sequence_class() {
    return Classes<EventMarkerList>::sequence_class();
}
PyObject* event_marker_point_iterator_class() {
    return Classes<EventMarkerList>::iterator_class();
}
PyObject* channel_sequence_class() {
    return Classes<ChannelList>::sequence_class();
}
PyObject* channel_iterator_class() {
    return Classes<ChannelList>::iterator_class();
}
PyObject* event_marker_style_sequence_class() {
    return Classes<StyleList>::sequence_class();
}
PyObject* event_marker_style_iterator_class() {
    return Classes<StyleList>::iterator_class();
}

PyObject* new_content_sequence(ContentList list, std::shared_ptr<const NavFile> file) {
    // Just one case runs, so the handle is moved once. There is no default label, which lets the
    // compiler warn when an enumerator is not handled; a value outside the enumeration falls
    // through to the internal fault below.
    switch (list) {
        case ContentList::Points:
            return new_sequence<PointList>(std::move(file));
        case ContentList::Markers:
            return new_sequence<MarkerList>(std::move(file));
        case ContentList::EventMarkers:
            return new_sequence<EventMarkerList>(std::move(file));
        case ContentList::Styles:
            return new_sequence<StyleList>(std::move(file));
        case ContentList::Channels:
            return new_sequence<ChannelList>(std::move(file));
    }
    raise_internal_fault("unknown content list");
    return nullptr;
}

}  // namespace navolith::py
