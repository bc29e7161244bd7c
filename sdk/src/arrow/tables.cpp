// Record batches over the content's columns (see arrow_tables.hpp for the schema).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "navolith/arrow_tables.hpp"
#include "navolith/enums.hpp"
#include "navolith/timestamp.hpp"

namespace navolith::arrow {
namespace {

// Describes file content as Arrow arrays, pointing at the stored columns where their bytes already
// fit and building new buffers where they do not. Each public function makes an ExportMemory that
// holds the content, adds its columns in schema order through the helpers, and returns a Table
// joining the batch to that memory. Made buffers, such as bitmaps, packed booleans, list offsets
// and dictionaries, must be handed to the memory before their address goes into a view. A view
// owns no data, so it is usable only while its Table's keep-alive exists.
constexpr const char* TIME_FORMAT = "tsu:UTC";

// An empty view of the type `format` named `name`.
ArrayView view_of(std::string format, std::string name) {
    ArrayView view;
    view.format = std::move(format);
    view.name = std::move(name);
    return view;
}

std::int64_t length_of(std::size_t n) {
    return static_cast<std::int64_t>(n);
}

// A primitive column over `values`, with nulls where `presence` marks a row absent.
ArrayView primitive(std::string format, std::string name, std::size_t length, const void* values,
                    ExportMemory& memory, const PresenceMask* presence = nullptr) {
    ArrayView view = view_of(std::move(format), std::move(name));
    view.length = length_of(length);
    // Follows from whether a mask was passed, not from whether a row is absent. An optional column
    // is thus declared nullable in each file, even one with no gaps.
    view.nullable = presence != nullptr;
    const void* bitmap = nullptr;
    // Builds a bitmap only when some row is absent. Otherwise the null validity pointer stands for
    // "all valid", which Arrow allows.
    if (presence != nullptr && !presence->all_present()) {
        Validity validity = validity_of(length, [presence](std::size_t i) { return presence->has(i); });
        view.null_count = validity.null_count;
        // Moving the vector into the memory keeps its bytes alive after this function returns.
        if (!validity.bitmap.empty()) bitmap = memory.hold(std::move(validity.bitmap));
    }
    // The values pointer is stored as it is, so it must point into the content or into something
    // already held by the memory.
    view.buffers = {bitmap, values};
    return view;
}

template <class T>
ArrayView optional_column(std::string format, std::string name, const OptionalColumn<T>& column,
                          ExportMemory& memory) {
    return primitive(std::move(format), std::move(name), column.size(), column.values.data(), memory,
                     &column.presence);
}

// The stored counts are the bit patterns of the signed microsecond counts: the same
// bytes as Arrow's int64 timestamps. Absent rows (all ones) are nulls.
ArrayView time_column(std::string name, const TimeColumn& column, ExportMemory& memory) {
    return optional_column(TIME_FORMAT, std::move(name), column, memory);
}

// A large_utf8 column over a text column's offsets and bytes.
ArrayView text_column(std::string name, const TextColumn& column, ExportMemory& memory) {
    // The helper fills validity and offsets, and the bytes follow as third buffer, which is
    // Arrow's order for strings. Format "U" means 64-bit offsets, and the length is the number of
    // rows, not of offsets.
    ArrayView view =
        primitive("U", std::move(name), column.size(), column.offsets.data(), memory, &column.presence);
    view.buffers.push_back(column.bytes.data());
    return view;
}

// A utf8 array made from texts (nulls for nothing).
ArrayView made_texts(std::string name, const std::vector<std::optional<std::string>>& texts,
                     ExportMemory& memory) {
    // One more offset than texts. For "ab", nothing, "c" they become 0, 2, 2, 3: an absent text
    // repeats the previous offset and takes no bytes.
    std::vector<std::int32_t> offsets{0};
    std::vector<char> bytes;
    for (const auto& text : texts) {
        if (text) bytes.insert(bytes.end(), text->begin(), text->end());
        offsets.push_back(static_cast<std::int32_t>(bytes.size()));
    }
    bytes.reserve(1);  // an address even when every text is empty
    Validity validity = validity_of(texts.size(), [&texts](std::size_t i) { return texts[i].has_value(); });
    ArrayView view = view_of("u", std::move(name));
    view.length = length_of(texts.size());
    // Nullability is left at the view's default; callers whose texts are never absent clear it
    // afterwards.
    view.null_count = validity.null_count;
    view.buffers = {validity.bitmap.empty() ? nullptr : memory.hold(std::move(validity.bitmap)),
                    memory.hold(std::move(offsets)), memory.hold(std::move(bytes))};
    return view;
}

// Bit-packed booleans from one byte per row.
std::vector<std::uint8_t> packed_bits(std::span<const std::uint8_t> bytes) {
    // Rounds up to whole bytes, with the spare bits left zero: 10 rows need 2 bytes.
    std::vector<std::uint8_t> bits((bytes.size() + 7) / 8, 0);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        // Arrow counts bits from the lowest one, so row 9 is bit 1 of byte 1. Any nonzero byte
        // counts as true.
        if (bytes[i] != 0) bits[i / 8] = static_cast<std::uint8_t>(bits[i / 8] | (1u << (i % 8)));
    }
    return bits;
}

// A dictionary-encoded column: the stored codes are the indices into `names`; a code
// beyond the names is null.
ArrayView coded_column(std::string name, std::span<const std::uint8_t> codes,
                       const std::vector<std::optional<std::string>>& names, ExportMemory& memory,
                       bool nullable) {
    ArrayView view = view_of("C", std::move(name));
    view.length = length_of(codes.size());
    view.nullable = nullable;
    // With three names, codes 0 to 2 are valid and 3 is null. The stored codes stay untouched,
    // since Arrow ignores the index of a null row.
    Validity validity = validity_of(codes.size(), [&](std::size_t i) { return codes[i] < names.size(); });
    view.null_count = validity.null_count;
    view.buffers = {validity.bitmap.empty() ? nullptr : memory.hold(std::move(validity.bitmap)),
                    codes.data()};
    // Built in the same memory as the column, so the dictionary's texts live as long as the codes
    // that refer to them.
    view.dictionary = std::make_shared<const ArrayView>(made_texts("", names, memory));
    return view;
}

// The position in this list is the code that coded_column looks up, so ALL_CONSTELLATIONS has to
// run in code order.
std::vector<std::optional<std::string>> constellation_names() {
    std::vector<std::optional<std::string>> names;
    for (Constellation c : ALL_CONSTELLATIONS) names.emplace_back(std::string(constellation_name(c)));
    return names;
}

std::vector<std::optional<std::string>> marker_icon_names() {
    std::vector<std::optional<std::string>> names;
    // Goes by code, so position and code agree. The dereference needs marker_icon_from_code to
    // know each code below MARKER_ICON_COUNT.
    for (std::size_t code = 0; code < MARKER_ICON_COUNT; ++code)
        names.emplace_back(std::string(marker_icon_name(*marker_icon_from_code(code))));
    return names;
}

// Builds a list of structs with one list per point. The struct fields cover the satellite rows of
// the whole content, and the offsets alone say which rows belong to which point.
ArrayView satellites_column(const NavFile& file, ExportMemory& memory) {
    const PointColumns& points = file.points();
    const ReportColumns& reports = file.reports();
    const SatelliteColumns& satellites = file.satellites();
    // Each point's slice of the satellite rows; a point without a report is null.
    std::vector<std::int64_t> offsets(points.size() + 1, 0);
    // Keeps a point without a report (null) apart from a point whose report has no satellites (an
    // empty but valid list). The offsets look the same for both.
    std::vector<std::uint8_t> has_report(points.size(), 0);
    // Reports follow their points and own contiguous satellite rows, so a point's slice
    // begins where the previous one ends; a point without a report has an empty one.
    std::size_t r = 0;
    // With no points the single offset is 0 and first_satellite is not touched. Otherwise the list
    // starts at the first report's first row, and first_satellite needs at least one entry even
    // without reports.
    offsets[0] = points.size() == 0 ? 0 : static_cast<std::int64_t>(reports.first_satellite[0]);
    // Take three points, reports for points 0 and 2, and first_satellite 0, 2, 5. The offsets
    // become 0, 2, 2, 5 and has_report 1, 0, 1.
    for (std::size_t i = 0; i < points.size(); ++i) {
        offsets[i + 1] = offsets[i];
        // One cursor passes over the reports once, which works only if nav_point_idx rises
        // strictly. The entry after a report's own closes its slice, so first_satellite has one
        // entry more than there are reports.
        if (r < reports.size() && reports.nav_point_idx[r] == i) {
            has_report[i] = 1;
            offsets[i + 1] = static_cast<std::int64_t>(reports.first_satellite[r + 1]);
            ++r;
        }
    }

    std::vector<ArrayView> fields;
    fields.push_back(
        coded_column("constellation", satellites.constellation, constellation_names(), memory, false));
    fields.push_back(primitive("I", "prn", satellites.size(), satellites.prn.data(), memory));
    // The content stores a byte per row while Arrow's "b" wants a bit, so this field is a packed
    // copy rather than a view of the stored data.
    fields.push_back(
        primitive("b", "in_fix", satellites.size(), memory.hold(packed_bits(satellites.in_fix)), memory));
    fields.push_back(optional_column("f", "elevation", satellites.elevation, memory));
    fields.push_back(optional_column("f", "azimuth", satellites.azimuth, memory));
    fields.push_back(optional_column("f", "snr", satellites.snr, memory));
    // Its length is the number of satellite rows, not of points.
    ArrayView item = record_batch(std::move(fields), length_of(satellites.size()));
    item.name = "item";

    Validity validity = validity_of(points.size(), [&](std::size_t i) { return has_report[i] != 0; });
    // "+L" is the list type with 64-bit offsets and must match the element type of the offsets
    // vector.
    ArrayView list = view_of("+L", "satellites");
    list.length = length_of(points.size());
    list.null_count = validity.null_count;
    list.buffers = {validity.bitmap.empty() ? nullptr : memory.hold(std::move(validity.bitmap)),
                    memory.hold(std::move(offsets))};
    list.children.push_back(std::move(item));
    return list;
}

// The memory of one export: the content plus what is made for it.
std::shared_ptr<ExportMemory> memory_for(KeepAlive content) {
    // Holding the content here is what lets the columns point into it without copying.
    return std::make_shared<ExportMemory>(std::move(content));
}

Table table_of(std::vector<ArrayView> columns, std::size_t length, std::shared_ptr<ExportMemory> memory) {
    return Table{record_batch(std::move(columns), length_of(length)), std::move(memory)};
}

ArrayView samples_time(std::string name, const std::int64_t* times, std::size_t length,
                       ExportMemory& memory) {
    return primitive(TIME_FORMAT, std::move(name), length, times, memory);
}

// The samples of a channel whose times are `times` (microsecond counts) and values `values`.
Table samples_of(const std::int64_t* times, std::size_t rows, const double* values,
                 const std::optional<ChannelUnit>& unit, const std::optional<double>& period_deg,
                 const std::optional<std::string>& description,
                 const std::optional<std::vector<std::string>>& components,
                 std::shared_ptr<ExportMemory> memory) {
    std::vector<ArrayView> columns;
    columns.push_back(samples_time("time", times, rows, *memory));
    ArrayView value;
    // A channel with components has several numbers per sample and becomes a fixed-size list; the
    // others are a plain double column. The format carries the width, so three components give
    // "+w:3" and a different width is a different type.
    if (components) {
        const std::size_t width = components->size();
        value = view_of("+w:" + std::to_string(width), "value");
        value.length = length_of(rows);
        // A fixed-size list has no offsets buffer, as the position follows from row times width.
        value.buffers = {nullptr};
        // The values lie sample after sample: 2 rows of 3 components make 6 doubles, and row 1
        // begins at index 3. The values array must hold rows times width entries.
        value.children.push_back(primitive("g", "item", rows * width, values, *memory));
        value.children.back().nullable = false;
    } else {
        value = primitive("g", "", rows, values, *memory);
    }
    value.name = "value";
    value.nullable = false;
    // Unit, description, period and component names describe the whole channel, so they go on the
    // field as key and value texts. An absent one adds no key.
    if (unit) value.metadata.emplace_back("unit", std::string(unit->label()));
    if (description) value.metadata.emplace_back("description", *description);
    // std::to_string writes six decimals, so a period of 360 reads "360.000000".
    if (period_deg) value.metadata.emplace_back("period_deg", std::to_string(*period_deg));
    if (components) {
        std::string joined;
        for (const auto& component : *components) joined += (joined.empty() ? "" : ",") + component;
        value.metadata.emplace_back("components", joined);
    }
    columns.push_back(std::move(value));
    // The memory is moved last, after the columns have been made with it and the channel's
    // optional fields read, since it may be what keeps the channel alive.
    return table_of(std::move(columns), rows, std::move(memory));
}

}  // namespace

