// Satellite and SatelliteReport: one tracked satellite, and the satellites tracked at one
// instant. Value equality, no hash.
#include <string>

#include "classes/classes.hpp"
#include "convert/enums.hpp"
#include "convert/scalars.hpp"
#include "convert/sequence.hpp"
#include "convert/timestamp.hpp"
#include "navolith/records.hpp"
#include "toolkit/args.hpp"
#include "toolkit/errors.hpp"
#include "toolkit/heap_type.hpp"
#include "toolkit/ref.hpp"

namespace navolith::py {
namespace {

// The constructors' signatures: their parsers, docstrings and pickled fields follow them.
constexpr char SATELLITE_SIGNATURE[] =
    "Satellite(constellation, prn, *, in_fix=False, elevation=None, azimuth=None, snr=None)";
// The order of names fixes the indexes used in construct_report: tracked is 0, gps_time 1 and
// sys_time 2.
constexpr char REPORT_SIGNATURE[] = "SatelliteReport(tracked, *, gps_time=None, sys_time=None)";

// ---- Satellite ---------------------------------------------------------------------

PyObject* construct_satellite(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
    // Parsed once, on the first call. Arguments are then converted in signature order, and the
    // first failure returns nullptr before the later ones are looked at.
    static const Signature signature(SATELLITE_SIGNATURE);
    auto a = parse_arguments(signature, args, kwargs);
    if (!a) return nullptr;
    // Wraps to_float32 so that None is accepted. The result has two levels: outer empty for a
    // failed conversion, inner empty for an absent value.
    auto optional_float32 = [](PyObject* o) { return to_optional(o, to_float32); };
    auto constellation = convert_argument("constellation", (*a)[0], to_constellation);
    if (!constellation) return nullptr;
    auto prn = convert_argument("prn", (*a)[1], to_uint32);
    if (!prn) return nullptr;
    // An omitted argument arrives as a null pointer. to_bool has no optional wrapper around it, so
    // the default false is supplied here. An explicit None is not null and does go to to_bool.
    auto in_fix = (*a)[2] ? convert_argument("in_fix", (*a)[2], to_bool) : std::optional<bool>(false);
    if (!in_fix) return nullptr;
    auto elevation = convert_argument("elevation", (*a)[3], optional_float32);
    if (!elevation) return nullptr;
    auto azimuth = convert_argument("azimuth", (*a)[4], optional_float32);
    if (!azimuth) return nullptr;
    auto snr = convert_argument("snr", (*a)[5], optional_float32);
    if (!snr) return nullptr;
    // The values are 32-bit already: widening them back is exact, so the core keeps them.
    auto widen = [](std::optional<float> v) { return v ? std::optional<double>(*v) : std::nullopt; };
    // make_satellite takes doubles, hence the widening. A float holding the nearest value to 0.1
    // becomes 0.10000000149011612, which narrows back to the same float. An absent value stays
    // absent. Unlike make_satellite_report, this call yields a Satellite directly, so there is no
    // error branch.
    Satellite satellite =
        make_satellite(*constellation, *prn, *in_fix, widen(*elevation), widen(*azimuth), widen(*snr));
    return make_instance(reinterpret_cast<PyObject*>(type), std::move(satellite));
}

PyObject* constellation(const Satellite& s) {
    // Hands Python the enum value, not the stored C++ one.
    return from_constellation(s.constellation);
}
PyObject* prn(const Satellite& s) {
    return PyLong_FromUnsignedLong(s.prn);
}
PyObject* in_fix(const Satellite& s) {
    return from_bool(s.in_fix);
}
PyObject* elevation(const Satellite& s) {
    return float_or_none(s.elevation);
}
PyObject* azimuth(const Satellite& s) {
    return float_or_none(s.azimuth);
}
PyObject* snr(const Satellite& s) {
    // Returns the stored reading even when snr_is_sentinel is true for it, so callers that average
    // signal levels need to check both attributes.
    return float_or_none(s.snr);
}
PyObject* snr_is_sentinel(const Satellite& s) {
    // The first operand guards the dereference: with no snr the answer is False and the predicate
    // does not run. False therefore covers both an ordinary reading and a missing one.
    return from_bool(s.snr && is_snr_no_data_sentinel(*s.snr));
}

std::string satellite_repr(const Satellite& s) {
    // Prints the constellation as Python source would name the member. The signal values and
    // in_fix are left out, so equal reprs do not imply equal satellites.
    return "Satellite(constellation=Constellation." +
           std::string(constellation_member_name(s.constellation)) + ", prn=" + std::to_string(s.prn) + ")";
}

// The attribute snr_is_no_data_sentinel is served by the C++ getter snr_is_sentinel. The rows have
// no setters, and the null row ends the table.
PyGetSetDef satellite_properties[] = {
    {"constellation", property_getter<Satellite, constellation>, nullptr, nullptr, nullptr},
    {"prn", property_getter<Satellite, prn>, nullptr, nullptr, nullptr},
    {"in_fix", property_getter<Satellite, in_fix>, nullptr, nullptr, nullptr},
    {"elevation", property_getter<Satellite, elevation>, nullptr,
     "Elevation above horizon in degrees, or `None`.", nullptr},
    {"azimuth", property_getter<Satellite, azimuth>, nullptr,
     "Azimuth from true north in degrees, or `None`.", nullptr},
    {"snr", property_getter<Satellite, snr>, nullptr,
     "Signal-to-noise ratio in dB-Hz, or `None`.\n\n"
     "The reader returns a stored value unchanged, which includes a reading\n"
     "for which `snr_is_no_data_sentinel()` returns `True`.",
     nullptr},
    {"snr_is_no_data_sentinel", property_getter<Satellite, snr_is_sentinel>, nullptr,
     "Whether `snr` holds a reading for which `snr_is_no_data_sentinel()`\nreturns `True`.", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

constexpr auto SATELLITE_DOC =
    docstring(SATELLITE_SIGNATURE,
              "One tracked satellite with optional signal metrics.\n\n"
              "`elevation`, `azimuth` and `snr` are stored as 32-bit floats: a value read\n"
              "back can differ from the value written in its eighth significant digit.");

// Value equality comes with hashing disabled, so satellites cannot be put in a set. To remove
// duplicates, compare them with == instead.
PyType_Slot satellite_slots[] = {
    {Py_tp_doc, const_cast<char*>(SATELLITE_DOC.data())},
    {Py_tp_new, reinterpret_cast<void*>(construct_satellite)},
    {Py_tp_dealloc, reinterpret_cast<void*>(destroy_instance<Satellite>)},
    {Py_tp_getset, satellite_properties},
    {Py_tp_repr, reinterpret_cast<void*>(repr_slot<Satellite, satellite_repr>)},
    {Py_tp_richcompare, reinterpret_cast<void*>(value_richcompare<Satellite>)},
    {Py_tp_hash, reinterpret_cast<void*>(PyObject_HashNotImplemented)},
    {0, nullptr},
};

PyType_Spec satellite_definition = {"_navolith_sdk.Satellite", instance_size<Satellite>(), 0,
                                    Py_TPFLAGS_DEFAULT, satellite_slots};

// ---- SatelliteReport ---------------------------------------------------------------

std::optional<Satellite> satellite_element(PyObject* object) {
    // Converter for one entry of tracked. The class is needed for the type check, and a null here
    // means that building it failed, so the empty result passes that failure on. The class
    // reference is used without being released.
    PyObject* type = satellite_class();
    if (!type) return std::nullopt;
    // Copies the C++ value out of the Python object, so the report keeps no reference to the
    // Satellite objects it was built from.
    return copy_value<Satellite>(object, type, "Satellite");
}

PyObject* construct_report(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
    static const Signature signature(REPORT_SIGNATURE);
    auto a = parse_arguments(signature, args, kwargs);
    if (!a) return nullptr;
    // Shared by both times of this call and captured by reference below, so it must outlive both
    // conversions.
    CallTimestamps times;
    auto optional_time = [&times](PyObject* o) { return to_optional(o, times); };
    // Converts the whole sequence before the times are looked at. One bad entry fails the
    // argument, and no partial list reaches the report.
    auto tracked =
        convert_argument("tracked", (*a)[0], [](PyObject* o) { return to_list(o, satellite_element); });
    if (!tracked) return nullptr;
    auto gps_time = convert_argument("gps_time", (*a)[1], optional_time);
    if (!gps_time) return nullptr;
    auto sys_time = convert_argument("sys_time", (*a)[2], optional_time);
    if (!sys_time) return nullptr;
    // The vector is moved, so tracked must not be read after this line. The times are passed as
    // inner optionals, and having both empty is the case that comes back as an error and is raised
    // as ValueError.
    auto report = make_satellite_report(std::move(*tracked), *gps_time, *sys_time);
    if (!report) {
        raise_error(report.error());
        return nullptr;
    }
    return make_instance(reinterpret_cast<PyObject*>(type), std::move(*report));
}

PyObject* tracked(const SatelliteReport& r) {
    // Builds a new list on each read. Appending to `report.tracked` changes that list only, not
    // the report, and a loop should read the attribute once, since each access copies all
    // satellites.
    Ref list = Ref::steal(PyList_New(0));
    if (!list) return nullptr;
    for (const Satellite& satellite : r.tracked) {
        Ref element = Ref::steal(new_satellite(satellite));
        // PyList_Append takes its own reference, so element can drop its one at the end of each
        // pass. On failure the Ref around list frees the partly filled list, and the exception
        // already set is passed on.
        if (!element || PyList_Append(list.get(), element.get()) < 0) return nullptr;
    }
    // Gives up ownership to the caller. Returning list.get() would hand back a list that the Ref
    // destroys on exit.
    return list.release();
}
PyObject* report_gps_time(const SatelliteReport& r) {
    return timestamp_or_none(r.gps_time);
}
PyObject* report_sys_time(const SatelliteReport& r) {
    return timestamp_or_none(r.sys_time);
}

std::string report_repr(const SatelliteReport& r) {
    // Prints the count, not the satellites: a report with 12 entries gives
    // `SatelliteReport(tracked=12)`.
    return "SatelliteReport(tracked=" + std::to_string(r.tracked.size()) + ")";
}

PyGetSetDef report_properties[] = {
    {"tracked", property_getter<SatelliteReport, tracked>, nullptr,
     "All satellites currently tracked (may include satellites not in the fix).", nullptr},
    {"gps_time", property_getter<SatelliteReport, report_gps_time>, nullptr,
     "GPS-domain timestamp (timezone-aware UTC), or `None` for a report\n"
     "constructed without one, or read from a file that stores none.",
     nullptr},
    {"sys_time", property_getter<SatelliteReport, report_sys_time>, nullptr,
     "System-clock timestamp at capture time (timezone-aware UTC), or `None`\n"
     "for a report constructed without one, or read from a file that stores\nnone.",
     nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

constexpr auto REPORT_DOC = docstring(REPORT_SIGNATURE,
                                      "A set of satellites tracked at a point in time.\n\n"
                                      "Raises `ValueError` when `gps_time` and `sys_time` are both `None`.\n"
                                      "Both must be timezone-aware `datetime.datetime` objects.");

// Equality is by value, so a report read twice from the same point compares equal although the
// objects differ. Hashing is off for the same reason as on Satellite.
PyType_Slot report_slots[] = {
    {Py_tp_doc, const_cast<char*>(REPORT_DOC.data())},
    {Py_tp_new, reinterpret_cast<void*>(construct_report)},
    {Py_tp_dealloc, reinterpret_cast<void*>(destroy_instance<SatelliteReport>)},
    {Py_tp_getset, report_properties},
    {Py_tp_repr, reinterpret_cast<void*>(repr_slot<SatelliteReport, report_repr>)},
    {Py_tp_richcompare, reinterpret_cast<void*>(value_richcompare<SatelliteReport>)},
    {Py_tp_hash, reinterpret_cast<void*>(PyObject_HashNotImplemented)},
    {0, nullptr},
};

PyType_Spec report_definition = {"_navolith_sdk.SatelliteReport", instance_size<SatelliteReport>(), 0,
                                 Py_TPFLAGS_DEFAULT, report_slots};

}  // namespace

// Used by satellite_element for its type check and by new_satellite for creation. Both must see
// the same class, or entries taken from one report would be refused when building another.
PyObject* satellite_class() {
    static ProcessCache cache;
    return build_class(cache, satellite_definition);
}

PyObject* satellite_report_class() {
    static ProcessCache cache;
    return build_class(cache, report_definition);
}

// Called by the tracked getter once per entry. The by-value parameter makes the copy that the new
// Python object then owns.
PyObject* new_satellite(Satellite value) {
    return new_instance_of(satellite_class, std::move(value));
}

// Also how NavPoint exposes its report. The value is not run through make_satellite_report, so a
// report with neither time, as a file may store, can still be shown.
PyObject* new_satellite_report(SatelliteReport value) {
    return new_instance_of(satellite_report_class, std::move(value));
}

}  // namespace navolith::py
