// A windowed read: the rows of the window found by searching the chunks of the sorted
// columns, the groups read in those rows only, the result cut; and the slow path, the
// whole file read and cut, for a file whose order the search cannot rely on.
//
//   1. find the window's rows: nav points by their time (and, within a box, by the chunks
//      of their positions holding a point inside it), reports by their point, satellites
//      by their report, each channel's samples by their time;
//   2. read the groups in those rows (markers, event markers and styles whole);
//   3. check that the rows read lie in the window in order, else take the slow path;
//   4. cut what was read whole to the window.

#include <algorithm>
#include <map>
#include <optional>
#include <span>

#include "model/column_fill.hpp"
#include "read/mapped_pages.hpp"
#include "read/steps.hpp"
#include "result.hpp"
#include "storage/layout.hpp"

namespace navolith::read {
namespace {

namespace L = layout;

// The window as microsecond counts: a row's count t is inside when start <= t < end.
struct Bounds {
    std::int64_t start = INT64_MIN;
    std::int64_t end = INT64_MAX;
    bool has_end = false;
    std::optional<GeoBox> box;
    bool inside(std::int64_t t) const { return t >= start && (!has_end || t < end); }
    bool inside(std::int64_t t, double lat, double lon) const {
        return inside(t) && (!box || box->contains(lat, lon));
    }
};

// The least count not before `t`.
std::int64_t ceil_micros(Timestamp t) {
    return to_unix_micros(t) + (t.nanos() % 1000 != 0 ? 1 : 0);
}

Bounds bounds_of(const ReadOptions& options) {
    Bounds b;
    b.box = options.box;
    if (options.start) b.start = ceil_micros(*options.start);
    if (options.end) {
        b.end = ceil_micros(*options.end);
        b.has_end = true;
    }
    return b;
}

// ---- 1. Searching sorted columns -------------------------------------------------------

// The chunks of one sorted column looked at so far, by index, with their first and last
// values: each new one must be in order within itself and against its neighbours.
template <class T>
class SortedSearch {
  public:
    SortedSearch(hdf5::RowChunkReader& reader, bool strict) : reader_(reader), strict_(strict) {}

    // Chunk `index`'s values; nothing when they break the order.
    [[nodiscard]] Result<std::optional<std::span<const T>>> chunk(std::uint64_t index) {
        using None = std::optional<std::span<const T>>;
        auto bytes = reader_.chunk(index);
        NAVOLITH_TRY(bytes);
        release_mapped_pages();  // the chunk is decoded into memory of its own
        const std::span<const T> values(reinterpret_cast<const T*>(bytes->data()), bytes->size() / sizeof(T));
        if (values.empty()) return None{};
        if (seen_.contains(index)) return None{values};
        if (!ordered(values.begin(), values.end())) return None{};
        const auto next = seen_.upper_bound(index);
        if (next != seen_.end() && !before(values.back(), next->second.first)) return None{};
        if (next != seen_.begin() && !before(std::prev(next)->second.second, values.front())) return None{};
        seen_.emplace(index, std::pair{values.front(), values.back()});
        return None{values};
    }

    // The number of rows whose value is below `bound`; nothing when the chunks looked at
    // break the order. Each step bisects the chunks left, or, while that narrows them
    // faster, interpolates between the values known around them (starting from `low`
    // and `high`, estimates of the column's first and last value).
    [[nodiscard]] Result<std::optional<std::uint64_t>> partition(T bound, double low, double high) {
        using None = std::optional<std::uint64_t>;
        std::uint64_t lo = 0, hi = reader_.chunk_count();  // the first chunk whose last value >= bound
        bool interpolate = true;
        while (lo < hi) {
            std::uint64_t probe = lo + (hi - lo) / 2;
            if (interpolate && high > low) {
                const double at =
                    (static_cast<double>(bound) - low) / (high - low) * static_cast<double>(hi - lo);
                probe =
                    lo + static_cast<std::uint64_t>(std::clamp(at, 0.0, static_cast<double>(hi - lo - 1)));
            }
            auto values = chunk(probe);
            NAVOLITH_TRY(values);
            if (!*values) return None{};
            const std::uint64_t span = hi - lo;
            if ((*values)->back() < bound) {
                lo = probe + 1;
                low = static_cast<double>((*values)->back());
            } else if ((*values)->front() < bound) {
                lo = hi = probe;
            } else {
                hi = probe;
                high = static_cast<double>((*values)->front());
            }
            interpolate = interpolate && 2 * (hi - lo) <= span;
        }
        if (lo == reader_.chunk_count()) return None{reader_.rows()};
        auto values = chunk(lo);
        NAVOLITH_TRY(values);
        if (!*values) return None{};
        const auto below = std::lower_bound((*values)->begin(), (*values)->end(), bound) - (*values)->begin();
        return None{lo * reader_.chunk_rows() + static_cast<std::uint64_t>(below)};
    }

