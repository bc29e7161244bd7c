#pragma once
// Enumeration members: the classes live in navolith_sdk.enums and are looked up once
// per process; members cross the boundary by their upper-case member name.

#include <Python.h>

#include <optional>

#include "navolith/enums.hpp"

namespace navolith::py {

enum class EnumClass { Constellation, MarkerIcon, TravelMode };

// The class `navolith_sdk.enums.{name}` (borrowed); TypeError when the attribute is not a class.
PyObject* enum_class(EnumClass which);

// A member of the class: TypeError "expected a {class} member, got {type}" for any
// other object, ValueError "this build has no {class}.{name}" for a member name the
// core lacks.
std::optional<Constellation> to_constellation(PyObject* object);
std::optional<MarkerIcon> to_marker_icon(PyObject* object);
std::optional<KnownTravelMode> to_known_travel_mode(PyObject* object);

// The member of the class whose name is the core value's member name (a new reference).
PyObject* from_constellation(Constellation value);
PyObject* from_marker_icon(MarkerIcon value);
PyObject* from_known_travel_mode(KnownTravelMode value);

}  // namespace navolith::py
