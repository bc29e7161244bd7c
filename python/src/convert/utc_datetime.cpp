#include "convert/utc_datetime.hpp"

#include <array>

#include "convert/timestamp.hpp"
#include "toolkit/ref.hpp"

namespace navolith::py {

std::optional<UtcDatetimeMaker> UtcDatetimeMaker::create() {
    PyObject* datetime = datetime_class();
    if (!datetime) return std::nullopt;
    PyObject* utc = utc_timezone();
    if (!utc) return std::nullopt;
    return UtcDatetimeMaker(datetime, utc);
}

PyObject* UtcDatetimeMaker::year_object(std::int64_t year) const {
    if (!year_ || year != year_value_) {
        year_ = Ref::steal(PyLong_FromLongLong(static_cast<long long>(year)));
        year_value_ = year;
    }
    return year_.get();
}

PyObject* UtcDatetimeMaker::make(Timestamp timestamp) const {
    const CivilTime civil = to_civil(timestamp);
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
    auto maker = UtcDatetimeMaker::create();
    if (!maker) return nullptr;
    Ref list = Ref::steal(PyList_New(static_cast<Py_ssize_t>(timestamps.size())));
    if (!list) return nullptr;
    for (std::size_t i = 0; i < timestamps.size(); ++i) {
        PyObject* item = maker->make(timestamps[i]);
        if (!item) return nullptr;
        PyList_SetItem(list.get(), static_cast<Py_ssize_t>(i), item);  // steals item
    }
    return list.release();
}

}  // namespace navolith::py
