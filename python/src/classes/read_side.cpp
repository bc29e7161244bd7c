// NavPoint, Marker and EventMarkerPoint: the elements of a read file's sequences. Each
// holds its own copy of the element; identity equality; no constructor.
#include <string>

#include "classes/classes.hpp"
#include "convert/enums.hpp"
#include "convert/repr_text.hpp"
#include "convert/scalars.hpp"
#include "convert/timestamp.hpp"
#include "navolith/nav_file.hpp"
#include "toolkit/heap_type.hpp"

namespace navolith::py {
namespace {

// Used by the three types below. The second flag makes a call such as NavPoint() raise TypeError,
// so instances come only from the new_ functions at the end. Py_TPFLAGS_BASETYPE is left out,
// which also rules out subclasses.
constexpr unsigned long ELEMENT_FLAGS = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_DISALLOW_INSTANTIATION;
// Shared by the Marker and EventMarkerPoint tables. NavPoint has its own wording, since its
// position comes from the fix itself.
constexpr const char* INTERPOLATED_LAT_DOC = "Interpolated latitude in degrees.";
constexpr const char* INTERPOLATED_LON_DOC = "Interpolated longitude in degrees.";

// ---- NavPoint ----------------------------------------------------------------------

PyObject* point_lat(const NavPoint& p) {
    // NavPoint nests a NavFix, and these getters flatten it: Python reads point.lat, with no
    // intermediate fix object.
    return PyFloat_FromDouble(p.fix.lat);
}
PyObject* point_lon(const NavPoint& p) {
    return PyFloat_FromDouble(p.fix.lon);
}
PyObject* point_gps_time(const NavPoint& p) {
    return timestamp_or_none(p.fix.gps_time);
}
PyObject* point_sys_time(const NavPoint& p) {
    return timestamp_or_none(p.fix.sys_time);
}
PyObject* point_heading(const NavPoint& p) {
    // Goes through the optional path, unlike lat and lon, which are plain doubles and never become
    // None.
    return float_or_none(p.fix.heading);
}
PyObject* point_speed_mps(const NavPoint& p) {
    return float_or_none(p.fix.speed_mps);
}
PyObject* point_eph_m(const NavPoint& p) {
    return float_or_none(p.fix.eph_m);
}
PyObject* point_satellites(const NavPoint& p) {
    // None means that no report is attached. A report that lists zero satellites is still a report
    // and is returned as one.
    if (!p.satellites) Py_RETURN_NONE;
    // The report is copied out of the point and wrapped anew on each read, so `p.satellites is
    // p.satellites` is False. The two objects still compare by value, because SatelliteReport
    // defines equality.
    return new_satellite_report(*p.satellites);
}

std::string point_repr(const NavPoint& p) {
    return "NavPoint(lat=" + fixed6(p.fix.lat) + ", lon=" + fixed6(p.fix.lon) + ")";
}

// Rows have no setters, so a point is read-only from Python. The array must outlive the class,
// whose descriptors point into it, and must keep its all-null last row.
PyGetSetDef point_properties[] = {
    {"lat", property_getter<NavPoint, point_lat>, nullptr, "Latitude in degrees, expected in [-90, 90].",
     nullptr},
    {"lon", property_getter<NavPoint, point_lon>, nullptr, "Longitude in degrees, expected in [-180, 180].",
     nullptr},
    {"gps_time", property_getter<NavPoint, point_gps_time>, nullptr,
     "GPS-receiver timestamp (timezone-aware UTC), or `None` when the receiver\nhad no lock.", nullptr},
    {"sys_time", property_getter<NavPoint, point_sys_time>, nullptr,
     "System-clock timestamp (timezone-aware UTC), or `None` when the recorder\ndid not supply one.",
     nullptr},
    {"heading", property_getter<NavPoint, point_heading>, nullptr,
     "Heading in degrees, expected in [0, 360), or `None`.", nullptr},
    {"speed_mps", property_getter<NavPoint, point_speed_mps>, nullptr,
     "Speed in m/s, expected to be non-negative, or `None`.", nullptr},
    {"eph_m", property_getter<NavPoint, point_eph_m>, nullptr,
     "Estimated horizontal accuracy radius in metres, expected to be\nnon-negative, or `None`.", nullptr},
    {"satellites", property_getter<NavPoint, point_satellites>, nullptr,
     "Associated satellite report, or `None` if none was recorded at this fix.", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// A plain string, not a docstring() result, because there is no constructor and so no signature to
// put in front.
constexpr const char* POINT_DOC =
    "A nav fix combined with its associated satellite report, as read from a file.\n\n"
    "The value ranges of `NavFix` apply here too, as expectations.\n"
    "The SDK returns `lat` and `lon` unchanged, NaN included.\n"
    "A NaN `heading`, `speed_mps` or `eph_m` is returned as `None`: NaN is how the\n"
    "write path stores an absent one.\n"
    "Checking a value against its range is the caller's job.";

// With no richcompare or hash slot the type inherits both from object: two NavPoint objects made
// from the same element are unequal, yet each can be hashed. Adding equality here would mean
// deciding on the hash as well.
PyType_Slot point_slots[] = {
    {Py_tp_doc, const_cast<char*>(POINT_DOC)},
    {Py_tp_dealloc, reinterpret_cast<void*>(destroy_instance<NavPoint>)},
    {Py_tp_getset, point_properties},
    {Py_tp_repr, reinterpret_cast<void*>(repr_slot<NavPoint, point_repr>)},
    {0, nullptr},
};

// The size, the deallocator and the getters are all instantiated for NavPoint. They have to name
// the same value type, since they share one memory layout.
PyType_Spec point_spec = {"_navolith_sdk.NavPoint", instance_size<NavPoint>(), 0, ELEMENT_FLAGS, point_slots};

// ---- Marker ------------------------------------------------------------------------

PyObject* marker_lat(const Marker& m) {
    return PyFloat_FromDouble(m.lat);
}
PyObject* marker_lon(const Marker& m) {
    return PyFloat_FromDouble(m.lon);
}
PyObject* marker_time(const Marker& m) {
    // A marker's time is not optional, so this uses from_timestamp and has no None case, unlike
    // the times of a NavPoint.
    return from_timestamp(m.time);
}
PyObject* marker_label(const Marker& m) {
    return text_or_none(m.label);
}
PyObject* marker_icon(const Marker& m) {
    // m.icon() is empty for a stored code with no known icon. That is not an error: if 200 were
    // such a code, icon would be None while icon_code still gave 200.
    if (auto known = m.icon()) return from_marker_icon(*known);
    Py_RETURN_NONE;
}
PyObject* marker_icon_code(const Marker& m) {
    return PyLong_FromUnsignedLong(m.icon_code);
}
PyObject* marker_annotation(const Marker& m) {
    // Rebuilds the annotation without the position. It passes the raw icon_code, not the result of
    // icon(), so a code unknown to this build survives the trip. The braces fill Annotation by
    // position, so the order must match its members. Each read gives a new object.
    return new_annotation(Annotation{m.time, m.label, m.icon_code});
}

std::string marker_repr(const Marker& m) {
    // Label, time and icon are left out, so markers at the same position print alike.
    return "Marker(lat=" + fixed6(m.lat) + ", lon=" + fixed6(m.lon) + ")";
}

// The icon and icon_code rows belong together: the second is the way to tell which code lies
// behind a None in the first.
PyGetSetDef marker_properties[] = {
    {"lat", property_getter<Marker, marker_lat>, nullptr, INTERPOLATED_LAT_DOC, nullptr},
    {"lon", property_getter<Marker, marker_lon>, nullptr, INTERPOLATED_LON_DOC, nullptr},
    {"time", property_getter<Marker, marker_time>, nullptr, "Annotation timestamp (timezone-aware UTC).",
     nullptr},
    {"label", property_getter<Marker, marker_label>, nullptr, "Display label from the annotation, or `None`.",
     nullptr},
    {"icon", property_getter<Marker, marker_icon>, nullptr,
     "Visual icon from the annotation, or ``None`` for an icon code this\n"
     "build does not have. :attr:`icon_code` holds such a code.",
     nullptr},
    {"icon_code", property_getter<Marker, marker_icon_code>, nullptr,
     "The stored code of :attr:`icon`.\n\n"
     "An icon code this build does not have is returned unchanged, and\n"
     ":attr:`icon` is ``None`` for it.",
     nullptr},
    {"annotation", property_getter<Marker, marker_annotation>, nullptr,
     "The annotation at :attr:`lat` and :attr:`lon`.", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// As with NavPoint, the missing richcompare and hash slots leave identity comparison in place.
PyType_Slot marker_slots[] = {
    {Py_tp_doc, const_cast<char*>("A map annotation with its interpolated position on the nav track.")},
    {Py_tp_dealloc, reinterpret_cast<void*>(destroy_instance<Marker>)},
    {Py_tp_getset, marker_properties},
    {Py_tp_repr, reinterpret_cast<void*>(repr_slot<Marker, marker_repr>)},
    {0, nullptr},
};

PyType_Spec marker_spec = {"_navolith_sdk.Marker", instance_size<Marker>(), 0, ELEMENT_FLAGS, marker_slots};

// ---- EventMarkerPoint --------------------------------------------------------------

PyObject* event_variant_path(const EventMarkerPoint& e) {
    // Always text, whereas the annotation below may be absent and then reads as None.
    return from_text(e.variant_path);
}
PyObject* event_sys_time(const EventMarkerPoint& e) {
    return from_timestamp(e.sys_time);
}
PyObject* event_annotation(const EventMarkerPoint& e) {
    // This is the optional text itself. On Marker, the attribute of the same name returns an
    // Annotation object instead.
    return text_or_none(e.annotation);
}
PyObject* event_lat(const EventMarkerPoint& e) {
    return PyFloat_FromDouble(e.lat);
}
PyObject* event_lon(const EventMarkerPoint& e) {
    return PyFloat_FromDouble(e.lon);
}

std::string event_repr(const EventMarkerPoint& e) {
    // The path goes in without quotes or escaping: a path of a/b gives `variant_path=a/b`. The
    // result is for display and is not a Python expression.
    return "EventMarkerPoint(variant_path=" + e.variant_path + ", lat=" + fixed6(e.lat) +
           ", lon=" + fixed6(e.lon) + ")";
}

// The first three rows have a null doc, so their `__doc__` is None in Python.
PyGetSetDef event_properties[] = {
    {"variant_path", property_getter<EventMarkerPoint, event_variant_path>, nullptr, nullptr, nullptr},
    {"sys_time", property_getter<EventMarkerPoint, event_sys_time>, nullptr, nullptr, nullptr},
    {"annotation", property_getter<EventMarkerPoint, event_annotation>, nullptr, nullptr, nullptr},
    {"lat", property_getter<EventMarkerPoint, event_lat>, nullptr, INTERPOLATED_LAT_DOC, nullptr},
    {"lon", property_getter<EventMarkerPoint, event_lon>, nullptr, INTERPOLATED_LON_DOC, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

constexpr const char* EVENT_DOC =
    "A resolved event marker as read from a ``NavFile``, with an interpolated\n"
    "map position.\n\n"
    "Obtain via ``NavFile.event_markers``.";

PyType_Slot event_slots[] = {
    {Py_tp_doc, const_cast<char*>(EVENT_DOC)},
    {Py_tp_dealloc, reinterpret_cast<void*>(destroy_instance<EventMarkerPoint>)},
    {Py_tp_getset, event_properties},
    {Py_tp_repr, reinterpret_cast<void*>(repr_slot<EventMarkerPoint, event_repr>)},
    {0, nullptr},
};

// Uses the same flags as the other two element types, so this one cannot be created or subclassed
// from Python either.
PyType_Spec event_spec = {"_navolith_sdk.EventMarkerPoint", instance_size<EventMarkerPoint>(), 0,
                          ELEMENT_FLAGS, event_slots};

}  // namespace

// One cache per class function: a cache shared between these three would mix up their classes.
PyObject* nav_point_class() {
    static ProcessCache cache;
    return build_class(cache, point_spec);
}

PyObject* marker_class() {
    static ProcessCache cache;
    return build_class(cache, marker_spec);
}

PyObject* event_marker_point_class() {
    static ProcessCache cache;
    return build_class(cache, event_spec);
}

// Takes the element by value and moves it into the new object, so the object does not depend on
// the lifetime of the file data. A caller that passes an lvalue pays for one copy.
PyObject* new_nav_point(NavPoint value) {
    return new_instance_of(nav_point_class, std::move(value));
}
PyObject* new_marker(Marker value) {
    return new_instance_of(marker_class, std::move(value));
}
// The class function is passed, not its result, so the helper obtains the class itself and callers
// need not build it beforehand.
PyObject* new_event_marker_point(EventMarkerPoint value) {
    return new_instance_of(event_marker_point_class, std::move(value));
}

}  // namespace navolith::py
