// NavFix: one GNSS fix. Value equality, no hash.
#include "classes/classes.hpp"
#include "convert/repr_text.hpp"
#include "convert/scalars.hpp"
#include "convert/timestamp.hpp"
#include "navolith/records.hpp"
#include "toolkit/args.hpp"
#include "toolkit/errors.hpp"
#include "toolkit/heap_type.hpp"

namespace navolith::py {
namespace {

// The constructor's signature: its parser, docstring and pickled fields follow it.
constexpr char SIGNATURE[] =
    "NavFix(lat, lon, *, gps_time=None, sys_time=None, heading=None, speed_mps=None, eph_m=None)";

using Value = NavFix;

// Tp_new for the class: text and numbers go from Python objects to C++ values, then through
// make_nav_fix, and only a complete NavFix becomes an instance. Each failed step returns nullptr
// at once, so the first bad argument is the one reported: with both lat and lon wrong, lon is not
// converted.
PyObject* construct(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
    // Built on the first call and reused after that. The indexes into a below follow the order of
    // names in SIGNATURE, keyword-only ones included, so a parameter added or moved there needs
    // the same change here.
    static const Signature signature(SIGNATURE);
    auto a = parse_arguments(signature, args, kwargs);
    if (!a) return nullptr;
    // One converter object serves both time arguments of this call. The lambda holds it by
    // reference, so it has to stay in scope until sys_time is converted.
    CallTimestamps times;
    auto optional_time = [&times](PyObject* o) { return to_optional(o, times); };
    auto optional_double = [](PyObject* o) { return to_optional(o, to_double); };
    auto lat = convert_argument("lat", (*a)[0], to_double);
    if (!lat) return nullptr;
    auto lon = convert_argument("lon", (*a)[1], to_double);
    if (!lon) return nullptr;
    // Two levels of optional: the outer one is empty when conversion failed, the inner one when
    // the time is None. The test below looks at the outer level only, so None passes through to
    // make_nav_fix.
    auto gps_time = convert_argument("gps_time", (*a)[2], optional_time);
    if (!gps_time) return nullptr;
    auto sys_time = convert_argument("sys_time", (*a)[3], optional_time);
    if (!sys_time) return nullptr;
    auto heading = convert_argument("heading", (*a)[4], optional_double);
    if (!heading) return nullptr;
    auto speed_mps = convert_argument("speed_mps", (*a)[5], optional_double);
    if (!speed_mps) return nullptr;
    auto eph_m = convert_argument("eph_m", (*a)[6], optional_double);
    if (!eph_m) return nullptr;
    // The rule that spans arguments, at least one of the two times present, can be checked only
    // once both are converted. Its failure comes back as an error value, which raise_error turns
    // into the Python exception that a nullptr return requires.
    auto fix = make_nav_fix(*lat, *lon, *gps_time, *sys_time, *heading, *speed_mps, *eph_m);
    if (!fix) {
        raise_error(fix.error());
        return nullptr;
    }
    return make_instance(reinterpret_cast<PyObject*>(type), std::move(*fix));
}

PyObject* lat(const Value& fix) {
    return PyFloat_FromDouble(fix.lat);
}
PyObject* lon(const Value& fix) {
    return PyFloat_FromDouble(fix.lon);
}
PyObject* gps_time(const Value& fix) {
    return timestamp_or_none(fix.gps_time);
}
PyObject* sys_time(const Value& fix) {
    return timestamp_or_none(fix.sys_time);
}
PyObject* heading(const Value& fix) {
    // An empty optional gives None, so a heading of 0.0 stays distinct from a missing one.
    return float_or_none(fix.heading);
}
PyObject* speed_mps(const Value& fix) {
    return float_or_none(fix.speed_mps);
}
PyObject* eph_m(const Value& fix) {
    return float_or_none(fix.eph_m);
}

std::string repr(const Value& fix) {
    // Only the position is printed, so two fixes that differ in time or speed can have the same
    // repr and still compare unequal.
    return "NavFix(lat=" + fixed6(fix.lat) + ", lon=" + fixed6(fix.lon) + ")";
}

// The null setter in each row makes the attribute read-only. Python's descriptors keep pointers
// into this array, so it needs static lifetime, and the all-null row ends it.
PyGetSetDef properties[] = {
    {"lat", property_getter<Value, lat>, nullptr, "Latitude in degrees, expected in [-90, 90].", nullptr},
    {"lon", property_getter<Value, lon>, nullptr, "Longitude in degrees, expected in [-180, 180].", nullptr},
    {"gps_time", property_getter<Value, gps_time>, nullptr,
     "GPS-receiver timestamp (timezone-aware UTC), or `None` when the receiver\nhad no lock.", nullptr},
    {"sys_time", property_getter<Value, sys_time>, nullptr,
     "System-clock timestamp (timezone-aware UTC), or `None` when the recorder\ndid not supply one.",
     nullptr},
    {"heading", property_getter<Value, heading>, nullptr,
     "Heading in degrees, expected in [0, 360), or `None` for\nghost/unknown-direction fixes.", nullptr},
    {"speed_mps", property_getter<Value, speed_mps>, nullptr,
     "Speed in m/s, expected to be non-negative, or `None`.", nullptr},
    {"eph_m", property_getter<Value, eph_m>, nullptr,
     "Estimated horizontal accuracy radius in metres, expected to be\nnon-negative, or `None`.", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

constexpr auto DOC = docstring(SIGNATURE,
                               "A single GPS/GNSS fix: position, optional heading, and optional speed.\n\n"
                               "Raises `ValueError` when `gps_time` and `sys_time` are both `None`.\n"
                               "All `datetime` arguments must be timezone-aware.\n"
                               "`lat` is expected in [-90, 90] degrees, `lon` in [-180, 180], `heading` in\n"
                               "[0, 360), `speed_mps` in m/s and `eph_m` in metres, both non-negative.\n"
                               "These are data quality expectations, not parse rules.\n"
                               "The SDK writes every value it is given, NaN included: a recorder that\n"
                               "captured bad data must be able to write it.\n"
                               "An absent `heading`, `speed_mps` or `eph_m` is written as NaN: a NaN given\n"
                               "for one of the three reads back as `None`.");

// Equality compares contents, so hashing is switched off explicitly: hash(fix) raises TypeError,
// and a fix cannot be a dict key or set member.
PyType_Slot slots[] = {
    {Py_tp_doc, const_cast<char*>(DOC.data())},
    {Py_tp_new, reinterpret_cast<void*>(construct)},
    {Py_tp_dealloc, reinterpret_cast<void*>(destroy_instance<Value>)},
    {Py_tp_getset, properties},
    {Py_tp_repr, reinterpret_cast<void*>(repr_slot<Value, repr>)},
    {Py_tp_richcompare, reinterpret_cast<void*>(value_richcompare<Value>)},
    {Py_tp_hash, reinterpret_cast<void*>(PyObject_HashNotImplemented)},
    {0, nullptr},
};

// Without Py_TPFLAGS_BASETYPE Python code cannot subclass NavFix. The text before the last dot of
// the name becomes `__module__`.
PyType_Spec definition = {"_navolith_sdk.NavFix", instance_size<Value>(), 0, Py_TPFLAGS_DEFAULT, slots};

}  // namespace

// The function-local cache is shared by all calls, so type checks and new instances refer to the
// same class. The result can be null when building fails.
PyObject* nav_fix_class() {
    static ProcessCache cache;
    return build_class(cache, definition);
}

// Wraps a value that C++ code already holds. It goes round construct and make_nav_fix, so the
// both-times-absent rule is not checked here.
PyObject* new_nav_fix(NavFix value) {
    return new_instance_of(nav_fix_class, std::move(value));
}

}  // namespace navolith::py
