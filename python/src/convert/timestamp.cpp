#include "convert/timestamp.hpp"

#include <array>
#include <atomic>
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
    Count
};
constexpr std::array<const char*, static_cast<std::size_t>(Name::Count)> NAME_TEXTS = {
    "days", "seconds", "microseconds", "year",        "month", "day",
    "hour", "minute",  "second",       "microsecond", "tzinfo"};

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

// A datetime's fields, year to microsecond, then its zone.
constexpr std::array<Name, 8> FIELD_NAMES = {Name::Year,   Name::Month,  Name::Day,         Name::Hour,
                                             Name::Minute, Name::Second, Name::Microsecond, Name::Tzinfo};
constexpr std::size_t TZINFO_FIELD = 7;

// The getters of FIELD_NAMES on the datetime class. Each is a data descriptor of the
// class, which cannot be changed, so for an exact datetime calling it gives what the
// attribute lookup gives, without the lookup.
class FieldGetters {
  public:
    // The getters, or nullptr (no error set) where the class's attributes are not data
    // descriptors (attribute lookup serves then). Looked up once per process.
    static const FieldGetters* find() {
        static FieldGetters kept;
        static std::atomic<int> state{0};  // 0 not looked up, 1 kept, -1 not usable
        if (const int known = state.load(std::memory_order_acquire); known != 0) {
            return known == 1 ? &kept : nullptr;
        }
        FieldGetters found;
        const bool usable = found.look_up();
        // The look-up may run Python code, and so another thread may have finished one
        // meanwhile; no Python code runs from here on, so no thread runs in between.
        if (state.load(std::memory_order_acquire) != 0) {
            found.release();
        } else if (usable) {
            kept = found;
            state.store(1, std::memory_order_release);
        } else {
            state.store(-1, std::memory_order_release);
        }
        return state.load(std::memory_order_acquire) == 1 ? &kept : nullptr;
    }

    // The field `index` of the exact datetime `datetime` (a new reference).
    PyObject* read(std::size_t index, PyObject* datetime) const {
        return getters_[index](descriptors_[index], datetime, reinterpret_cast<PyObject*>(Py_TYPE(datetime)));
    }

  private:
    bool look_up() {
        PyObject* datetime = datetime_class();
        auto* type = reinterpret_cast<PyTypeObject*>(datetime);
        const bool generic = datetime && PyType_GetSlot(type, Py_tp_getattro) ==
                                             reinterpret_cast<void*>(PyObject_GenericGetAttr);
        for (std::size_t i = 0; generic && i < FIELD_NAMES.size(); ++i) {
            PyObject* name = interned_name(FIELD_NAMES[i]);
            descriptors_[i] = name ? PyObject_GetAttr(datetime, name) : nullptr;
            if (!descriptors_[i]) break;
            PyTypeObject* kind = Py_TYPE(descriptors_[i]);
            getters_[i] = reinterpret_cast<descrgetfunc>(PyType_GetSlot(kind, Py_tp_descr_get));
            if (!getters_[i] || !PyType_GetSlot(kind, Py_tp_descr_set)) break;
            if (i + 1 == FIELD_NAMES.size()) return true;
        }
        PyErr_Clear();
        release();
        return false;
    }

    void release() {
        for (PyObject*& descriptor : descriptors_) Py_CLEAR(descriptor);
    }

    std::array<PyObject*, FIELD_NAMES.size()> descriptors_{};  // kept for the life of the process
    std::array<descrgetfunc, FIELD_NAMES.size()> getters_{};
};

// The field `index` of FIELD_NAMES of `datetime` (a new reference): by the getters when
// given, else by attribute lookup.
PyObject* read_field(PyObject* datetime, std::size_t index, const FieldGetters* getters) {
    if (getters) return getters->read(index, datetime);
    PyObject* name = interned_name(FIELD_NAMES[index]);
    return name ? PyObject_GetAttr(datetime, name) : nullptr;
}

// year, month, day, hour, minute, second, microsecond
using LocalFields = std::array<long long, 7>;

std::optional<LocalFields> local_fields(PyObject* datetime, const FieldGetters* getters) {
    LocalFields fields{};
    for (std::size_t i = 0; i < fields.size(); ++i) {
        Ref value = Ref::steal(read_field(datetime, i, getters));
        if (!value) return std::nullopt;
        fields[i] = PyLong_AsLongLong(value.get());
        if (fields[i] == -1 && PyErr_Occurred()) return std::nullopt;
    }
    return fields;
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
    const FieldGetters* getters = is_exact ? FieldGetters::find() : nullptr;
    Ref read_tzinfo = Ref::steal(read_field(object, TZINFO_FIELD, getters));
    if (!read_tzinfo) return std::nullopt;
    PyObject* tzinfo = read_tzinfo.get();
    if (tzinfo == Py_None) {
        raise_type_error("expected a datetime with non-None tzinfo");
        return std::nullopt;
    }
    bool called = false;
    auto offset = zone_offset_seconds(tzinfo, called);
    if (!offset) return std::nullopt;
    auto fields = local_fields(object, getters);
    if (!fields) return std::nullopt;
    const LocalFields& f = *fields;
    const std::int64_t days = days_from_civil(f[0], static_cast<unsigned>(f[1]), static_cast<unsigned>(f[2]));
    const std::int64_t seconds = days * SECONDS_PER_DAY + f[3] * 3600 + f[4] * 60 + f[5] - *offset;
    auto timestamp = Timestamp::from_parts(seconds, static_cast<std::uint32_t>(f[6]) * 1000U);
    if (!timestamp) {
        raise_incompatible(object);
        return std::nullopt;
    }
    pure = getters && !called;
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
