// EventMarker and EventMarkerStyle: a device event on the host clock, and the icon and
// colour of one variant path. Both compare and hash by identity.
#include <string>

#include "classes/classes.hpp"
#include "convert/enums.hpp"
#include "convert/repr_text.hpp"
#include "convert/scalars.hpp"
#include "convert/timestamp.hpp"
#include "navolith/event_marker.hpp"
#include "navolith/quote.hpp"
#include "toolkit/args.hpp"
#include "toolkit/errors.hpp"
#include "toolkit/heap_type.hpp"
#include "toolkit/ref.hpp"

namespace navolith::py {
namespace {

// The constructors' signatures: their parsers, docstrings and pickled fields follow them.
constexpr char MARKER_SIGNATURE[] = "EventMarker(variant_path, sys_time, *, annotation=None)";
// The order of the names here fixes the indices that construct_style reads: variant_path is 0,
// icon is 1 and color is 2. The names behind the star can be given by keyword only.
constexpr char STYLE_SIGNATURE[] = "EventMarkerStyle(variant_path, *, icon=None, color=None)";

// ---- EventMarker -------------------------------------------------------------------

// Whether `object` is an instance of the class of navolith_sdk.event_kind's skip
// sentinel. Looked up on every call, so a reloaded module is seen.
std::optional<bool> is_skip_sentinel(PyObject* object) {
    // An absent result is not a no: it means that a Python call failed and left its exception set,
    // so the caller returns on it without raising an error of its own.
    Ref event_kind = Ref::steal(import_attribute("navolith_sdk.event_kind", "event_kind"));
    if (!event_kind) return std::nullopt;
    Ref skip = Ref::steal(PyObject_GetAttrString(event_kind.get(), "skip"));
    if (!skip) return std::nullopt;
    // The test is against the type of `skip`, so another instance of that type counts too, not
    // just the one object. The check can run Python code, hence the third outcome, -1 with an
    // exception set.
    const int is_skip = PyObject_IsInstance(object, reinterpret_cast<PyObject*>(Py_TYPE(skip.get())));
    if (is_skip < 0) return std::nullopt;
    return is_skip == 1;
}

// Reads the variant path into `path`, left absent for a skipped marker; false with the
// error set on failure. The text goes straight to its place: a marker is built per event.
bool read_variant_path(PyObject* object, std::optional<std::string>& path) {
    // None and the sentinel succeed without touching `path`, so the caller must pass in an empty
    // optional for "skipped" to be readable from it.
    if (object == Py_None) return true;
    // Strings are tested before the sentinel, which spares the usual marker the module lookup in
    // is_skip_sentinel.
    if (PyUnicode_Check(object)) {
        if (read_text(object, path)) return true;
        // The exception that is already set stays; the note adds which argument it was about.
        add_argument_note("variant_path");
        return false;
    }
    auto skip = is_skip_sentinel(object);
    if (!skip) return false;
    if (*skip) return true;
    // Reached by what is neither str, None nor the sentinel, such as the int 5.
    raise_type_error("variant_path must be a str, None, or event_kind.skip, not " + type_name(object));
    return false;
}

// Converts the arguments in the order sys_time, annotation, variant_path, so with several bad ones
// the error of sys_time is the one raised. The path comes last because its presence then picks
// between the unchecked and the checked way to build the marker.
PyObject* construct_marker(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
    // A function static is initialised on the first call, so the signature text is parsed once and
    // not per marker.
    static const Signature signature(MARKER_SIGNATURE);
    auto a = parse_arguments(signature, args, kwargs);
    if (!a) return nullptr;
    auto sys_time = convert_argument("sys_time", (*a)[1], to_timestamp);
    if (!sys_time) return nullptr;
    std::optional<std::string> annotation;
    if (!read_optional_text("annotation", (*a)[2], annotation)) return nullptr;
    std::optional<std::string> path;
    if (!read_variant_path((*a)[0], path)) return nullptr;
    // Absence alone means skipped. An empty string is a path that is present, so it goes on to
    // make_event_marker and its checks.
    if (!path) {
        // A skipped marker is never checked: the builder drops it.
        return make_instance(reinterpret_cast<PyObject*>(type),
                             EventMarker{std::nullopt, *sys_time, std::move(annotation)});
    }
    // The core applies the rules for the path and the annotation here. Its error is a value and
    // not a Python exception, so it has to be turned into one before null is returned.
    auto marker = make_event_marker(std::move(path), *sys_time, std::move(annotation));
    if (!marker) {
        raise_error(marker.error());
        return nullptr;
    }
    return make_instance(reinterpret_cast<PyObject*>(type), std::move(*marker));
}

// A skipped marker has no path and reads back as None, also when it was built with the sentinel:
// which of the two was passed is not kept.
PyObject* marker_variant_path(const EventMarker& m) {
    return text_or_none(m.variant_path);
}
PyObject* marker_sys_time(const EventMarker& m) {
    return from_timestamp(m.sys_time);
}
PyObject* marker_annotation(const EventMarker& m) {
    // The empty text is turned into None just for a marker with a path. A skipped marker's
    // annotation goes to text_or_none as it was stored.
    if (!m.is_skipped() && m.annotation && m.annotation->empty()) Py_RETURN_NONE;
    return text_or_none(m.annotation);
}

// Shows the path alone, so two markers that differ in time or annotation can print the same text.
std::string marker_repr(const EventMarker& m) {
    return "EventMarker(variant_path=" + optional_repr(m.variant_path) + ")";
}

// The setter column is null throughout, which makes the attributes read-only from Python. The
// entry of nulls ends the table.
PyGetSetDef marker_properties[] = {
    {"variant_path", property_getter<EventMarker, marker_variant_path>, nullptr, nullptr, nullptr},
    {"sys_time", property_getter<EventMarker, marker_sys_time>, nullptr, nullptr, nullptr},
    {"annotation", property_getter<EventMarker, marker_annotation>, nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

constexpr auto MARKER_DOC =
    docstring(MARKER_SIGNATURE,
              "An event marker to add to the nav track.\n\n"
              "``variant_path`` is a slash-separated hierarchy, e.g. ``\"power/boot\"`` or\n"
              "``\"connectivity/agps/request\"``, or ``None`` (or the ``event_kind.skip``\n"
              "sentinel value) to skip this marker. Anything else raises ``TypeError``.\n"
              "Allowed characters: ASCII alphanumeric, hyphen, underscore, and slash.\n"
              "No leading or trailing slash. No empty segments (``//``). Max 255 bytes.\n"
              "``annotation`` holds at most 511 bytes. An empty ``annotation`` reads back as none.\n"
              "The constructor raises ``ValueError`` if ``variant_path`` is a malformed string, or if\n"
              "``annotation`` is past 511 bytes for a marker that is not skipped.\n\n"
              "``sys_time`` must be a timezone-aware ``datetime.datetime``.");

// There is no slot for comparison or hashing, so the type inherits those of `object`; adding one
// would end the comparison by identity. The entry with slot 0 ends the list.
PyType_Slot marker_slots[] = {
    {Py_tp_doc, const_cast<char*>(MARKER_DOC.data())},
    {Py_tp_new, reinterpret_cast<void*>(construct_marker)},
    {Py_tp_dealloc, reinterpret_cast<void*>(destroy_instance<EventMarker>)},
    {Py_tp_getset, marker_properties},
    {Py_tp_repr, reinterpret_cast<void*>(repr_slot<EventMarker, marker_repr>)},
    {0, nullptr},
};

// Py_TPFLAGS_BASETYPE is not among the flags, so Python code cannot subclass the type.
PyType_Spec marker_definition = {"_navolith_sdk.EventMarker", instance_size<EventMarker>(), 0,
                                 Py_TPFLAGS_DEFAULT, marker_slots};

// ---- EventMarkerStyle --------------------------------------------------------------

PyObject* construct_style(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
    // Parsed once, on the first call, as in construct_marker.
    static const Signature signature(STYLE_SIGNATURE);
    auto a = parse_arguments(signature, args, kwargs);
    if (!a) return nullptr;
    auto path = convert_argument("variant_path", (*a)[0], to_text);
    if (!path) return nullptr;
    // The result has two levels: the outer optional is empty when the conversion failed, the inner
    // one when the argument was None. The check below looks at the outer level, so None passes as
    // "no icon".
    auto icon = convert_argument("icon", (*a)[1], [](PyObject* o) { return to_optional(o, to_marker_icon); });
    if (!icon) return nullptr;
    auto color = convert_argument("color", (*a)[2], [](PyObject* o) { return to_optional(o, to_text); });
    if (!color) return nullptr;
    // Path and color are checked together by the core, after all three arguments have the right
    // type; a wrong type is therefore reported before a malformed path.
    auto style = make_event_marker_style(std::move(*path), *icon, std::move(*color));
    if (!style) {
        raise_error(style.error());
        return nullptr;
    }
    return make_instance(reinterpret_cast<PyObject*>(type), std::move(*style));
}

// A style has a path in every case, unlike a marker, so there is no None to return here.
PyObject* style_variant_path(const EventMarkerStyle& s) {
    return from_text(s.variant_path);
}
PyObject* style_icon(const EventMarkerStyle& s) {
    // None has two causes here, no stored icon and a stored name without a known icon. A caller
    // tells them apart by icon_name, which is None in the first case only.
    if (auto known = s.icon()) return from_marker_icon(*known);
    Py_RETURN_NONE;
}
PyObject* style_icon_name(const EventMarkerStyle& s) {
    return text_or_none(s.icon_name);
}
// Hands out the stored text without checking its notation again.
PyObject* style_color(const EventMarkerStyle& s) {
    return text_or_none(s.color);
}

std::string style_repr(const EventMarkerStyle& s) {
    return "EventMarkerStyle(variant_path=" + quoted(s.variant_path) + ")";
}

// As with the marker, no setters: a style is changed by making a new one.
PyGetSetDef style_properties[] = {
    {"variant_path", property_getter<EventMarkerStyle, style_variant_path>, nullptr, nullptr, nullptr},
    {"icon", property_getter<EventMarkerStyle, style_icon>, nullptr,
     "Icon shape, or ``None`` for the application default and for an icon name\n"
     "this build does not have. :attr:`icon_name` holds such a name.",
     nullptr},
    {"icon_name", property_getter<EventMarkerStyle, style_icon_name>, nullptr,
     "The stored name of :attr:`icon`, or ``None`` where the style leaves the\n"
     "icon to the application.\n\n"
     "An icon name this build does not have is returned verbatim, and\n"
     ":attr:`icon` is ``None`` for it.",
     nullptr},
    {"color", property_getter<EventMarkerStyle, style_color>, nullptr,
     "Fill color as ``#RRGGBB``, or ``None`` for the deterministic hash color.\n\n"
     "A file written by a newer build can hold a color in another notation.\n"
     "Such a color reads back verbatim.",
     nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

constexpr auto STYLE_DOC =
    docstring(STYLE_SIGNATURE,
              "Per-variant icon and color style stored in the file.\n\n"
              "``variant_path`` must exactly match a path used in an event marker, and follows the rules of\n"
              ":class:`EventMarker`.\n"
              "``icon`` is a :class:`MarkerIcon` value, or ``None`` for the application default (Pin).\n"
              "``color`` is ``#RRGGBB``, e.g. ``\"#FF9900\"``, or ``None`` or an empty string for the\n"
              "deterministic hash color. The constructor raises ``ValueError`` for a malformed variant path\n"
              "and for any other color.");

PyType_Slot style_slots[] = {
    {Py_tp_doc, const_cast<char*>(STYLE_DOC.data())},
    {Py_tp_new, reinterpret_cast<void*>(construct_style)},
    {Py_tp_dealloc, reinterpret_cast<void*>(destroy_instance<EventMarkerStyle>)},
    {Py_tp_getset, style_properties},
    {Py_tp_repr, reinterpret_cast<void*>(repr_slot<EventMarkerStyle, style_repr>)},
    {0, nullptr},
};

PyType_Spec style_definition = {"_navolith_sdk.EventMarkerStyle", instance_size<EventMarkerStyle>(), 0,
                                Py_TPFLAGS_DEFAULT, style_slots};

}  // namespace

// The cache is a static of this function, so it outlives the call and belongs to this class alone.
// Sharing one between two classes would mix them up.
PyObject* event_marker_class() {
    static ProcessCache cache;
    return build_class(cache, marker_definition);
}

PyObject* event_marker_style_class() {
    static ProcessCache cache;
    return build_class(cache, style_definition);
}

// Wraps a value that already exists in C++. It does not pass through construct_marker, so none of
// that function's argument checks run here.
PyObject* new_event_marker(EventMarker value) {
    return new_instance_of(event_marker_class, std::move(value));
}

// The same path for a style: the value is moved into the new object as it is, including an icon
// name or color that the constructor would not take.
PyObject* new_event_marker_style(EventMarkerStyle value) {
    return new_instance_of(event_marker_style_class, std::move(value));
}

}  // namespace navolith::py
