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

// The attribute names read here, as interned strs made once per process: looking an
// attribute up by one costs no new string per call.
enum class Name : std::size_t {
    Days,
    Seconds,
    Microseconds,
    Year,
    Month,
    Day,
    Hour,
    Minute,
    Second,
    Microsecond,
    Tzinfo,
    Reduce,
    Count
};
constexpr std::array<const char*, static_cast<std::size_t>(Name::Count)> NAME_TEXTS = {
    "days", "seconds", "microseconds", "year",        "month",  "day",
    "hour", "minute",  "second",       "microsecond", "tzinfo", "__reduce__"};

PyObject* interned_name(Name name) {
    static std::array<ProcessCache, NAME_TEXTS.size()> caches;
    const auto i = static_cast<std::size_t>(name);
    return caches[i].get([i] { return PyUnicode_InternFromString(NAME_TEXTS[i]); });
}

std::optional<long long> integer_attribute(PyObject* object, PyObject* name) {
    if (!name) return std::nullopt;
    Ref value = Ref::steal(PyObject_GetAttr(object, name));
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
    auto days = integer_attribute(offset.get(), interned_name(Name::Days));
    if (!days) return std::nullopt;
    auto seconds = integer_attribute(offset.get(), interned_name(Name::Seconds));
    if (!seconds) return std::nullopt;
    auto micros = integer_attribute(offset.get(), interned_name(Name::Microseconds));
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
    const std::array<PyObject*, 7> names = {interned_name(Name::Year),       interned_name(Name::Month),
                                            interned_name(Name::Day),        interned_name(Name::Hour),
                                            interned_name(Name::Minute),     interned_name(Name::Second),
                                            interned_name(Name::Microsecond)};
    LocalFields fields;
    for (std::size_t i = 0; i < names.size(); ++i) {
        auto value = integer_attribute(datetime, names[i]);
        if (!value) return std::nullopt;
        fields.values[i] = *value;
    }
    return fields;
}

// An exact datetime's fields and zone as its pickled state holds them: ten bytes of year
// (two), month, day, hour, minute, second and microsecond (three), big-endian, then the
// zone when it has one. One call gives them all, where the attributes take eight (and
// cost twice as much). The zone is borrowed from `reduced`, which the caller keeps.
struct DatetimeState {
    LocalFields fields;
    PyObject* tzinfo = nullptr;
    Ref reduced;
};

PyObject* datetime_class_reduce() {
    static ProcessCache cache;
    return cache.get([]() -> PyObject* {
        PyObject* datetime = datetime_class();
        PyObject* reduce = interned_name(Name::Reduce);
        return datetime && reduce ? PyObject_GetAttr(datetime, reduce) : nullptr;
    });
}

// Nothing, with no error set, when the state is not in that form (the attributes serve).
// For an exact datetime only: its class's __reduce__ is called directly, with no lookup.
std::optional<DatetimeState> datetime_state(PyObject* datetime) {
    PyObject* reduce = datetime_class_reduce();
    DatetimeState read;
    read.reduced = reduce ? Ref::steal(PyObject_Vectorcall(reduce, &datetime, 1, nullptr)) : Ref();
    PyObject* reduced = read.reduced.get();
    if (!reduced) {
        PyErr_Clear();
        return std::nullopt;
    }
    if (!PyTuple_Check(reduced) || PyTuple_Size(reduced) != 2) return std::nullopt;
    PyObject* arguments = PyTuple_GetItem(reduced, 1);
    if (!PyTuple_Check(arguments)) return std::nullopt;
    const Py_ssize_t count = PyTuple_Size(arguments);
    if (count < 1 || count > 2) return std::nullopt;
    PyObject* state = PyTuple_GetItem(arguments, 0);
    char* bytes = nullptr;
    Py_ssize_t size = 0;
    if (!PyBytes_Check(state) || PyBytes_AsStringAndSize(state, &bytes, &size) < 0 || size != 10) {
        PyErr_Clear();
        return std::nullopt;
    }
    const auto* b = reinterpret_cast<const unsigned char*>(bytes);
    if ((b[2] & 0x80) != 0) return std::nullopt;  // a fold bit: not the form read here
    read.fields.values = {b[0] << 8 | b[1], b[2], b[3], b[4], b[5], b[6], b[7] << 16 | b[8] << 8 | b[9]};
    read.tzinfo = count == 2 ? PyTuple_GetItem(arguments, 1) : Py_None;
    return read;
}

PyObject* timezone_class() {
    static ProcessCache cache;
    return cache.get([] { return import_attribute("datetime", "timezone"); });
}

