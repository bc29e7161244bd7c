#include "convert/timestamp.hpp"

#include <array>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "toolkit/errors.hpp"
#include "toolkit/once.hpp"
#include "toolkit/ref.hpp"

namespace navolith::py {
namespace {

constexpr std::int64_t SECONDS_PER_DAY = 86'400;
constexpr std::int64_t MICROS_PER_SECOND = 1'000'000;

std::optional<long long> integer_attribute(PyObject* object, const char* name) {
    Ref value = Ref::steal(PyObject_GetAttrString(object, name));
    if (!value) return std::nullopt;
    const long long number = PyLong_AsLongLong(value.get());
    if (number == -1 && PyErr_Occurred()) return std::nullopt;
    return number;
}

// The offset of `tzinfo` in whole seconds (a fraction dropped toward zero).
std::optional<std::int64_t> fixed_offset_seconds(PyObject* tzinfo) {
    Ref offset = Ref::steal(PyObject_CallMethod(tzinfo, "utcoffset", "O", Py_None));
    if (!offset) return std::nullopt;
    if (offset.get() == Py_None) {
        Ref repr = Ref::steal(PyObject_Repr(tzinfo));
        if (!repr) return std::nullopt;
        raise_type_error(text_of(repr.get()) + " is not a fixed offset timezone");
        return std::nullopt;
    }
    auto days = integer_attribute(offset.get(), "days");
    if (!days) return std::nullopt;
    auto seconds = integer_attribute(offset.get(), "seconds");
    if (!seconds) return std::nullopt;
    auto micros = integer_attribute(offset.get(), "microseconds");
    if (!micros) return std::nullopt;
    // A timedelta keeps its days within +-999999999: no overflow in microseconds.
    const std::int64_t total_micros = (*days * SECONDS_PER_DAY + *seconds) * MICROS_PER_SECOND + *micros;
    const std::int64_t whole_seconds = total_micros / MICROS_PER_SECOND;
    if (std::llabs(whole_seconds) >= SECONDS_PER_DAY) {
        raise_value_error("fixed offset out of bounds");
        return std::nullopt;
    }
    return whole_seconds;
}

struct LocalFields {
    std::array<long long, 7> values{};  // year, month, day, hour, minute, second, microsecond
};

std::optional<LocalFields> local_fields(PyObject* datetime) {
    static constexpr std::array<const char*, 7> NAMES = {"year",   "month",  "day",        "hour",
                                                         "minute", "second", "microsecond"};
    LocalFields fields;
    for (std::size_t i = 0; i < NAMES.size(); ++i) {
        auto value = integer_attribute(datetime, NAMES[i]);
        if (!value) return std::nullopt;
        fields.values[i] = *value;
    }
    return fields;
}

void raise_incompatible(PyObject* datetime) {
    Ref repr = Ref::steal(PyObject_Repr(datetime));
    if (!repr) return;
    raise_value_error("The datetime " + text_of(repr.get()) + " contains an incompatible timezone");
}

}  // namespace

PyObject* datetime_class() {
    static ProcessCache cache;
    return cache.get([] { return import_attribute("datetime", "datetime"); });
}

PyObject* utc_timezone() {
    static ProcessCache cache;
    return cache.get([]() -> PyObject* {
        Ref timezone = Ref::steal(import_attribute("datetime", "timezone"));
        if (!timezone) return nullptr;
        return PyObject_GetAttrString(timezone.get(), "utc");
    });
}

std::optional<Timestamp> to_timestamp(PyObject* object) {
    PyObject* datetime = datetime_class();
    if (!datetime) return std::nullopt;
    const int is_datetime = PyObject_IsInstance(object, datetime);
    if (is_datetime < 0) return std::nullopt;
    if (is_datetime == 0) {
        raise_not_instance(object, "datetime");
        return std::nullopt;
    }
    Ref tzinfo = Ref::steal(PyObject_GetAttrString(object, "tzinfo"));
    if (!tzinfo) return std::nullopt;
    if (tzinfo.get() == Py_None) {
        raise_type_error("expected a datetime with non-None tzinfo");
        return std::nullopt;
    }
    auto offset = fixed_offset_seconds(tzinfo.get());
    if (!offset) return std::nullopt;
    auto fields = local_fields(object);
    if (!fields) return std::nullopt;
    const auto& f = fields->values;
    const std::int64_t days = days_from_civil(f[0], static_cast<unsigned>(f[1]), static_cast<unsigned>(f[2]));
    const std::int64_t seconds = days * SECONDS_PER_DAY + f[3] * 3600 + f[4] * 60 + f[5] - *offset;
    auto timestamp = Timestamp::from_parts(seconds, static_cast<std::uint32_t>(f[6]) * 1000U);
    if (!timestamp) {
        raise_incompatible(object);
        return std::nullopt;
    }
    return timestamp;
}

PyObject* from_timestamp(Timestamp timestamp) {
    PyObject* datetime = datetime_class();
    if (!datetime) return nullptr;
    PyObject* utc = utc_timezone();
    if (!utc) return nullptr;
    const CivilTime civil = to_civil(timestamp);
    return PyObject_CallFunction(datetime, "LIIIIIIO", static_cast<long long>(civil.year), civil.month,
                                 civil.day, civil.hour, civil.minute, civil.second,
                                 static_cast<unsigned>(civil.nanos / 1000U), utc);
}

PyObject* timestamp_or_none(const std::optional<Timestamp>& timestamp) {
    if (!timestamp) Py_RETURN_NONE;
    return from_timestamp(*timestamp);
}

}  // namespace navolith::py