// The names set here are also what a scan offers for selection. Those that differ from their
// dataset names are mapped in datasets_of in scan.cpp, so change the two together.
Table points_table(const Content& file) {
    auto memory = memory_for(file);
    const PointColumns& points = file->points();
    std::vector<ArrayView> columns;
    columns.push_back(time_column("gps_time", points.gps_time_us, *memory));
    columns.push_back(time_column("sys_time", points.sys_time_us, *memory));
    columns.push_back(primitive("g", "lat", points.size(), points.lat.data(), *memory));
    columns.push_back(primitive("g", "lon", points.size(), points.lon.data(), *memory));
    columns.push_back(optional_column("g", "heading", points.heading, *memory));
    columns.push_back(optional_column("g", "speed_mps", points.speed_mps, *memory));
    columns.push_back(optional_column("g", "eph_m", points.eph_m, *memory));
    columns.push_back(satellites_column(*file, *memory));
    return table_of(std::move(columns), points.size(), std::move(memory));
}

Table markers_table(const Content& file) {
    auto memory = memory_for(file);
    const MarkerColumns& markers = file->markers();
    std::vector<ArrayView> columns;
    columns.push_back(primitive(TIME_FORMAT, "time", markers.size(), markers.time_us.data(), *memory));
    columns.push_back(primitive("g", "lat", markers.size(), markers.lat.data(), *memory));
    columns.push_back(primitive("g", "lon", markers.size(), markers.lon.data(), *memory));
    // Declared nullable, because a stored code beyond the known icons reads as null instead of
    // failing the export.
    columns.push_back(coded_column("icon", markers.icon, marker_icon_names(), *memory, true));
    columns.push_back(text_column("label", markers.label, *memory));
    return table_of(std::move(columns), markers.size(), std::move(memory));
}