// The offsets of the few fixed-offset zones a program uses, by the zone object. Only
// instances of datetime.timezone are kept: that class cannot be subclassed and its
// objects never change, so an offset once read stays right. Each kept zone is held by a
// strong reference, so its address is never reused while it is here.
class ZoneOffsets {
  public:
    std::optional<std::int64_t> find(PyObject* tzinfo) const {
        for (const Entry& entry : entries_) {
            if (entry.zone == tzinfo) return entry.seconds;
        }
        return std::nullopt;
    }
    void keep(PyObject* tzinfo, std::int64_t seconds) {
        Entry& slot = entries_[next_];
        next_ = (next_ + 1) % entries_.size();
        Py_XDECREF(slot.zone);
        slot = Entry{Py_NewRef(tzinfo), seconds};
    }

  private:
    struct Entry {
        PyObject* zone = nullptr;  // kept for the life of the process (no destructor at exit)
        std::int64_t seconds = 0;
    };
    std::array<Entry, 4> entries_{};
    std::size_t next_ = 0;
};

// The offset of an aware datetime's zone in whole seconds: timezone.utc and the zones
// already seen without a call (`called` stays false), any other through utcoffset(None)
// as fixed_offset_seconds.
std::optional<std::int64_t> zone_offset_seconds(PyObject* tzinfo, bool& called) {
    static ZoneOffsets known;
    PyObject* utc = utc_timezone();
    if (!utc) return std::nullopt;
    if (tzinfo == utc) return 0;
    if (auto seconds = known.find(tzinfo)) return seconds;
    called = true;
    auto seconds = fixed_offset_seconds(tzinfo);
    if (!seconds) return std::nullopt;
    PyObject* timezone = timezone_class();
    if (!timezone) return std::nullopt;
    if (Py_TYPE(tzinfo) == reinterpret_cast<PyTypeObject*>(timezone)) known.keep(tzinfo, *seconds);
    return seconds;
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

namespace {

// `pure` tells whether the conversion ran no Python code: an exact datetime (immutable)
// whose zone needed no call, so the same object always gives the same instant.
std::optional<Timestamp> convert_timestamp(PyObject* object, bool& pure) {
    PyObject* datetime = datetime_class();
    if (!datetime) return std::nullopt;
    const bool is_exact = Py_TYPE(object) == reinterpret_cast<PyTypeObject*>(datetime);
    const int is_datetime = is_exact ? 1 : PyObject_IsInstance(object, datetime);
    if (is_datetime < 0) return std::nullopt;
    if (is_datetime == 0) {
        raise_not_instance(object, "datetime");
        return std::nullopt;
    }
    // An exact datetime gives its fields and zone in one call; any other reads them one by one.
    std::optional<DatetimeState> state;
    if (is_exact) state = datetime_state(object);
    Ref read_tzinfo;
    PyObject* tzinfo = nullptr;
    if (state) {
        tzinfo = state->tzinfo;
    } else {
        PyObject* tzinfo_name = interned_name(Name::Tzinfo);
        if (!tzinfo_name) return std::nullopt;
        read_tzinfo = Ref::steal(PyObject_GetAttr(object, tzinfo_name));
        if (!read_tzinfo) return std::nullopt;
        tzinfo = read_tzinfo.get();
    }
    if (tzinfo == Py_None) {
        raise_type_error("expected a datetime with non-None tzinfo");
        return std::nullopt;
    }
    bool called = false;
    auto offset = zone_offset_seconds(tzinfo, called);
    if (!offset) return std::nullopt;
    std::optional<LocalFields> fields = state ? std::optional(state->fields) : local_fields(object);
    if (!fields) return std::nullopt;
    const auto& f = fields->values;
    const std::int64_t days = days_from_civil(f[0], static_cast<unsigned>(f[1]), static_cast<unsigned>(f[2]));
    const std::int64_t seconds = days * SECONDS_PER_DAY + f[3] * 3600 + f[4] * 60 + f[5] - *offset;
    auto timestamp = Timestamp::from_parts(seconds, static_cast<std::uint32_t>(f[6]) * 1000U);
    if (!timestamp) {
        raise_incompatible(object);
        return std::nullopt;
    }
    pure = state.has_value() && !called;
    return timestamp;
}

}  // namespace

std::optional<Timestamp> to_timestamp(PyObject* object) {
    bool pure = false;
    return convert_timestamp(object, pure);
}

std::optional<Timestamp> CallTimestamps::operator()(PyObject* object) {
    if (last_object_ && object == last_object_) return last_;
    bool pure = false;
    auto timestamp = convert_timestamp(object, pure);
    if (timestamp && pure) {
        last_object_ = object;
        last_ = *timestamp;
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
