/*
 * Builds Python datetime objects in UTC from timestamps, by one of two routes: a ten-byte state
 * string or eight constructor arguments. The factory fetches the class and the timezone, then
 * builds one probe value both ways, and the state route is used only if the results agree. For
 * each timestamp, the civil time is worked out first and its year then decides whether the state
 * route applies. The const methods update mutable caches (day, year object, argument tuple) that
 * carry over from one value to the next.
 */
#include "convert/utc_datetime.hpp"

#include <array>

#include "convert/timestamp.hpp"
#include "toolkit/ref.hpp"

namespace navolith::py {

namespace {

// The years the state form can carry; the fields give the constructor's own error outside.
bool state_year(std::int64_t year) {
    // Year 10000 would still fit the state's two bytes, so the byte layout alone does not stop it.
    return year >= 1 && year <= 9999;
}

}  // namespace

std::optional<UtcDatetimeMaker> UtcDatetimeMaker::create() {
    PyObject* datetime = datetime_class();
    if (!datetime) return std::nullopt;
    PyObject* utc = utc_timezone();
    if (!utc) return std::nullopt;
    UtcDatetimeMaker maker(datetime, utc);
    auto agrees = maker.state_form_agrees();
    if (!agrees) return std::nullopt;
    maker.state_form_ = *agrees;
    return maker;
}

std::optional<bool> UtcDatetimeMaker::state_form_agrees() const {
    // Distinct values in the fields make a swapped byte show up. The 789012 microseconds become
    // 0x0C, 0x0A, 0x14, so the three-byte order is tested too.
    const CivilTime probe{2001, 2, 3, 4, 5, 6, 789'012'000};
    Ref by_fields = Ref::steal(make_from_fields(probe));
    // The fields are the reference form, so a failure here is a real error and its exception stays
    // set, unlike a failure of the state form below.
    if (!by_fields) return std::nullopt;
    Ref by_state = Ref::steal(make_from_state(probe));
    if (!by_state) {
        PyErr_Clear();  // an interpreter without the state form: the fields serve
        return false;
    }
    const int equal = PyObject_RichCompareBool(by_fields.get(), by_state.get(), Py_EQ);
    if (equal < 0) return std::nullopt;
    // Datetimes of different classes can compare equal, so the type is checked as well.
    return equal == 1 && Py_TYPE(by_state.get()) == Py_TYPE(by_fields.get());
}

PyObject* UtcDatetimeMaker::year_object(std::int64_t year) const {
    // Returns a borrowed pointer that lasts until the year changes. If the int could not be made,
    // year_ stays empty and the next call tries again.
    if (!year_ || year != year_value_) {
        year_ = Ref::steal(PyLong_FromLongLong(static_cast<long long>(year)));
        year_value_ = year;
    }
    return year_.get();
}

CivilTime UtcDatetimeMaker::civil_of(Timestamp timestamp) const {
    constexpr std::int64_t SECONDS_PER_DAY = 86'400;
    const std::int64_t seconds = timestamp.seconds();
    // A value before the cached day or past its end goes to the full conversion, so input need not
    // be sorted.
    if (day_start_ && seconds >= *day_start_ && seconds - *day_start_ < SECONDS_PER_DAY) {
        // Second 45296 of the day gives 45296 / 3600 = 12, 754 % 60 = 34 and 45296 % 60 = 56, so
        // 12:34:56.
        const auto of_day = static_cast<unsigned>(seconds - *day_start_);
        CivilTime civil = midnight_;
        civil.hour = of_day / 3600;
        civil.minute = of_day / 60 % 60;
        civil.second = of_day % 60;
        civil.nanos = timestamp.nanos();
        return civil;
    }
    const CivilTime civil = to_civil(timestamp);
    // Second 90061 is 01:01:01, so 3661 comes off and the day starts at 86400. day_start_ and
    // midnight_ describe the same day and must change together.
    day_start_ = seconds - (civil.hour * 3600 + civil.minute * 60 + civil.second);
    midnight_ = CivilTime{civil.year, civil.month, civil.day, 0, 0, 0, 0};
    return civil;
}

PyObject* UtcDatetimeMaker::make(Timestamp timestamp) const {
    const CivilTime civil = civil_of(timestamp);
    if (state_form_ && state_year(civil.year)) return make_from_state(civil);
    return make_from_fields(civil);
}

// The layout of the class's pickled state: year (two bytes), month, day, hour, minute,
// second, microsecond (three bytes), all big-endian.
PyObject* UtcDatetimeMaker::make_from_state(const CivilTime& civil) const {
    const auto year = static_cast<unsigned>(civil.year);
    // Division drops the nanoseconds below a microsecond: 1999 becomes 1.
    const unsigned micros = civil.nanos / 1000U;
    const std::array<char, 10> bytes = {
        static_cast<char>(year >> 8),
        static_cast<char>(year & 0xFF),
        static_cast<char>(civil.month),
        static_cast<char>(civil.day),
        static_cast<char>(civil.hour),
        static_cast<char>(civil.minute),
        static_cast<char>(civil.second),
        static_cast<char>(micros >> 16),
        static_cast<char>((micros >> 8) & 0xFF),
        static_cast<char>(micros & 0xFF),
    };
    PyObject* state = PyBytes_FromStringAndSize(bytes.data(), bytes.size());
    if (!state) return nullptr;
    // PyTuple_SetItem refuses a tuple that has other owners, so the cached one is refilled only
    // while this maker holds the sole reference.
    if (!state_args_ || Py_REFCNT(state_args_.get()) != 1) {
        state_args_ = Ref::steal(PyTuple_New(2));
        if (!state_args_) {
            // No tuple owns state yet, so it has to be released by hand.
            Py_DECREF(state);
            return nullptr;
        }
        // The tuple steals a reference and utc_ is only borrowed, so a new one is made for it.
        PyTuple_SetItem(state_args_.get(), 1, Py_NewRef(utc_));
    }
    PyTuple_SetItem(state_args_.get(), 0, state);  // steals state, drops the previous one
    return PyObject_Call(datetime_class_, state_args_.get(), nullptr);
}

PyObject* UtcDatetimeMaker::make_from_fields(const CivilTime& civil) const {
    // The order is that of the constructor's positional parameters, year to microsecond; tzinfo
    // follows as the eighth.
    std::array<Ref, 7> fields = {
        Ref::borrow(year_object(civil.year)),
        Ref::steal(PyLong_FromUnsignedLong(civil.month)),
        Ref::steal(PyLong_FromUnsignedLong(civil.day)),
        Ref::steal(PyLong_FromUnsignedLong(civil.hour)),
        Ref::steal(PyLong_FromUnsignedLong(civil.minute)),
        Ref::steal(PyLong_FromUnsignedLong(civil.second)),
        Ref::steal(PyLong_FromUnsignedLong(civil.nanos / 1000U)),
    };
    std::array<PyObject*, 9> args{};  // args[0] is scratch space for the callee
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (!fields[i]) return nullptr;
        args[i + 1] = fields[i].get();
    }
    args[8] = utc_;
    return PyObject_Vectorcall(datetime_class_, args.data() + 1, 8 | PY_VECTORCALL_ARGUMENTS_OFFSET, nullptr);
}

PyObject* UtcDatetimeMaker::make_or_none(const std::optional<Timestamp>& timestamp) const {
    if (!timestamp) Py_RETURN_NONE;
    return make(*timestamp);
}

PyObject* datetime_list(std::span<const Timestamp> timestamps) {
    // One maker serves the whole list, so its caches carry over between neighbouring items.
    auto maker = UtcDatetimeMaker::create();
    if (!maker) return nullptr;
    Ref list = Ref::steal(PyList_New(static_cast<Py_ssize_t>(timestamps.size())));
    if (!list) return nullptr;
    for (std::size_t i = 0; i < timestamps.size(); ++i) {
        PyObject* item = maker->make(timestamps[i]);
        // The list may be part filled here; its Ref drops it along with the items already stored.
        if (!item) return nullptr;
        PyList_SetItem(list.get(), static_cast<Py_ssize_t>(i), item);  // steals item
    }
    return list.release();
}

}  // namespace navolith::py