Table event_markers_table(const Content& file) {
    auto memory = memory_for(file);
    const EventMarkerColumns& events = file->event_markers();
    std::vector<ArrayView> columns;
    columns.push_back(text_column("variant_path", events.variant_path, *memory));
    // text_column passes a presence mask and so marks its column nullable; this takes it back for
    // the path.
    columns.back().nullable = false;
    columns.push_back(primitive(TIME_FORMAT, "sys_time", events.size(), events.sys_time_us.data(), *memory));
    columns.push_back(text_column("annotation", events.annotation, *memory));
    columns.push_back(primitive("g", "lat", events.size(), events.lat.data(), *memory));
    columns.push_back(primitive("g", "lon", events.size(), events.lon.data(), *memory));
    return table_of(std::move(columns), events.size(), std::move(memory));
}

Table styles_table(const Content& file) {
    auto memory = memory_for(file);
    const StyleColumns& styles = file->event_marker_styles();
    std::vector<ArrayView> columns;
    columns.push_back(text_column("variant_path", styles.variant_path, *memory));
    columns.push_back(text_column("icon_name", styles.icon_name, *memory));
    columns.push_back(text_column("color", styles.color, *memory));
    // Here nullability follows the data: a column is declared nullable only if this content has a
    // null in it, so the schema may differ between files.
    for (ArrayView& column : columns) column.nullable = column.null_count != 0;
    return table_of(std::move(columns), styles.size(), std::move(memory));
}

