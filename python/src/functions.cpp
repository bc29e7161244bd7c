// The module-level functions: speed conversions, enumeration name lookups, the SNR
// sentinel test and the core's table of enumeration members.
#include "functions.hpp"

#include <array>
#include <bit>
#include <cstdint>

#include "convert/enums.hpp"
#include "convert/scalars.hpp"
#include "navolith/enums.hpp"
#include "navolith/errors.hpp"
#include "toolkit/args.hpp"
#include "toolkit/errors.hpp"
#include "toolkit/heap_type.hpp"
#include "toolkit/ref.hpp"

namespace navolith::py {
namespace {

// The doubles nearest to 1/3.6 and to 1852/3600. Every SDK multiplies or divides by
// exactly these, so a speed converts to the same float everywhere.
constexpr double MPS_PER_KMH = std::bit_cast<double>(std::uint64_t{0x3FD1C71C71C71C72});
constexpr double MPS_PER_KNOT = std::bit_cast<double>(std::uint64_t{0x3FE07654320FEDCC});
// Ties the bit patterns to readable decimals, so a mistyped digit in either constant stops the
// build.
static_assert(MPS_PER_KMH == 0.2777777777777778);
static_assert(MPS_PER_KNOT == 0.5144444444444445);

// The single argument of a one-parameter function, converted by `convert`.
template <class Convert>
auto single_argument(const Signature& signature, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames,
                     Convert&& convert) -> decltype(convert(args[0])) {
    // The return type is the converter's own optional, so an empty result means failure for both
    // parsing and conversion. The args[0] in the decltype is never evaluated, which matters when
    // the call has no arguments.
    auto arguments = parse_arguments(signature, args, nargs, kwnames);
    if (!arguments) return std::nullopt;
    // Slot 0 is filled once parsing succeeds, provided the signature declares its parameter
    // without a default, as those in this file do.
    return convert_argument(signature.parameters()[0].name, (*arguments)[0], convert);
}

// Operation is a template argument, so the four speed functions share one body and differ only in
// their signature and arithmetic. A null return passes on the exception that parsing or conversion
// raised.
template <double (*Operation)(double)>
PyObject* speed_function(const Signature& signature, PyObject* const* args, Py_ssize_t nargs,
                         PyObject* kwnames) {
    auto speed = single_argument(signature, args, nargs, kwnames, to_double);
    if (!speed) return nullptr;
    return PyFloat_FromDouble(Operation(*speed));
}

// 10 m/s gives about 36 km/h. Dividing by the shared constant, not multiplying by 3.6, keeps the
// result bit for bit the same as in the other SDKs.
double kmh_from_mps_value(double mps) {
    return mps / MPS_PER_KMH;
}
// The product with the constant can differ in the last place from kmh / 3.6, so the two forms are
// not interchangeable.
double mps_from_kmh_value(double kmh) {
    return kmh * MPS_PER_KMH;
}
// 10 m/s gives about 19.44 knots.
double knots_from_mps_value(double mps) {
    return mps / MPS_PER_KNOT;
}
// 10 knots gives about 5.144 m/s.
double mps_from_knots_value(double knots) {
    return knots * MPS_PER_KNOT;
}

PyObject* kmh_from_mps(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    // Static, so the text is parsed on the first call only and the keyword names interned by the
    // signature are kept for later calls. The name in parentheses is what Python callers may pass
    // as a keyword, so renaming it breaks them.
    static const Signature signature("kmh_from_mps(mps)");
    return speed_function<kmh_from_mps_value>(signature, args, nargs, kwnames);
}

PyObject* mps_from_kmh(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    static const Signature signature("mps_from_kmh(kmh)");
    return speed_function<mps_from_kmh_value>(signature, args, nargs, kwnames);
}

PyObject* knots_from_mps(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    static const Signature signature("knots_from_mps(mps)");
    return speed_function<knots_from_mps_value>(signature, args, nargs, kwnames);
}

PyObject* mps_from_knots(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    static const Signature signature("mps_from_knots(knots)");
    return speed_function<mps_from_knots_value>(signature, args, nargs, kwnames);
}

PyObject* marker_icon_from_name(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    static const Signature signature("marker_icon_from_name(name)");
    auto name = single_argument(signature, args, nargs, kwnames, to_text);
    if (!name) return nullptr;
    // The namespace is spelled out because the wrapper of the same name hides the core's function
    // here.
    auto icon = navolith::marker_icon_from_name(*name);
    // An unknown name comes back as an error value, not a C++ exception, and has to be turned into
    // a Python exception before null is returned.
    if (!icon) {
        raise_error(icon.error());
        return nullptr;
    }
    return from_marker_icon(*icon);
}

PyObject* constellation_from_name(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    static const Signature signature("constellation_from_name(name)");
    auto name = single_argument(signature, args, nargs, kwnames, to_text);
    if (!name) return nullptr;
    // Qualified for the same reason as in marker_icon_from_name: the bare name would find this
    // wrapper.
    auto constellation = navolith::constellation_from_name(*name);
    if (!constellation) {
        raise_error(constellation.error());
        return nullptr;
    }
    return from_constellation(*constellation);
}

PyObject* snr_is_no_data_sentinel(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    static const Signature signature("snr_is_no_data_sentinel(snr)");
    // Narrowing comes before the test, so a double near the edge of the tolerance gets the same
    // answer as the 32-bit value that is stored.
    auto snr = single_argument(signature, args, nargs, kwnames, to_float32);
    if (!snr) return nullptr;
    return from_bool(is_snr_no_data_sentinel(*snr));
}

// [(name, value), ...] for the members of one class, in the core's order.
template <class Value, class MakeValue>
Ref member_list(std::size_t count, std::string_view (*member_name)(Value), MakeValue&& make_value) {
    // An empty Ref means failure, while a count of zero gives a real list with no items.
    Ref list = Ref::steal(PyList_New(0));
    if (!list) return {};
    // Codes run from 0 to count - 1 without gaps, so the enumerations passed in must be numbered
    // that way. A member's position in the list equals its code.
    for (std::size_t code = 0; code < count; ++code) {
        const auto member = static_cast<Value>(code);
        Ref name = Ref::steal(from_text(member_name(member)));
        Ref value = Ref::steal(make_value(member));
        if (!name || !value) return {};
        // The tuple and the list take their own references, so the Refs of this round can let go
        // of theirs at the end of it.
        Ref pair = Ref::steal(PyTuple_Pack(2, name.get(), value.get()));
        if (!pair || PyList_Append(list.get(), pair.get()) < 0) return {};
    }
    return list;
}

PyObject* native_sdk_enum_members(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    static const Signature signature("_native_sdk_enum_members()");
    // The signature has no parameters, so the parse serves only to reject arguments: one
    // positional argument raises "_native_sdk_enum_members() takes 0 positional arguments but 1
    // was given".
    if (!parse_arguments(signature, args, nargs, kwnames)) return nullptr;
    // Constellation and MarkerIcon members have their integer code as value; TravelMode members
    // have a text name instead.
    auto code_of = [](auto member) { return PyLong_FromLong(static_cast<long>(member)); };
    const std::array<std::pair<const char*, Ref>, 3> entries = {{
        {"Constellation", member_list(ALL_CONSTELLATIONS.size(), &constellation_member_name, code_of)},
        {"MarkerIcon", member_list(MARKER_ICON_COUNT, &marker_icon_member_name, code_of)},
        {"TravelMode",
         member_list(KNOWN_TRAVEL_MODE_COUNT, &known_travel_mode_member_name,
                     [](KnownTravelMode mode) { return from_text(known_travel_mode_name(mode)); })},
    }};
    Ref dict = Ref::steal(PyDict_New());
    if (!dict) return nullptr;
    for (const auto& [key, list] : entries) {
        // A list that could not be built shows up here as an empty Ref. The dict keeps insertion
        // order, so the classes appear in the order of entries.
        if (!list || PyDict_SetItemString(dict.get(), key, list.get()) < 0) return nullptr;
    }
    return dict.release();
}

// These flags make the interpreter pass an argument array, a count and a tuple of keyword names.
// They must match the parameter lists of the functions above, because as_method's result carries
// no such check at the call.
constexpr int FASTCALL = METH_FASTCALL | METH_KEYWORDS;

// Function objects keep a pointer to their row, so the table needs static storage. It is read as a
// span and has no closing null row. Python takes the text before "--" as the signature shown by
// inspect, so it should agree with the Signature string in the function. The row names must also
// match those in the module's registration list, where a name without a row is skipped without an
// error.
std::array<PyMethodDef, 8> FUNCTIONS = {{
    {"constellation_from_name", as_method(constellation_from_name), FASTCALL,
     "constellation_from_name(name)\n--\n\n"
     "The `Constellation` member named by ``name``, e.g. ``\"beidou\"``.\n\n"
     "Raises ``ValueError`` for a name outside the set."},
    {"marker_icon_from_name", as_method(marker_icon_from_name), FASTCALL,
     "marker_icon_from_name(name)\n--\n\n"
     "The `MarkerIcon` member named by ``name``, e.g. ``\"satellite_lost\"``.\n\n"
     "Raises ``ValueError`` for a name outside the set."},
    {"mps_from_kmh", as_method(mps_from_kmh), FASTCALL,
     "mps_from_kmh(kmh)\n--\n\n"
     "Convert a speed in km/h to m/s, the unit ``NavFix.speed_mps`` takes.\n\n"
     "Every SDK converts ``kmh`` to the same float. ``kmh / 3.6`` differs from it\n"
     "in the last place for some values, 23.2 among them."},
    {"mps_from_knots", as_method(mps_from_knots), FASTCALL,
     "mps_from_knots(knots)\n--\n\n"
     "Convert a speed in knots to m/s, the unit ``NavFix.speed_mps`` takes.\n\n"
     "Every SDK converts ``knots`` to the same float."},
    {"kmh_from_mps", as_method(kmh_from_mps), FASTCALL,
     "kmh_from_mps(mps)\n--\n\nConvert a speed in m/s to km/h."},
    {"knots_from_mps", as_method(knots_from_mps), FASTCALL,
     "knots_from_mps(mps)\n--\n\nConvert a speed in m/s to knots."},
    {"snr_is_no_data_sentinel", as_method(snr_is_no_data_sentinel), FASTCALL,
     "snr_is_no_data_sentinel(snr)\n--\n\n"
     "Whether ``snr`` is the SNR some receiver firmware sends when it has no\n"
     "measurement: 99 dB-Hz, within the tolerance the native SDK sets.\n\n"
     "The function rounds ``snr`` to a 32-bit float first, as ``Satellite`` stores it."},
    {"_native_sdk_enum_members", as_method(native_sdk_enum_members), FASTCALL,
     "_native_sdk_enum_members()\n--\n\n"
     "The name and the ``.value`` of every ``navolith_sdk.enums`` member the native SDK\n"
     "defines, keyed by class name, in the native SDK's variant order."},
}};

}  // namespace

// The span refers to the table itself, not to a copy, so pointers to its rows stay valid after the
// call.
std::span<PyMethodDef> module_functions() {
    return FUNCTIONS;
}

}  // namespace navolith::py
