#pragma once
// Timestamps: timezone-aware datetime objects to core instants and back. The limited
// API has no datetime C API, so this works through the datetime module's own objects.

#include <Python.h>

#include <optional>

#include "navolith/timestamp.hpp"

namespace navolith::py {

// datetime.datetime and datetime.timezone.utc, cached for the life of the process (borrowed).
PyObject* datetime_class();
PyObject* utc_timezone();

// An aware datetime (subclasses too) as a UTC instant with microsecond precision.
std::optional<Timestamp> to_timestamp(PyObject* object);

// to_timestamp for the parameters of one call: a datetime given twice (both times of a
// fix from one clock reading) is converted once, where converting it ran no Python code
// and so cannot give another instant the second time.
class CallTimestamps {
  public:
    std::optional<Timestamp> operator()(PyObject* object);

  private:
    PyObject* last_object_ = nullptr;  // an argument of the call (borrowed)
    Timestamp last_;
};

// A new datetime in UTC with tzinfo datetime.timezone.utc; the datetime constructor's
// ValueError for an instant whose UTC year is outside 1..9999.
PyObject* from_timestamp(Timestamp timestamp);
PyObject* timestamp_or_none(const std::optional<Timestamp>& timestamp);

}  // namespace navolith::py
