// NavFile: the immutable content of one navigation data file, shared with every sequence
// made from it. No constructor: finish(), open() and from_bytes() make one.
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <tuple>

#include "classes/classes.hpp"
#include "convert/path.hpp"
#include "convert/scalars.hpp"
#include "convert/timestamp.hpp"
#include "navolith/satellite_checks.hpp"
#include "navolith/storage.hpp"
#include "toolkit/args.hpp"
#include "toolkit/errors.hpp"
#include "toolkit/heap_type.hpp"
#include "toolkit/ref.hpp"

namespace navolith::py {
namespace {

using Value = std::shared_ptr<const NavFile>;

// The file system's bytes of a path-like argument (os.fspath, then the file-system
// encoding for a str), or nothing with the error set and noted with `path`.
std::optional<std::string> path_argument(PyObject* object) {
    // The name passed here labels a conversion error with the argument it came from. The result is
    // an owned string, independent of the Python object.
    return convert_argument("path", object, to_fs_path);
}

// The read result as a new NavFile object, or its error raised.
PyObject* wrap_read(std::expected<NavFile, FileError> read) {
    // A FileError becomes a Python exception here, so open() and from_bytes() report a bad file in
    // the same way.
    if (!read) {
        raise_error(read.error());
        return nullptr;
    }
    return new_nav_file(std::move(*read));
}

PyObject* open_path(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    static const Signature signature("open(path)");
    auto a = parse_arguments(signature, args, nargs, kwnames);
    if (!a) return nullptr;
    auto path = path_argument((*a)[0]);
    if (!path) return nullptr;
    // The path was converted first, so a wrong argument is reported without touching the disk.
    return wrap_read(read_nav_file(*path));
}

PyObject* from_bytes(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    static const Signature signature("from_bytes(data)");
    auto a = parse_arguments(signature, args, nargs, kwnames);
    if (!a) return nullptr;
    PyObject* data = (*a)[0];
    // Accepts bytes and its subclasses only. A bytearray or memoryview is refused, since its
    // content could change while the image is being parsed.
    if (!PyBytes_Check(data)) {
        // The order matters: the note is added to the exception that the line before has just
        // raised.
        raise_not_instance(data, "bytes");
        add_argument_note("data");
        return nullptr;
    }
    char* bytes = nullptr;
    Py_ssize_t size = 0;
    // Asking for the size as well lets the image contain nul bytes. With a null size pointer the
    // call would refuse them.
    if (PyBytes_AsStringAndSize(data, &bytes, &size) < 0) return nullptr;
    // A view into the bytes object's own memory, not a copy. It stays valid during the read
    // because the caller's arguments keep that object alive.
    const std::span<const std::uint8_t> image(reinterpret_cast<const std::uint8_t*>(bytes),
                                              static_cast<std::size_t>(size));
    return wrap_read(read_nav_file_bytes(image));
}

// What a windowed read cost rides along with its content, in the owner that frees it:
// read_stats finds it there.
struct ReadCostKeeper {
    // Lives in the shared pointer's control block, so every copy of the pointer reaches the same
    // stats, and they go when the last owner does.
    std::shared_ptr<const ReadStats> stats;
    // A custom deleter replaces the default one, so it has to free the file itself. It matches the
    // plain `new` in wrap_part.
    void operator()(const NavFile* file) const { delete file; }
};

// The window read as a new NavFile object carrying its read stats, or its error raised.
PyObject* wrap_part(std::expected<PartRead, FileError> read) {
    // Separate from wrap_read because a windowed read yields two things, the file and its cost,
    // and both must end up in one object.
    if (!read) {
        raise_error(read.error());
        return nullptr;
    }
    auto stats = std::make_shared<const ReadStats>(std::move(read->stats));
    // make_shared takes no deleter, so the file is allocated with `new` and handed over together
    // with its keeper. Going through new_nav_file instead would lose the stats, and read_stats
    // would return None.
    return new_instance_of(nav_file_class, std::shared_ptr<const NavFile>(new NavFile(std::move(read->file)),
                                                                          ReadCostKeeper{std::move(stats)}));
}

// The window's bounds: aware datetimes or None.
std::optional<ReadOptions> window_of(PyObject* start, PyObject* end) {
    ReadOptions options;
    // Pairs each argument with its name for error notes and with the option it fills, so both
    // bounds go through the same conversion.
    for (auto [name, object, target] :
         {std::tuple{"start", start, &options.start}, {"end", end, &options.end}}) {
        // Null means the argument was omitted, and the option keeps its default. An explicit None
        // takes the path below and stores an empty value, so open_window(p) and open_window(p,
        // None, None) both leave the window open.
        if (object == nullptr) continue;
        auto value = convert_argument(name, object, [](PyObject* o) { return to_optional(o, to_timestamp); });
        // Tests the outer optional, which is empty on a failed conversion. The inner one, empty
        // for None, is what gets stored.
        if (!value) return std::nullopt;
        *target = *value;
    }
    return options;
}

PyObject* open_window(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    static const Signature signature("open_window(path, start=None, end=None)");
    auto a = parse_arguments(signature, args, nargs, kwnames);
    if (!a) return nullptr;
    auto path = path_argument((*a)[0]);
    if (!path) return nullptr;
    auto options = window_of((*a)[1], (*a)[2]);
    if (!options) return nullptr;
    // The bounds go to the core, which picks the part to decode. The stats come back with the
    // content and are attached by wrap_part.
    return wrap_part(read_nav_file_part(*path, *options));
}

// The names of a tuple or list of str, or nothing with the error set.
std::optional<std::vector<std::string>> dataset_paths(PyObject* object) {
    // A str is a sequence too, and without this test "abc" would be taken as the three dataset
    // names "a", "b" and "c".
    if (!PyTuple_Check(object) && !PyList_Check(object)) {
        raise_not_instance(object, "tuple");
        add_argument_note("datasets");
        return std::nullopt;
    }
    std::vector<std::string> paths;
    const Py_ssize_t size = PySequence_Size(object);
    if (size < 0) return std::nullopt;
    for (Py_ssize_t i = 0; i < size; ++i) {
        // Returns a new reference and checks the index, so a list that became shorter since its
        // size was read gives an IndexError instead of an access past its end.
        Ref item = Ref::steal(PySequence_GetItem(object, i));
        if (!item) return std::nullopt;
        // The note names the whole argument and not the position of the bad item.
        auto path = convert_argument("datasets", item.get(), to_text);
        if (!path) return std::nullopt;
        paths.push_back(std::move(*path));
    }
    return paths;
}

// For the package's commands that look at a few columns only: those datasets decoded
// (every other column holds zeros), the file mapped rather than read into memory.
PyObject* open_datasets(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    static const Signature signature("_open_datasets(path, datasets)");
    auto a = parse_arguments(signature, args, nargs, kwnames);
    if (!a) return nullptr;
    auto path = path_argument((*a)[0]);
    if (!path) return nullptr;
    auto datasets = dataset_paths((*a)[1]);
    if (!datasets) return nullptr;
    ReadOptions options;
    // start and end are left unset, so the chosen datasets are read without a time window.
    options.datasets = std::move(*datasets);
    auto read = read_nav_file_part(*path, options);
    if (!read) {
        raise_error(read.error());
        return nullptr;
    }
    // Takes only the file and drops the stats, so read_stats is None for a file opened this way.
    return new_nav_file(std::move(read->file));
}

PyObject* window_from_bytes(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    static const Signature signature("window_from_bytes(data, start=None, end=None)");
    auto a = parse_arguments(signature, args, nargs, kwnames);
    if (!a) return nullptr;
    PyObject* data = (*a)[0];
    if (!PyBytes_Check(data)) {
        raise_not_instance(data, "bytes");
        add_argument_note("data");
        return nullptr;
    }
    // The bounds are converted before the image is looked at, so a bad datetime is reported ahead
    // of any problem in the data.
    auto options = window_of((*a)[1], (*a)[2]);
    if (!options) return nullptr;
    char* bytes = nullptr;
    Py_ssize_t size = 0;
    if (PyBytes_AsStringAndSize(data, &bytes, &size) < 0) return nullptr;
    const std::span<const std::uint8_t> image(reinterpret_cast<const std::uint8_t*>(bytes),
                                              static_cast<std::size_t>(size));
    // Shares wrap_part with open_window, so a file made from bytes carries its read stats as well.
    return wrap_part(read_nav_file_bytes_part(image, *options));
}

// {path: (chunks, bytes)} of a windowed read; None for content read otherwise.
PyObject* read_stats(const Value& file) {
    // get_deleter returns null unless the pointer was made with exactly this deleter type. That is
    // the whole test for a windowed read: a file from new_nav_file has no such deleter and reads
    // as None.
    const auto* keeper = std::get_deleter<ReadCostKeeper>(file);
    if (keeper == nullptr) Py_RETURN_NONE;
    Ref dict = Ref::steal(PyDict_New());
    if (!dict) return nullptr;
    for (const DatasetReadCost& cost : keeper->stats->datasets) {
        // The parentheses in the format make a tuple, and K needs unsigned long long, hence the
        // casts. A dataset with 3 chunks and 4096 bytes becomes the entry (3, 4096) under its
        // path.
        Ref entry = Ref::steal(Py_BuildValue("(KK)", static_cast<unsigned long long>(cost.chunks),
                                             static_cast<unsigned long long>(cost.bytes)));
        // The dict takes its own reference to the entry. On failure the Refs free the partly
        // filled dict, so the caller never gets an incomplete answer.
        if (!entry || PyDict_SetItemString(dict.get(), cost.path.c_str(), entry.get()) < 0) return nullptr;
    }
    return dict.release();
}

PyObject* write_to_file(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    static const Signature signature("write_to_file($self, path)");
    auto a = parse_arguments(signature, args, nargs, kwnames);
    if (!a) return nullptr;
    // Converted before the shared access begins, because os.fspath can run Python code of the
    // argument's own class.
    auto path = path_argument((*a)[0]);
    if (!path) return nullptr;
    return read_shared<Value>(self, [&](const Value& file) -> PyObject* {
        // The path is passed on as given. The `.nvl` extension promised in the docstring is not
        // added at this level.
        auto written = write_nav_file(*file, *path);
        if (!written) {
            raise_error(written.error());
            return nullptr;
        }
        Py_RETURN_NONE;
    });
}

// The image is copied into the bytes object as the core gives up its own memory, so the
// two are never held whole at once.
PyObject* to_bytes(PyObject* self, PyObject*) {
    return read_shared<Value>(self, [](const Value& file) -> PyObject* {
        // Declared outside the callback, since it must outlive it: the core fills this memory
        // after the callback has returned.
        Ref bytes;
        auto filled = serialize_nav_file_into(*file, [&](std::size_t size) -> std::uint8_t* {
            // The core calls back with the image's size once it is known. The new object's bytes
            // are uninitialised, and writing into them is allowed only because no other code holds
            // a reference yet.
            bytes = Ref::steal(PyBytes_FromStringAndSize(nullptr, static_cast<Py_ssize_t>(size)));
            return bytes ? reinterpret_cast<std::uint8_t*>(PyBytes_AsString(bytes.get())) : nullptr;
        });
        // There are three outcomes. An error from the core is raised here. A false value means
        // that the bytes object could not be allocated, with Python's MemoryError already set.
        // True means the image is complete and can be handed out.
        if (!filled) {
            raise_error(filled.error());
            return nullptr;
        }
        return *filled ? bytes.release() : nullptr;
    });
}

// [(count, summary, hint), ...]: the satellite-data checks that count something over the
// file's reports, in the order and with the texts finish() logs them.
PyObject* satellite_findings(PyObject* self, PyObject*) {
    return read_shared<Value>(self, [](const Value& file) -> PyObject* {
        // The namespace is spelled out because this function has the same name as the core's and
        // would otherwise hide it.
        const auto findings = navolith::satellite_findings(count_satellite_problems(*file));
        Ref list = Ref::steal(PyList_New(0));
        if (!list) return nullptr;
        for (const SatelliteFinding& finding : findings) {
            Ref count = Ref::steal(PyLong_FromUnsignedLongLong(finding.count));
            Ref summary = Ref::steal(from_text(finding.summary));
            Ref hint = Ref::steal(from_text(finding.hint));
            // One test covers the three conversions. Returning here frees the list and whatever it
            // already holds.
            if (!count || !summary || !hint) return nullptr;
            Ref entry = Ref::steal(PyTuple_Pack(3, count.get(), summary.get(), hint.get()));
            // PyList_Append takes its own reference, unlike PyList_SetItem, which would steal it,
            // so the Ref may release the entry at the end of the round.
            if (!entry || PyList_Append(list.get(), entry.get()) < 0) return nullptr;
        }
        return list.release();
    });
}

// ---- Properties --------------------------------------------------------------------

// One UserWarning per marker whose icon code this build lacks; false when a warning
// filter turned one into an error.
bool warn_unknown_icon_codes(const NavFile& file) {
    const MarkerColumns& markers = file.markers();
    // The columns run in parallel: index i picks the icon and the label of the same marker.
    for (std::size_t i = 0; i < markers.size(); ++i) {
        if (marker_icon_from_code(markers.icon[i])) continue;
        // Take a marker labelled Dock with icon code 200, in a build that lacks it: the text
        // starts "map marker Dock holds the icon code 200". Markers with a known code are skipped
        // above.
        if (!warn("map marker " + std::string(markers.label.view(i)) + " holds the icon code " +
                  std::to_string(markers.icon[i]) +
                  ", which this build does not have: icon reads as None, icon_code holds the code")) {
            // Stops at the first warning that became an exception, as going on would call Python
            // with an error pending.
            return false;
        }
    }
    return true;
}

bool warn_unknown_icon_names(const NavFile& file) {
    const StyleColumns& styles = file.event_marker_styles();
    for (std::size_t i = 0; i < styles.size(); ++i) {
        // Presence is tested first: a style without an icon name has nothing to look up and gives
        // no warning. Only a name that is there but unknown goes on to the message.
        if (!styles.icon_name.presence.has(i) || find_marker_icon(styles.icon_name.view(i))) continue;
        if (!warn("event marker style " + std::string(styles.variant_path.view(i)) + " names the icon " +
                  std::string(styles.icon_name.view(i)) +
                  ", which this build does not have: icon reads as None, icon_name holds the name")) {
            return false;
        }
    }
    return true;
}

PyObject* meta(const Value& file) {
    // new_meta takes its value as a copy, so the Python object is independent of the file. Reading
    // the attribute twice gives two objects that compare equal.
    return new_meta(file->meta());
}
PyObject* points(const Value& file) {
    // Hands over the shared pointer itself, so the sequence can keep the content alive after the
    // NavFile object is gone.
    return new_content_sequence(ContentList::Points, file);
}
PyObject* markers(const Value& file) {
    // Checked before the sequence is made: if a filter turned the warning into an error, the
    // getter has to return null. The scan runs at each access to the attribute, and Python's
    // warning filters decide whether a repeated text is shown.
    if (!warn_unknown_icon_codes(*file)) return nullptr;
    return new_content_sequence(ContentList::Markers, file);
}
PyObject* event_markers(const Value& file) {
    return new_content_sequence(ContentList::EventMarkers, file);
}
PyObject* channels(const Value& file) {
    return new_content_sequence(ContentList::Channels, file);
}
PyObject* event_marker_styles(const Value& file) {
    // The same rule as for markers, but looked up by name, because styles store the icon's name
    // and not a code.
    if (!warn_unknown_icon_names(*file)) return nullptr;
    return new_content_sequence(ContentList::Styles, file);
}

// Takes the counts only, without building a sequence, so printing a file sets off no icon
// warnings. With 3 points, 2 markers and no event markers it gives "NavFile(points=3, markers=2,
// event_markers=0)".
std::string repr(const Value& file) {
    return "NavFile(points=" + std::to_string(file->point_count()) +
           ", markers=" + std::to_string(file->marker_count()) +
           ", event_markers=" + std::to_string(file->event_marker_count()) + ")";
}

// Arguments arrive as a C array plus a tuple of keyword names, which is the shape parse_arguments
// is given in the methods above.
constexpr int FASTCALL = METH_FASTCALL | METH_KEYWORDS;

// Entries marked METH_STATIC are called on the class and get no instance, which is why their first
// parameter is unnamed. as_method is needed where a function has the keyword signature, which
// differs from the type of the table's field. The two METH_NOARGS entries fit it directly.
PyMethodDef methods[] = {
    {"open", as_method(memory_guarded<open_path>), FASTCALL | METH_STATIC,
     "open(path)\n--\n\n"
     "Open and parse a `.nvl` file at `path`.\n\n"
     "Accepts any path-like value: `str`, `bytes`, or a `pathlib.Path` object."},
    {"from_bytes", as_method(memory_guarded<from_bytes>), FASTCALL | METH_STATIC,
     "from_bytes(data)\n--\n\nParse a `.nvl` file from raw bytes."},
    {"open_window", as_method(open_window), FASTCALL | METH_STATIC,
     "open_window(path, start=None, end=None)\n--\n\n"
     "Open the part of the `.nvl` file at `path` between `start` (included)\n"
     "and `end` (excluded): the points whose time lies there with their\n"
     "satellites, and the markers, event markers and channel samples of that\n"
     "time. `None` leaves that end open. Only the chunks holding the window\n"
     "are decoded; `read_stats` tells which.\n\n"
     "Accepts any path-like value; the bounds are timezone-aware datetimes."},
    {"window_from_bytes", as_method(window_from_bytes), FASTCALL | METH_STATIC,
     "window_from_bytes(data, start=None, end=None)\n--\n\n"
     "As `open_window`, from the raw bytes of a `.nvl` file."},
    {"_open_datasets", as_method(memory_guarded<open_datasets>), FASTCALL | METH_STATIC,
     "_open_datasets(path, datasets)\n--\n\n"
     "The file at `path` with only the listed datasets (or groups) decoded: every\n"
     "other column holds zeros. For the package's own readers."},
    {"write_to_file", as_method(write_to_file), FASTCALL,
     "write_to_file($self, path)\n--\n\n"
     "Write this file to `path`.\n\n"
     "Accepts any path-like value: `str`, `bytes`, or a `pathlib.Path` object.\n"
     "Appends `.nvl` if `path` has no extension."},
    {"to_bytes", to_bytes, METH_NOARGS, "to_bytes($self)\n--\n\nSerialise the file to a `bytes` object."},
    {"satellite_findings", satellite_findings, METH_NOARGS,
     "satellite_findings($self)\n--\n\n"
     "Suspicious satellite data in the file's reports, as `finish()` reports it:\n"
     "a list of `(count, summary, hint)` for each check that counts something,\n"
     "in a fixed order. Empty when nothing looks wrong."},
    {nullptr, nullptr, 0, nullptr},
};

// Each attribute is computed when it is read, and the null setters make it read-only. An exception
// from a getter, such as a warning turned into an error, therefore surfaces at the attribute
// access.
PyGetSetDef properties[] = {
    {"meta", property_getter<Value, meta>, nullptr, "File-level metadata.", nullptr},
    {"read_stats", property_getter<Value, read_stats>, nullptr,
     "What the read that made this file decoded: ``{dataset path: (chunks,\n"
     "bytes)}`` of the chunks inflated, for a file from `open_window` or\n"
     "`window_from_bytes`; ``None`` otherwise.",
     nullptr},
    {"points", property_getter<Value, points>, nullptr, "All nav points in chronological order.", nullptr},
    {"markers", property_getter<Value, markers>, nullptr,
     "All map markers with their interpolated positions.\n\n"
     "Reading this attribute raises a ``UserWarning`` for a marker with an\n"
     "icon code unknown to this build. Its ``icon`` reads as ``None``. Its\n"
     "``icon_code`` contains the code.",
     nullptr},
    {"event_markers", property_getter<Value, event_markers>, nullptr,
     "All event markers with their interpolated positions.", nullptr},
    {"channels", property_getter<Value, channels>, nullptr, "All ad-hoc sensor channels, sorted by name.",
     nullptr},
    {"event_marker_styles", property_getter<Value, event_marker_styles>, nullptr,
     "Per-variant style overrides stored in the file.\n\n"
     "Reading this attribute raises a ``UserWarning`` for a style with an icon\n"
     "unknown to this build. Its ``icon`` reads as ``None``. Its\n"
     "``icon_name`` contains the name.",
     nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

constexpr const char* DOC =
    "A parsed `.nvl` navigation data file.\n\n"
    "Construct via `NavFileBuilder.finish()` to write, or `NavFile.open(path)`\n"
    "to read.";

// There is no compare or hash slot, so two NavFile objects are equal only when they are the same
// object, even if read from the same path. Meta, by contrast, compares by value.
PyType_Slot slots[] = {
    {Py_tp_doc, const_cast<char*>(DOC)},
    {Py_tp_dealloc, reinterpret_cast<void*>(destroy_instance<Value>)},
    {Py_tp_methods, methods},
    {Py_tp_getset, properties},
    {Py_tp_repr, reinterpret_cast<void*>(repr_slot<Value, repr>)},
    {0, nullptr},
};

// With this flag, calling NavFile() raises TypeError. Otherwise the type would inherit object's
// constructor and produce an instance whose shared pointer was never constructed.
PyType_Spec definition = {"_navolith_sdk.NavFile", instance_size<Value>(), 0,
                          Py_TPFLAGS_DEFAULT | Py_TPFLAGS_DISALLOW_INSTANTIATION, slots};

}  // namespace

PyObject* nav_file_class() {
    // One cache per process, passed to build_class on each call.
    static ProcessCache cache;
    return build_class(cache, definition);
}

// The ordinary way in for content that has no read cost. make_shared leaves no ReadCostKeeper
// behind, and that absence is what read_stats reports as None. The content is moved in and const
// from then on, which lets several owners share it without copying.
PyObject* new_nav_file(NavFile content) {
    return new_instance_of(
        nav_file_class, std::shared_ptr<const NavFile>(std::make_shared<const NavFile>(std::move(content))));
}

}  // namespace navolith::py
