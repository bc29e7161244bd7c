/*
 * Turns one finished import into Python containers. Numeric columns go through view_of, which
 * pairs a vector's address with its shared owner, while names, counts and row positions become new
 * Python objects. That is why column_views and channel_list take the shared_ptr and the other
 * builders a plain reference. A builder stops at its first failing step and returns an empty Ref,
 * dropping the partly filled container. The vectors must not be resized while a view exists,
 * because a view points at their storage.
 */
#include "convert/imported.hpp"

#include <memory>
#include <string>
#include <vector>

#include "convert/scalars.hpp"
#include "toolkit/column_buffer.hpp"

namespace navolith::py {

namespace {

template <class Item>
Ref view_of(const std::shared_ptr<ImportedColumns>& owner, const std::vector<Item>& values,
            const char* format, const std::string& name) {
    // The size is in elements and the item size in bytes, so three doubles give 3 and 8. The
    // format comes from the caller and must match Item: "d" for double, "q" for a signed 64-bit
    // integer.
    return column_memoryview(ColumnMemory{owner, values.data(), static_cast<Py_ssize_t>(values.size()),
                                          static_cast<Py_ssize_t>(sizeof(Item)), format, 0, name});
}

template <class Item>
bool add_column(PyObject* columns, const char* name, const std::shared_ptr<ImportedColumns>& owner,
                const std::vector<Item>& values, const char* format) {
    Ref view = view_of(owner, values, format, name);
    // The dict takes its own reference, so releasing view here leaves the entry alive.
    return view && PyDict_SetItemString(columns, name, view.get()) == 0;
}

}  // namespace

Ref column_views(const std::shared_ptr<ImportedColumns>& owner) {
    const FixColumns& c = owner->fixes;
    Ref views = Ref::steal(PyDict_New());
    // The chain stops at the first column that fails, and its order is the key order Python sees.
    if (!views || !add_column(views.get(), "lat", owner, c.lat, "d") ||
        !add_column(views.get(), "lon", owner, c.lon, "d") ||
        !add_column(views.get(), "gps_time_us", owner, c.gps_time_us, "q") ||
        !add_column(views.get(), "sys_time_us", owner, c.sys_time_us, "q") ||
        !add_column(views.get(), "heading", owner, c.heading, "d") ||
        !add_column(views.get(), "speed_mps", owner, c.speed_mps, "d") ||
        !add_column(views.get(), "eph_m", owner, c.eph_m, "d"))
        return {};
    return views;
}

Ref skipped_counts(const ImportedColumns& done) {
    Ref counts = Ref::steal(PyDict_New());
    if (!counts) return {};
    for (const auto& [what, count] : done.skipped) {
        Ref number = Ref::steal(PyLong_FromUnsignedLongLong(count));
        if (!number || PyDict_SetItemString(counts.get(), what.c_str(), number.get()) < 0) return {};
    }
    return counts;
}

Ref segment_list(const ImportedColumns& done) {
    Ref list = Ref::steal(PyList_New(0));
    // A failed PyList_New needs no test of its own: the first round leaves item empty and returns,
    // and with no segments the empty Ref is returned at the end.
    for (const auto& start : done.segments) {
        // Py_BuildValue reads its arguments unconverted, so their widths must match the format: K
        // needs the cast to unsigned long long.
        Ref item = list ? Ref::steal(Py_BuildValue("(IIK)", start.track, start.segment,
                                                   static_cast<unsigned long long>(start.first_row)))
                        : Ref();
        if (!item || PyList_Append(list.get(), item.get()) < 0) return {};
    }
    return list;
}

Ref track_list(const ImportedColumns& done) {
    Ref list = Ref::steal(PyList_New(0));
    for (const auto& track : done.tracks) {
        // Each step runs only if the one before succeeded, so no Python call is made with an error
        // pending and one test of item covers them all.
        Ref name = list ? Ref::steal(text_or_none(track.name)) : Ref();
        Ref kind = name ? Ref::steal(from_text(track.kind)) : Ref();
        Ref item = kind ? Ref::steal(PyTuple_Pack(2, name.get(), kind.get())) : Ref();
        if (!item || PyList_Append(list.get(), item.get()) < 0) return {};
    }
    return list;
}

Ref channel_list(const std::shared_ptr<ImportedColumns>& done) {
    Ref list = Ref::steal(PyList_New(0));
    for (const auto& channel : done->channels) {
        Ref name = list ? Ref::steal(from_text(channel.name)) : Ref();
        Ref unit = name ? Ref::steal(from_text(channel.unit)) : Ref();
        Ref values = unit ? view_of(done, channel.values, "d", channel.name) : Ref();
        // An empty Ref means values failed, which must stay distinct from None for a channel
        // without times. A channel "rpm" with times gets views named "rpm" and "rpm_time".
        Ref times = !values                 ? Ref()
                    : channel.times.empty() ? Ref::borrow(Py_None)
                                            : view_of(done, channel.times, "q", channel.name + "_time");
        Ref item =
            times
                ? Ref::steal(PyTuple_Pack(5, name.get(), unit.get(), channel.custom_unit ? Py_True : Py_False,
                                          values.get(), times.get()))
                : Ref();
        if (!item || PyList_Append(list.get(), item.get()) < 0) return {};
    }
    return list;
}

Ref text_list(const std::vector<std::string>& texts) {
    Ref list = Ref::steal(PyList_New(0));
    for (const auto& text : texts) {
        Ref item = list ? Ref::steal(from_text(text)) : Ref();
        if (!item || PyList_Append(list.get(), item.get()) < 0) return {};
    }
    return list;
}

}  // namespace navolith::py
