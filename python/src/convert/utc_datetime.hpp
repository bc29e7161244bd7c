#pragma once
// Many timestamps to datetime objects: the datetime class and timezone.utc are looked up
// once, and each value costs one vectorcall of the constructor. Where the interpreter
// accepts it, the constructor gets the class's own pickled state (ten bytes) instead of
// seven int objects, which it unpacks without parsing arguments.

#include <Python.h>

#include <cstdint>
#include <optional>
#include <span>

#include "navolith/timestamp.hpp"
#include "toolkit/ref.hpp"

namespace navolith::py {

class UtcDatetimeMaker {
  public:
    // The maker, or nothing with the error set when the datetime module cannot be loaded.
    static std::optional<UtcDatetimeMaker> create();

    // A new datetime in UTC with tzinfo datetime.timezone.utc (a new reference).
    PyObject* make(Timestamp timestamp) const;
    PyObject* make_or_none(const std::optional<Timestamp>& timestamp) const;

  private:
    UtcDatetimeMaker(PyObject* datetime_class, PyObject* utc) : datetime_class_(datetime_class), utc_(utc) {}
    PyObject* make_from_fields(const CivilTime& civil) const;
    PyObject* make_from_state(const CivilTime& civil) const;
    // Whether the state form gives the same datetime as the fields on this interpreter;
    // nothing with the error set when the check itself failed.
    std::optional<bool> state_form_agrees() const;

    // The civil time of `timestamp`, the date worked out afresh only when the day changes:
    // a column's values mostly share their day with the one before.
    CivilTime civil_of(Timestamp timestamp) const;

    // The year as an int object, kept while consecutive values share it (a column mostly does).
    PyObject* year_object(std::int64_t year) const;

    PyObject* datetime_class_;  // borrowed from the process caches
    PyObject* utc_;
    bool state_form_ = false;
    // (state, utc), reused from call to call while nothing else holds it.
    mutable Ref state_args_;
    mutable Ref year_;
    mutable std::int64_t year_value_ = 0;
    // The day of the previous value: its first second and its civil time at midnight.
    mutable std::optional<std::int64_t> day_start_;
    mutable CivilTime midnight_;
};

// A new list of datetimes, one per timestamp.
PyObject* datetime_list(std::span<const Timestamp> timestamps);

}  // namespace navolith::py
