/*
 * Converts between Python enumeration members and the core's enum values, matching them by member
 * name and not by number. Into the core, member_by_name first compares object identity with
 * members seen before, and on a miss checks the class and compares names. Out of the core,
 * member_of fetches the attribute with the core's name from the class. Both directions get their
 * class from enum_class, which loads it through a cache shared by the process.
 */
#include "convert/enums.hpp"

#include <array>
#include <string>
#include <string_view>

#include "toolkit/errors.hpp"
#include "toolkit/once.hpp"
#include "toolkit/ref.hpp"

namespace navolith::py {
namespace {

// The text serves both as the attribute to import and in error messages, so it must match the
// Python class name exactly.
const char* class_name(EnumClass which) {
    switch (which) {
        case EnumClass::Constellation:
            return "Constellation";
        case EnumClass::MarkerIcon:
            return "MarkerIcon";
        case EnumClass::TravelMode:
            return "TravelMode";
    }
    return "";
}

PyObject* load_enum_class(EnumClass which) {
    Ref found = Ref::steal(import_attribute("navolith_sdk.enums", class_name(which)));
    if (!found) return nullptr;
    // member_by_name_uncached passes the result to PyObject_IsInstance as a class, so anything
    // else is refused here. On success the caller receives a new reference.
    if (!PyType_Check(found.get())) {
        raise_type_error(std::string("navolith_sdk.enums.") + class_name(which) + " is not a class");
        return nullptr;
    }
    return found.release();
}

// The member name of an instance of the class, checked against the core's names.
template <class Value, std::size_t N>
std::optional<Value> member_by_name_uncached(PyObject* object, EnumClass which,
                                             const std::array<Value, N>& values,
                                             std::string_view (*member_name)(Value)) {
    PyObject* cls = enum_class(which);
    if (!cls) return std::nullopt;
    const int is_member = PyObject_IsInstance(object, cls);
    // A negative result means that the instance check itself raised; that error is passed on and
    // not replaced by the TypeError below.
    if (is_member < 0) return std::nullopt;
    if (is_member == 0) {
        raise_type_error(std::string("expected a ") + class_name(which) + " member, got " +
                         type_name(object));
        return std::nullopt;
    }
    Ref name = Ref::steal(PyObject_GetAttrString(object, "name"));
    if (!name) return std::nullopt;
    if (!PyUnicode_Check(name.get())) {
        raise_not_instance(name.get(), "str");
        return std::nullopt;
    }
    Py_ssize_t size = 0;
    const char* data = PyUnicode_AsUTF8AndSize(name.get(), &size);
    if (!data) return std::nullopt;
    // The view points into UTF-8 data owned by the `name` string, so it is valid only while that
    // reference is held.
    const std::string_view text(data, static_cast<std::size_t>(size));
    for (Value value : values) {
        if (member_name(value) == text) return value;
    }
    raise_value_error(std::string("this build has no ") + class_name(which) + "." + std::string(text));
    return std::nullopt;
}

template <class Value, std::size_t N>
std::optional<Value> member_by_name(PyObject* object, EnumClass which, const std::array<Value, N>& values,
                                    std::string_view (*member_name)(Value)) {
    // The members already converted, beside their values: a member is one object for the life of
    // its class, so the next conversion of it needs no lookup of its name. Each is held by
    // a strong reference for the life of the process.
    static std::array<PyObject*, N> seen{};
    // Comparing addresses is sound because the strong references stop a seen member's address from
    // being reused. Unfilled slots are null and match no object. The table belongs to the
    // instantiation, so two classes sharing one Value type and count would share it too.
    for (std::size_t i = 0; i < N; ++i) {
        if (seen[i] == object) return values[i];
    }
    auto value = member_by_name_uncached(object, which, values, member_name);
    // A failed conversion stores nothing, so the same wrong object is checked and refused again
    // next time. A filled slot is not replaced.
    for (std::size_t i = 0; value && i < N; ++i) {
        if (values[i] == *value && !seen[i]) seen[i] = Py_NewRef(object);
    }
    return value;
}

PyObject* member_of(EnumClass which, std::string_view member_name) {
    PyObject* cls = enum_class(which);
    if (!cls) return nullptr;
    // The copy supplies the terminating null that PyObject_GetAttrString needs and a string_view
    // does not promise.
    const std::string name(member_name);
    return PyObject_GetAttrString(cls, name.c_str());
}

// Casts 0 to N - 1 to the enum, so N = 3 gives the codes 0, 1 and 2. This requires the enumerators
// to be numbered from 0 without gaps.
template <class Value, std::size_t N>
constexpr std::array<Value, N> all_codes() {
    std::array<Value, N> values{};
    for (std::size_t i = 0; i < N; ++i) values[i] = static_cast<Value>(i);
    return values;
}

constexpr auto ALL_MARKER_ICONS = all_codes<MarkerIcon, MARKER_ICON_COUNT>();
constexpr auto ALL_KNOWN_TRAVEL_MODES = all_codes<KnownTravelMode, KNOWN_TRAVEL_MODE_COUNT>();

}  // namespace

PyObject* enum_class(EnumClass which) {
    // Indexed by the enumerator's value, 0 to 2; a new EnumClass needs a larger array and a case
    // in class_name.
    static std::array<ProcessCache, 3> caches;
    return caches[static_cast<std::size_t>(which)].get([which] { return load_enum_class(which); });
}

std::optional<Constellation> to_constellation(PyObject* object) {
    return member_by_name(object, EnumClass::Constellation, ALL_CONSTELLATIONS, &constellation_member_name);
}

std::optional<MarkerIcon> to_marker_icon(PyObject* object) {
    return member_by_name(object, EnumClass::MarkerIcon, ALL_MARKER_ICONS, &marker_icon_member_name);
}

std::optional<KnownTravelMode> to_known_travel_mode(PyObject* object) {
    // The core type is KnownTravelMode while the Python class is TravelMode; a member whose name
    // is not among the known modes gives a ValueError.
    return member_by_name(object, EnumClass::TravelMode, ALL_KNOWN_TRAVEL_MODES,
                          &known_travel_mode_member_name);
}

PyObject* from_constellation(Constellation value) {
    return member_of(EnumClass::Constellation, constellation_member_name(value));
}

PyObject* from_marker_icon(MarkerIcon value) {
    return member_of(EnumClass::MarkerIcon, marker_icon_member_name(value));
}

PyObject* from_known_travel_mode(KnownTravelMode value) {
    return member_of(EnumClass::TravelMode, known_travel_mode_member_name(value));
}

}  // namespace navolith::py