Table channels_table(const Content& file) {
    auto memory = memory_for(file);
    // One row per channel. The values are scattered over the channel objects, so they are gathered
    // into new vectors and handed to the memory instead of being pointed at.
    std::vector<std::optional<std::string>> names, units, descriptions, components;
    std::vector<double> periods;
    std::vector<std::uint8_t> has_period, has_components;
    std::vector<std::int64_t> sample_counts;
    std::vector<std::int32_t> component_offsets{0};
    for (const ChannelColumns& channel : file->channels()) {
        names.emplace_back(channel.name);
        units.push_back(channel.unit ? std::optional<std::string>(std::string(channel.unit->label()))
                                     : std::nullopt);
        descriptions.push_back(channel.description);
        // The 0.0 only fills the slot, since the values array needs an entry for each row;
        // has_period makes the row null.
        periods.push_back(channel.period_deg.value_or(0.0));
        has_period.push_back(channel.period_deg ? 1 : 0);
        has_components.push_back(channel.components ? 1 : 0);
        if (channel.components) {
            for (const auto& component : *channel.components) components.emplace_back(component);
        }
        // Added for each channel, with or without components. Components x, y, z, then none, then
        // u, v give the offsets 0, 3, 3, 5.
        component_offsets.push_back(static_cast<std::int32_t>(components.size()));
        sample_counts.push_back(length_of(channel.time_us.size()));
    }
    const std::size_t count = names.size();
    std::vector<ArrayView> columns;
    columns.push_back(made_texts("name", names, *memory));
    columns.back().nullable = false;
    columns.push_back(made_texts("unit", units, *memory));
    columns.push_back(made_texts("description", descriptions, *memory));
    // Needed only during the next call, which turns it into a bitmap of its own where a period is
    // absent.
    PresenceMask period_presence{has_period};
    columns.push_back(
        primitive("g", "period_deg", count, memory->hold(std::move(periods)), *memory, &period_presence));

    // Separates a channel without components (null) from one whose component list is present but
    // empty, as both repeat the offset.
    Validity validity = validity_of(count, [&](std::size_t i) { return has_components[i] != 0; });
    // "+l" is the list with 32-bit offsets, matching the int32 vector, unlike the 64-bit
    // satellites list.
    ArrayView list = view_of("+l", "components");
    list.length = length_of(count);
    list.null_count = validity.null_count;
    list.buffers = {validity.bitmap.empty() ? nullptr : memory->hold(std::move(validity.bitmap)),
                    memory->hold(std::move(component_offsets))};
    list.children.push_back(made_texts("item", components, *memory));
    list.children.back().nullable = false;
    columns.push_back(std::move(list));
    columns.push_back(primitive("l", "sample_count", count, memory->hold(std::move(sample_counts)), *memory));
    return table_of(std::move(columns), count, std::move(memory));
}

Table channel_samples_table(const Content& file, std::size_t index) {
    // The aliasing constructor of shared_ptr points at one channel while sharing ownership of the
    // whole file, so the file lives as long as the samples are in use. The index is not checked
    // and must be below the number of channels.
    return channel_samples_table(std::shared_ptr<const ChannelColumns>(file, &file->channels()[index]));
}

Table channel_samples_table(std::shared_ptr<const ChannelColumns> channel) {
    // The reference is taken before the pointer is moved away in the call below. Argument order is
    // unspecified in C++, so reading through the pointer there could meet it already empty; the
    // channel itself stays put and is kept alive by the new memory.
    const ChannelColumns& c = *channel;
    return samples_of(c.time_us.data(), c.time_us.size(), c.values.data(), c.unit, c.period_deg,
                      c.description, c.components, memory_for(std::move(channel)));
}

}  // namespace navolith::arrow