  private:
    bool before(T a, T b) const { return strict_ ? a < b : a <= b; }
    template <class It>
    bool ordered(It first, It last) const {
        return std::adjacent_find(first, last, [&](T a, T b) { return !before(a, b); }) == last;
    }

    hdf5::RowChunkReader& reader_;
    bool strict_;
    std::map<std::uint64_t, std::pair<T, T>> seen_;
};

// The rows of `column` whose values lie in [from, to).
template <class T>
[[nodiscard]] Result<std::optional<RowRange>> rows_between(SearchedColumn& column, bool strict, T from, T to,
                                                           double low, double high) {
    using None = std::optional<RowRange>;
    SortedSearch<T> search(column.reader, strict);
    auto first = search.partition(from, low, high);
    NAVOLITH_TRY(first);
    if (!*first) return None{};
    auto last = search.partition(to, low, high);
    NAVOLITH_TRY(last);
    if (!*last) return None{};
    return None{RowRange{**first, std::max(**first, **last), column.reader.rows()}};
}

// The first and last values of a searched column that has rows.
template <class T>
[[nodiscard]] Result<std::optional<std::pair<T, T>>> ends_of(SearchedColumn& column) {
    using None = std::optional<std::pair<T, T>>;
    SortedSearch<T> search(column.reader, false);
    auto first = search.chunk(0);
    NAVOLITH_TRY(first);
    auto last = search.chunk(column.reader.chunk_count() - 1);
    NAVOLITH_TRY(last);
    if (!*first || !*last) return None{};
    return None{std::pair{(*first)->front(), (*last)->back()}};
}

// The searched column and its rows in the window are kept in `rows`.
void keep(WindowRows& rows, std::string group, std::string_view dataset, SearchedColumn column,
          RowSet range) {
    rows.searched.emplace(group + "/" + std::string(dataset), std::move(column));
    rows.groups.emplace(std::move(group), std::move(range));
}

// Of the points' rows `range`, the runs of the lat column's chunks holding a point inside
// the box: the lat and lon columns are read in `range` and kept in `rows`, so that the
// read takes their chunks from there. All of `range` when they cannot be read so; the
// read then finds what is wrong with them.
[[nodiscard]] Result<RowSet> find_box_rows(const GroupReader& points, const RowRange& range,
                                           const GeoBox& box, WindowRows& rows) {
    auto lat = points.searchable(L::nav_points::lat);
    NAVOLITH_TRY(lat);
    auto lon = points.searchable(L::nav_points::lon);
    NAVOLITH_TRY(lon);
    if (!*lat || !*lon || (*lat)->reader.rows() != range.total || (*lon)->reader.rows() != range.total)
        return RowSet(range);
    RowSet inside(range.total);
    std::vector<double> lats, lons;
    const std::uint64_t per_chunk = (*lat)->reader.chunk_rows();
    for (std::uint64_t first = range.first; first < range.last;) {
        const std::uint64_t last = std::min(range.last, (first / per_chunk + 1) * per_chunk);
        lats.clear();
        lons.clear();
        ColumnSink<double> lat_sink(lats), lon_sink(lons);
        NAVOLITH_TRY((*lat)->reader.read_rows(first, last, lat_sink));
        NAVOLITH_TRY((*lon)->reader.read_rows(first, last, lon_sink));
        release_mapped_pages();
        if (lats.size() != last - first || lons.size() != last - first) return RowSet(range);
        for (std::size_t i = 0; i < lats.size(); ++i) {
            if (box.contains(lats[i], lons[i])) {
                inside.add(first, last);
                break;
            }
        }
        first = last;
    }
    rows.searched.emplace(std::string(L::NAV_POINTS) + "/" + std::string(L::LAT), std::move(**lat));
    rows.searched.emplace(std::string(L::NAV_POINTS) + "/" + std::string(L::LON), std::move(**lon));
    return inside;
}

// Reports by their points, satellites by their reports, run by run; false when either
// cannot be searched.
[[nodiscard]] Result<bool> find_report_rows(const Source& source, WindowRows& rows, const RowSet& points) {
    auto reports = optional_group(source, L::SAT_REPORTS);
    NAVOLITH_TRY(reports);
    if (!*reports) return true;
    auto idx = (*reports)->searchable(L::sat_reports::nav_point_idx);
    NAVOLITH_TRY(idx);
    if (!*idx) return false;
    auto sats = required_group(source, L::TRACKED_SATS);
    NAVOLITH_TRY(sats);
    auto of = sats->searchable(L::tracked_sats::sat_report_idx);
    NAVOLITH_TRY(of);
    if (!*of) return false;
    // No points, no reports: nothing to search for.
    RowSet report_rows((*idx)->reader.rows());
    RowSet sat_rows((*of)->reader.rows());
    for (const RowSet::Run& run : points.runs()) {
        auto found = rows_between<std::uint64_t>(**idx, true, run.first, run.last, 0.0,
                                                 static_cast<double>(points.total()));
        NAVOLITH_TRY(found);
        if (!*found) return false;
        report_rows.add((*found)->first, (*found)->last);
        auto found_sats = rows_between<std::uint64_t>(**of, false, (*found)->first, (*found)->last, 0.0,
                                                      static_cast<double>((*found)->total));
        NAVOLITH_TRY(found_sats);
        if (!*found_sats) return false;
        sat_rows.add((*found_sats)->first, (*found_sats)->last);
    }
    keep(rows, std::string(L::SAT_REPORTS), L::NAV_POINT_IDX, std::move(**idx), std::move(report_rows));
    keep(rows, std::string(L::TRACKED_SATS), L::SAT_REPORT_IDX, std::move(**of), std::move(sat_rows));
    return true;
}

// Each channel whose samples can be searched, estimating their times by the track's;
// the others are read whole and cut.
[[nodiscard]] Status find_channel_rows(const Source& source, WindowRows& rows, const Bounds& b,
                                       std::pair<double, double> track) {
    auto channels = optional_group(source, L::CHANNELS);
    NAVOLITH_TRY(channels);
    if (!*channels) return {};
    auto names = hdf5::member_names((*channels)->group());
    NAVOLITH_TRY(names);
    for (const std::string& name : *names) {
        auto group = hdf5::open_group((*channels)->group(), name, source.image);
        NAVOLITH_TRY(group);
        std::string path = std::string(L::CHANNELS) + "/" + name;
        const GroupReader g(std::move(*group), path, source.image, source.budget, source.options);
        if (!g.decodes(L::channel::time)) continue;  // nothing of it is decoded
        auto time = g.searchable(L::channel::time);
        NAVOLITH_TRY(time);
        if (!*time || (*time)->reader.rows() == 0) continue;
        auto range = rows_between<std::int64_t>(**time, false, b.start, b.has_end ? b.end : INT64_MAX,
                                                track.first, track.second);
        NAVOLITH_TRY(range);
        if (*range) keep(rows, std::move(path), L::TIME, std::move(**time), **range);
    }
    return {};
}

// The rows of each group to read; nothing when the whole file is to be read and cut: its
// points cannot be searched, are out of order, or all lie in the window anyway and no box
// narrows them. A box without a window narrows all the points and leaves the channels
// whole.
[[nodiscard]] Result<std::optional<WindowRows>> find_window_rows(const Source& source, const Bounds& b) {
    using None = std::optional<WindowRows>;
    WindowRows rows;
    auto points = required_group(source, L::NAV_POINTS);
    NAVOLITH_TRY(points);
    auto time = points->searchable(L::nav_points::time);
    NAVOLITH_TRY(time);
    if (!*time || (*time)->reader.rows() == 0) return None{};
    const std::uint64_t total = (*time)->reader.rows();
    std::optional<RowRange> point_rows = RowRange{0, total, total};
    std::optional<std::pair<double, double>> track;  // estimates of the first and last times
    if (source.options.windowed()) {
        auto ends = ends_of<std::int64_t>(**time);
        NAVOLITH_TRY(ends);
        if (!*ends) return None{};
        const bool covers_track = b.inside((*ends)->first) && b.inside((*ends)->second);
        if (covers_track && !b.box) return None{};
        track = {static_cast<double>((*ends)->first), static_cast<double>((*ends)->second)};
        if ((*ends)->second < b.start || (b.has_end && (*ends)->first >= b.end)) {
            rows.misses_track = true;
            if (source.stats != nullptr) source.stats->misses_track = true;
            keep(rows, std::string(L::NAV_POINTS), L::TIME, std::move(**time), RowRange{0, 0, total});
            // A channel may still have samples in the window: searched, not read whole.
            NAVOLITH_TRY(find_channel_rows(source, rows, b, *track));
            return None{std::move(rows)};
        }
        if (!covers_track) {
            auto found = rows_between<std::int64_t>(**time, false, b.start, b.has_end ? b.end : INT64_MAX,
                                                    track->first, track->second);
            NAVOLITH_TRY(found);
            point_rows = *found;
            if (!point_rows) return None{};
            if (!b.has_end) point_rows->last = point_rows->total;
        }
    }
    RowSet point_runs = *point_rows;
    if (b.box) {
        auto inside = find_box_rows(*points, *point_rows, *b.box, rows);
        NAVOLITH_TRY(inside);
        point_runs = std::move(*inside);
    }
    keep(rows, std::string(L::NAV_POINTS), L::TIME, std::move(**time), point_runs);
    auto reports = find_report_rows(source, rows, point_runs);
    NAVOLITH_TRY(reports);
    if (!*reports) return None{};
    if (track) NAVOLITH_TRY(find_channel_rows(source, rows, b, *track));
    return None{std::move(rows)};
}

// ---- 3. and 4. Checking and cutting ----------------------------------------------------------

std::int64_t primary_time(const PointColumns& p, std::size_t i) {
    return static_cast<std::int64_t>(p.gps_time_us.presence.has(i) ? p.gps_time_us.values[i]
                                                                   : p.sys_time_us.values[i]);
}

// Whether the points and channel samples read in part lie in the window in order, as
// the search took them to.
bool rows_in_window(const NavFileColumns& nav, const WindowRows& rows, const Bounds& b) {
    const PointColumns& p = nav.points;
    for (std::size_t i = 0; i < p.size(); ++i) {
        if (!b.inside(primary_time(p, i)) || (i > 0 && primary_time(p, i) < primary_time(p, i - 1)))
            return false;
    }
    for (const ChannelColumns& channel : nav.channels) {
        if (!rows.groups.contains(std::string(L::CHANNELS) + "/" + channel.name)) continue;
        const auto& t = channel.time_us;
        if (!std::ranges::all_of(t, [&](std::int64_t v) { return b.inside(v); }) ||
            !std::ranges::is_sorted(t))
            return false;
    }
    return true;
}

ChannelColumns cut_channel(const ChannelColumns& channel, const Bounds& b) {
    ChannelColumns out = channel;
    out.time_us.clear();
    out.values.clear();
    const std::size_t k = channel.column_count();
    for (std::size_t i = 0; i < channel.time_us.size(); ++i) {
        if (!b.inside(channel.time_us[i])) continue;
        out.time_us.push_back(channel.time_us[i]);
        out.values.insert(out.values.end(), channel.values.begin() + static_cast<std::ptrdiff_t>(i * k),
                          channel.values.begin() + static_cast<std::ptrdiff_t>((i + 1) * k));
    }
    return out;
}

NavFile cut(const NavFile& file, const Bounds& b) {
    NavFileColumns out;
    const PointColumns& p = file.points();
    for (std::size_t i = 0; i < file.point_count(); ++i) {
        if (!b.inside(primary_time(p, i), p.lat[i], p.lon[i])) continue;
        const auto report = file.report_of_point(i);
        const SatelliteReport satellites = report ? file.report(*report) : SatelliteReport{};
        columns::append_point(out, file.fix(i), report ? &satellites : nullptr);
    }
    for (std::size_t i = 0; i < file.marker_count(); ++i) {
        const MarkerColumns& m = file.markers();
        if (b.inside(m.time_us[i], m.lat[i], m.lon[i])) columns::append_marker(out.markers, file.marker(i));
    }
    for (std::size_t i = 0; i < file.event_marker_count(); ++i) {
        const EventMarkerColumns& e = file.event_markers();
        if (b.inside(static_cast<std::int64_t>(e.sys_time_us[i]), e.lat[i], e.lon[i]))
            columns::append_event_marker(out.event_markers, file.event_marker(i));
    }
    out.styles = file.event_marker_styles();
    for (const ChannelColumns& channel : file.channels()) out.channels.push_back(cut_channel(channel, b));
    out.meta = file.meta();
    return NavFile(std::move(out));
}

// Whether any dataset of the group at `path` is decoded.
bool decodes_any(const ReadOptions& options, std::string_view path) {
    if (!options.datasets) return true;
    return std::ranges::any_of(*options.datasets, [&](const std::string& selected) {
        const auto beneath = [](std::string_view inner, std::string_view outer) {
            return inner == outer ||
                   (inner.size() > outer.size() && inner.starts_with(outer) && inner[outer.size()] == '/');
        };
        return beneath(selected, path) || beneath(path, selected);
    });
}

// A file whose points the window misses: the groups cut by their own times, those of them
// anything is decoded of; the points' groups are not read at all.
[[nodiscard]] Result<NavFileColumns> read_off_track(const Source& source) {
    NavFileColumns nav;
    const ReadOptions& o = source.options;
    if (decodes_any(o, L::MARKERS)) {
        auto markers = read_markers(source);
        NAVOLITH_TRY(markers);
        nav.markers = std::move(*markers);
    }
    if (decodes_any(o, L::EVENT_MARKERS)) {
        auto events = read_event_markers(source);
        NAVOLITH_TRY(events);
        nav.event_markers = std::move(*events);
    }
    if (decodes_any(o, L::EVENT_MARKER_STYLES)) {
        auto styles = read_event_marker_styles(source);
        NAVOLITH_TRY(styles);
        nav.styles = std::move(*styles);
    }
    if (decodes_any(o, L::CHANNELS)) {
        auto channels = read_channels(source);
        NAVOLITH_TRY(channels);
        nav.channels = std::move(*channels);
    }
    return nav;
}

// What the searched columns inflated, search and read together.
void count_searched(const WindowRows& rows, ReadStats* stats) {
    if (stats == nullptr) return;
    for (const auto& [path, column] : rows.searched) {
        stats->add(path, column.reader.inflated().chunks, column.reader.inflated().bytes);
    }
}

// The window's rows read where they can be found; nothing for the slow path.
[[nodiscard]] std::optional<NavFileColumns> read_found_rows(const Source& source, const Bounds& b) {
    using None = std::optional<NavFileColumns>;
    // The search has its own size guard: each dataset is still held to the limit, and
    // counted against the total when it is read.
    ReadBudget search_budget(source.budget.file_length());
    const Source search{source.root, source.image, search_budget, source.options, nullptr, source.stats};
    auto rows = find_window_rows(search, b);
    // A file the search cannot read is read whole, so that it fails as a whole read does.
    if (!rows || !*rows) return None{};
    const Source part{source.root, source.image, source.budget, source.options, &**rows, source.stats};
    // Rows that fail a check, or were not where the search took them to be, send the
    // read the slow way: it then fails, or not, as the whole read does.
    auto nav = (*rows)->misses_track ? read_off_track(part) : read_content(part);
    if (!nav) return None{};
    count_searched(**rows, source.stats);
    if (!rows_in_window(*nav, **rows, b)) return None{};
    return std::move(*nav);
}

}  // namespace

std::optional<NavFile> read_window(const Source& source, Meta& meta) {
    const Bounds b = bounds_of(source.options);
    auto found = read_found_rows(source, b);
    if (!found) return std::nullopt;
    found->meta = std::move(meta);
    return cut(NavFile(std::move(*found)), b);
}

NavFile cut_whole(NavFileColumns whole, const ReadOptions& options) {
    return cut(NavFile(std::move(whole)), bounds_of(options));
}

}  // namespace navolith::read

namespace navolith {

NavFile cut_to_window(const NavFile& file, const ReadOptions& options) {
    return read::cut(file, read::bounds_of(options));
}

}  // namespace navolith
