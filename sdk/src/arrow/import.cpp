// Arrow columns into core values: each column's format is checked once from the schema,
// then every batch's rows are appended, stopping at a column's first bad row.

#include <cstring>
#include <limits>
#include <utility>

#include "navolith/arrow_import.hpp"
#include "navolith/enums.hpp"
#include "navolith/timestamp.hpp"
#include "result.hpp"

namespace navolith::arrow {
namespace {

// Reads Arrow data through the C data interface into ImportedColumn values. The schema comes
// first: arrow_format or satellite_layout checks a column once and records how to read it, and
// BatchReader keeps these readings beside the columns. append_values and append_satellites then
// read each batch's raw buffers by them, without looking at the formats again. A bad value does
// not fail the import but is kept in its column as the bad row, for the column's user to report; a
// schema or stream failure returns at once. For streams, each_array sees to this order.
ImportError type_error(std::string text) {
    return ImportError{ImportErrorKind::Type, std::move(text), {}, {}};
}
ImportError value_error(std::string text) {
    return ImportError{ImportErrorKind::Value, std::move(text), {}, {}};
}

// Copies the bytes instead of casting the pointer, so the buffer needs no alignment for T. `index`
// counts elements, not bytes.
template <class T>
T load(const void* data, std::size_t index) {
    T value;
    std::memcpy(&value, static_cast<const char*>(data) + index * sizeof(T), sizeof(T));
    return value;
}

// 64-bit integers beyond 2^53 in size may be rounded, as a double cannot hold them all.
template <class T>
void widen(const void* data, std::size_t first, std::size_t rows, double* out) {
    for (std::size_t i = 0; i < rows; ++i) out[i] = static_cast<double>(load<T>(data, first + i));
}

// Only arrow_format uses this, for numbers and times; satellites columns are refused with a text
// of their own.
const char* kind_text(ColumnKind kind) {
    return kind == ColumnKind::Number ? "a number column" : "a time column";
}

// Marks `row` bad with `error`.
void keep_bad_row(ImportedColumn& column, std::size_t row, ImportError error) {
    // Happens at most once for a column: the append functions return right after it and read no
    // values from later batches.
    column.bad_row = row;
    column.row_error = std::move(error);
}

// ---- Numbers and times ------------------------------------------------------------------

// How one Arrow column is read.
struct ArrowFormat {
    char code = 0;         // a struct-module code for numbers, 'T' for times
    std::int64_t per = 1;  // times: microseconds per count (0: nanoseconds)
    std::string unit = "us";
};

// The struct-module code of an Arrow number format (integers only when asked).
std::optional<char> number_code(std::string_view format, bool integers_only) {
    // The two strings run in parallel: "s" is found at 4, where `codes` has 'h', and "g" at 0
    // gives 'd'. Formats not listed, such as "b" for booleans and "e" for half floats, are
    // refused.
    static constexpr std::string_view numbers = "gfcCsSiIlL";
    static constexpr std::string_view codes = "dfbBhHiIqQ";
    if (format.size() != 1) return std::nullopt;
    const auto at = numbers.find(format[0]);
    // Positions 0 and 1 are the floating-point formats, so `at < 2` leaves only integers.
    if (at == std::string_view::npos || (integers_only && at < 2)) return std::nullopt;
    return codes[at];
}

// Returns as soon as a format fits the kind; whatever falls through ends at the refusal on the
// last line.
std::expected<ArrowFormat, ImportError> arrow_format(const std::string& name, std::string_view format,
                                                     ColumnKind kind) {
    ArrowFormat out;
    if (kind == ColumnKind::Number) {
        if (auto code = number_code(format, false)) {
            out.code = *code;
            return out;
        }
    }
    // Plain int64 counts are taken as microseconds, which are the defaults of `per` and `unit`.
    if (kind == ColumnKind::Time && format == "l") {
        out.code = 'T';
        return out;
    }
    // A timestamp format is "ts", a unit letter, a colon and the time zone, as in "tsu:UTC"; with
    // nothing after the colon it is just four characters long.
    if (kind == ColumnKind::Time && format.size() >= 4 && format.substr(0, 2) == "ts" && format[3] == ':') {
        // Only the presence of a zone matters: Arrow counts zoned timestamps from the epoch in
        // UTC, so the zone's name does not change the value.
        if (format.size() == 4) {
            return std::unexpected(type_error("column '" + name +
                                              "': a timestamp column without a time zone is not accepted; "
                                              "times must be timezone-aware"));
        }
        out.code = 'T';
        const std::string_view unit = format[2] == 's'   ? "s"
                                      : format[2] == 'm' ? "ms"
                                      : format[2] == 'u' ? "us"
                                      : format[2] == 'n' ? "ns"
                                                         : "";
        // An unknown unit letter falls through to the refusal below. The four known ones are all
        // in micros_per_count, so its result can be dereferenced.
        if (!unit.empty()) {
            out.per = *micros_per_count(unit);
            out.unit = unit;
            return out;
        }
    }
    return std::unexpected(type_error("column '" + name + "': " + kind_text(kind) +
                                      " cannot hold the Arrow type '" + std::string(format) + "'"));
}

// `index` is the position in the buffers, with the array's offset already added. Bits run from the
// least significant: index 10 is bit 2 of byte 1. A null bitmap means that all rows are valid, and
// a null_count of -1, meaning not counted, still leads to the bitmap.
bool valid_at(const ArrowArray& array, std::int64_t index) {
    if (array.null_count == 0 || array.n_buffers < 1 || array.buffers[0] == nullptr) return true;
    const auto* bits = static_cast<const std::uint8_t*>(array.buffers[0]);
    return ((bits[index / 8] >> (index % 8)) & 1) != 0;
}

// Appends the rows `first`... of one batch's column to `column`.
void append_values(ImportedColumn& column, const ArrowFormat& format, const ArrowArray& child,
                   std::int64_t first, std::size_t rows, ColumnKind kind) {
    // Where this batch's rows begin in the column, after those of the earlier batches.
    const std::size_t at = column.rows;
    const std::size_t total = at + rows;
    if (kind == ColumnKind::Number)
        column.numbers.resize(total, 0.0);
    else
        column.micros.resize(total, 0);
    // `present` stays empty until a first null; once it exists it must grow with the column, new
    // rows counting as present.
    if (!column.present.empty()) column.present.resize(total, 1);
    column.rows = total;
    // Tested only after the sizes have grown, so a column with a bad row still reports its full
    // row count, which is later compared with that of other columns.
    if (column.bad_row) return;
    // The batch's offset and the child's own add up: 2 and 3 make the first row element 5 of the
    // buffer.
    const std::int64_t start = first + child.offset;
    const void* data = child.n_buffers > 1 ? child.buffers[1] : nullptr;
    if (rows == 0 || data == nullptr) return;
    // Converts the whole run at once, including slots under nulls, whose contents mean nothing;
    // users must ask has(row) before reading a number.
    if (format.code != 'T')
        widen_numbers(format.code, data, static_cast<std::size_t>(start), rows, column.numbers.data() + at);
    for (std::size_t i = 0; i < rows; ++i) {
        const std::size_t row = at + i;
        // Comes before the range check below, so leftover bytes under a null cannot make the row
        // bad.
        if (!valid_at(child, start + static_cast<std::int64_t>(i))) {
            column.mark_absent(row);
            continue;
        }
        // Numbers were converted above and need this loop only for their nulls.
        if (format.code != 'T') continue;
        const std::int64_t count = load<std::int64_t>(data, static_cast<std::size_t>(start) + i);
        auto micros = micros_of_count(count, format.per, format.unit);
        if (!micros) {
            keep_bad_row(column, row, std::move(micros.error()));
            return;
        }
        column.micros[row] = *micros;
    }
}

// ---- Lists of satellites -----------------------------------------------------------------

// Where each field of a satellite struct is: its child index (-1: not given) and format.
struct SatelliteLayout {
    bool large_offsets = false;  // "+L": int64 offsets
    struct Field {
        int child = -1;
        char code = 0;            // numbers and prn: a struct-module code; constellation: 'u', 'U' or 'D'
        char index_code = 0;      // constellation as a dictionary: the code of its indices
        bool large_text = false;  // constellation text (or its dictionary) with int64 offsets
    };
    Field constellation, prn, in_fix, elevation, azimuth, snr;
};

constexpr std::string_view SATELLITE_FIELDS = "constellation, prn, in_fix, elevation, azimuth and snr";

// Matches the struct's fields by name, in any order, and refuses unknown ones. Only constellation
// and prn must be there; the others keep child -1, which the reader takes as not given.
std::expected<SatelliteLayout, ImportError> satellite_layout(const std::string& name,
                                                             const ArrowSchema& list) {
    const std::string_view format = list.format;
    auto refuse = [&](const std::string& what) {
        return std::unexpected(type_error("column '" + name + "': " + what));
    };
    // The child count is tested before children[0] is read.
    if ((format != "+l" && format != "+L") || list.n_children != 1 ||
        std::string_view(list.children[0]->format) != "+s")
        return refuse("a satellites column must be a list of structs, not of the Arrow type '" +
                      std::string(format) + "'");
    SatelliteLayout layout;
    layout.large_offsets = format == "+L";
    const ArrowSchema& item = *list.children[0];
    for (std::int64_t i = 0; i < item.n_children; ++i) {
        const ArrowSchema& child = *item.children[i];
        const std::string_view field = child.name ? child.name : "";
        const std::string_view type = child.format;
        SatelliteLayout::Field* slot = nullptr;
        // Left empty when the type does not suit the field, which the one test after the chain
        // turns into a refusal.
        std::optional<char> code;
        if (field == "constellation") {
            slot = &layout.constellation;
            const ArrowSchema* text = &child;
            // For a dictionary the child's own format is that of the indices, and the text type is
            // on its dictionary. Format "c" over a dictionary of "u" gives index_code 'b', code
            // 'D' and large_text false.
            if (child.dictionary != nullptr) {
                // 0 stands for an index type that is not an integer; the condition below then
                // leaves `code` empty.
                layout.constellation.index_code = number_code(type, true).value_or(0);
                text = child.dictionary;
            }
            const std::string_view text_type = text->format;
            if ((text_type == "u" || text_type == "U") &&
                (child.dictionary == nullptr || layout.constellation.index_code != 0)) {
                code = child.dictionary != nullptr ? 'D' : text_type[0];
                layout.constellation.large_text = text_type == "U";
            }
        } else if (field == "prn") {
            slot = &layout.prn;
            code = number_code(type, true);
        } else if (field == "in_fix") {
            slot = &layout.in_fix;
            // As an Arrow format "b" is a bit-packed boolean, not the int8 that 'b' means among
            // the struct-module codes. Here the code only records that the type was accepted;
            // read_in_fix does not use it.
            if (type == "b") code = 'b';
        } else if (field == "elevation" || field == "azimuth" || field == "snr") {
            slot = field == "elevation" ? &layout.elevation
                   : field == "azimuth" ? &layout.azimuth
                                        : &layout.snr;
            code = number_code(type, false);
        } else {
            return refuse("unknown satellite field '" + std::string(field) + "'; the fields are " +
                          std::string(SATELLITE_FIELDS));
        }
        if (!code)
            return refuse("the satellite field '" + std::string(field) + "' cannot hold the Arrow type '" +
                          std::string(type) + "'");
        // Set only once the type is accepted, so a child index that is not negative always comes
        // with a usable code.
        slot->child = static_cast<int>(i);
        slot->code = *code;
    }
    for (auto [field, slot] :
         {std::pair{"constellation", &layout.constellation}, std::pair{"prn", &layout.prn}}) {
        if (slot->child < 0) return refuse(std::string("the satellites need the field '") + field + "'");
    }
    return layout;
}

// Element `i` of an integer buffer of struct-module code `code`, as sign and magnitude.
struct Integer {
    bool negative = false;
    std::uint64_t magnitude = 0;
};

// `code` must be one of the integer codes from number_code. Subtracting from 0 in unsigned
// arithmetic gives the magnitude of even the lowest int64, 2^63, where negating the signed value
// would overflow. An int8 of -128 becomes negative with magnitude 128.
Integer integer_at(const void* data, char code, std::size_t i) {
    auto signed_value = [](std::int64_t v) {
        return Integer{v < 0, v < 0 ? 0 - static_cast<std::uint64_t>(v) : static_cast<std::uint64_t>(v)};
    };
    switch (code) {
        case 'b':
            return signed_value(load<std::int8_t>(data, i));
        case 'B':
            return Integer{false, load<std::uint8_t>(data, i)};
        case 'h':
            return signed_value(load<std::int16_t>(data, i));
        case 'H':
            return Integer{false, load<std::uint16_t>(data, i)};
        case 'i':
            return signed_value(load<std::int32_t>(data, i));
        case 'I':
            return Integer{false, load<std::uint32_t>(data, i)};
        case 'q':
            return signed_value(load<std::int64_t>(data, i));
        // 'Q' is the one integer code left.
        default:
            return Integer{false, load<std::uint64_t>(data, i)};
    }
}

// Reads one element through widen_numbers, so single values are converted just as whole columns
// are.
double number_at(const void* data, char code, std::size_t i) {
    double value = 0.0;
    widen_numbers(code, data, i, 1, &value);
    return value;
}

// The texts a Satellite made one at a time fails with for the same values.
ImportError not_a(std::string_view target) {
    return type_error("'None' is not an instance of '" + std::string(target) + "'");
}

// The match is exact, including case. The message spells the names out by hand, so it must be kept
// in step with ALL_CONSTELLATIONS.
std::expected<Constellation, ImportError> constellation_named(std::string_view name) {
    for (Constellation c : ALL_CONSTELLATIONS) {
        if (constellation_name(c) == name) return c;
    }
    return std::unexpected(value_error("unknown constellation '" + std::string(name) +
                                       "'; the constellations are gps, glonass, "
                                       "galileo, beidou, navic and qzss"));
}

// A text array has three buffers: validity, offsets and bytes. With the offsets 0, 3, 10, element
// 1 is the bytes from 3 up to 10. `i` includes the array's offset, and the view returned points
// into the array's own bytes, so it must not outlive the array.
std::string_view text_at(const ArrowArray& array, bool large, std::size_t i) {
    const auto* bytes = static_cast<const char*>(array.buffers[2]);
    if (large) {
        const auto begin = load<std::int64_t>(array.buffers[1], i);
        const auto end = load<std::int64_t>(array.buffers[1], i + 1);
        return {bytes + begin, static_cast<std::size_t>(end - begin)};
    }
    const auto begin = load<std::int32_t>(array.buffers[1], i);
    const auto end = load<std::int32_t>(array.buffers[1], i + 1);
    return {bytes + begin, static_cast<std::size_t>(end - begin)};
}

// The satellites of one struct array, read row by row.
class SatelliteReader {
  public:
    // Keeps references only, so the layout and the array must outlive the reader.
    SatelliteReader(const SatelliteLayout& layout, const ArrowArray& items)
        : layout_(layout), items_(items) {}

    // Satellite `k` of the item array (its offset not yet added), or the error noted with the field.
    std::expected<Satellite, ImportError> satellite(std::int64_t k) const {
        // Offsets add up level by level: the struct array's is added here and each field reader
        // adds its child's. With offsets 4 and 1, satellite 2 is element 6 of the structs and 7 of
        // the field.
        const std::int64_t at = items_.offset + k;
        // A null list means no report for the row, but a null satellite within a list is an error.
        if (!valid_at(items_, at)) return std::unexpected(not_a("Satellite"));
        // The fields are read one after the other and the first failure returns, so a satellite
        // with several bad fields reports the earliest in this order. The three numbers come last
        // because reading them cannot fail.
        auto constellation = read_constellation(at);
        if (!constellation) return noted(std::move(constellation.error()), "constellation");
        auto prn = read_prn(at);
        if (!prn) return noted(std::move(prn.error()), "prn");
        auto in_fix = read_in_fix(at);
        if (!in_fix) return noted(std::move(in_fix.error()), "in_fix");
        return make_satellite(*constellation, *prn, *in_fix, read_number(layout_.elevation, at),
                              read_number(layout_.azimuth, at), read_number(layout_.snr, at));
    }

  private:
    static std::unexpected<ImportError> noted(ImportError error, const char* field) {
        error.notes.push_back(std::string("while processing the field '") + field + "'");
        return std::unexpected(std::move(error));
    }

    // The field must have been given. satellite_layout guarantees that for constellation and prn;
    // the readers of the other fields test for -1 first.
    const ArrowArray& child(const SatelliteLayout::Field& field) const {
        return *items_.children[field.child];
    }

    std::expected<Constellation, ImportError> read_constellation(std::int64_t at) const {
        const auto& field = layout_.constellation;
        const ArrowArray& array = child(field);
        const std::int64_t i = at + array.offset;
        if (!valid_at(array, i)) return std::unexpected(not_a("Constellation"));
        // Plain text is looked up directly. For 'D' the array holds indices, and the name is read
        // from its dictionary in a second step.
        if (field.code != 'D')
            return constellation_named(text_at(array, field.large_text, static_cast<std::size_t>(i)));
        const Integer index = integer_at(array.buffers[1], field.index_code, static_cast<std::size_t>(i));
        const ArrowArray& names = *array.dictionary;
        // The indices are data, which the schema check has not seen. The index is compared with
        // the dictionary's length before the dictionary's offset is added: with 6 names, 5 is the
        // last one accepted.
        if (index.negative || index.magnitude >= static_cast<std::uint64_t>(names.length))
            return std::unexpected(value_error("a dictionary index outside the dictionary"));
        const std::int64_t name_at = names.offset + static_cast<std::int64_t>(index.magnitude);
        // An entry of the dictionary may itself be null, which counts as a null constellation.
        if (!valid_at(names, name_at)) return std::unexpected(not_a("Constellation"));
        return constellation_named(text_at(names, field.large_text, static_cast<std::size_t>(name_at)));
    }

    // The checks of Satellite's prn, with the texts of converting the same integer.
    std::expected<std::uint32_t, ImportError> read_prn(std::int64_t at) const {
        const ArrowArray& array = child(layout_.prn);
        const std::int64_t i = at + array.offset;
        if (!valid_at(array, i))
            return std::unexpected(type_error("'NoneType' object cannot be interpreted as an integer"));
        const Integer n = integer_at(array.buffers[1], layout_.prn.code, static_cast<std::size_t>(i));
        if (n.negative && n.magnitude != 0)
            return std::unexpected(
                ImportError{ImportErrorKind::Overflow, "can't convert negative int to unsigned", {}, {}});
        // 4294967295 still passes and 4294967296 does not, so the cast below loses nothing.
        if (n.magnitude > std::numeric_limits<std::uint32_t>::max())
            return std::unexpected(ImportError{
                ImportErrorKind::Overflow, "Python int too large to convert to C unsigned int", {}, {}});
        return static_cast<std::uint32_t>(n.magnitude);
    }

    // A field that was not given reads as false, but a null in a given one is an error;
    // read_number treats the two alike, as no value.
    std::expected<bool, ImportError> read_in_fix(std::int64_t at) const {
        if (layout_.in_fix.child < 0) return false;
        const ArrowArray& array = child(layout_.in_fix);
        const std::int64_t i = at + array.offset;
        if (!valid_at(array, i)) return std::unexpected(not_a("bool"));
        // Booleans are packed like the validity bitmap, eight to a byte.
        const auto* bits = static_cast<const std::uint8_t*>(array.buffers[1]);
        return ((bits[i / 8] >> (i % 8)) & 1) != 0;
    }

    std::optional<double> read_number(const SatelliteLayout::Field& field, std::int64_t at) const {
        if (field.child < 0) return std::nullopt;
        const ArrowArray& array = child(field);
        const std::int64_t i = at + array.offset;
        if (!valid_at(array, i)) return std::nullopt;
        return number_at(array.buffers[1], field.code, static_cast<std::size_t>(i));
    }

    const SatelliteLayout& layout_;
    const ArrowArray& items_;
};

// Appends the rows `first`... of a list array of satellites to `column`.
void append_satellites(ImportedColumn& column, const SatelliteLayout& layout, const ArrowArray& list,
                       std::int64_t first, std::size_t rows) {
    const std::size_t at = column.rows;
    column.rows = at + rows;
    // Every row gets a vector, left empty for nulls and for rows after a bad one, so `tracked` can
    // be indexed by row.
    column.tracked.resize(column.rows);
    if (!column.present.empty()) column.present.resize(column.rows, 1);
    if (column.bad_row) return;
    const SatelliteReader reader(layout, *list.children[0]);
    for (std::size_t r = 0; r < rows; ++r) {
        const std::size_t row = at + r;
        // The position in the validity bitmap and the offsets buffer. The list's offset applies to
        // these alone, not to the items, where the reader adds the item array's own.
        const std::int64_t i = first + list.offset + static_cast<std::int64_t>(r);
        if (!valid_at(list, i)) {
            column.mark_absent(row);
            continue;
        }
        const auto index = static_cast<std::size_t>(i);
        // A list array has one more offset than it has rows, so index + 1 exists for the last row
        // too. With the offsets 0, 2, 2, 5, row 1 is empty and row 2 holds items 2, 3 and 4.
        const std::int64_t begin = layout.large_offsets ? load<std::int64_t>(list.buffers[1], index)
                                                        : load<std::int32_t>(list.buffers[1], index);
        const std::int64_t end = layout.large_offsets ? load<std::int64_t>(list.buffers[1], index + 1)
                                                      : load<std::int32_t>(list.buffers[1], index + 1);
        std::vector<Satellite>& tracked = column.tracked[row];
        tracked.reserve(static_cast<std::size_t>(end - begin));
        for (std::int64_t k = begin; k < end; ++k) {
            auto satellite = reader.satellite(k);
            if (!satellite) {
                // Counted from the start of this row's list, not of the item array. The note
                // follows the one for the field, so the notes read from the inside out.
                satellite.error().notes.push_back("while processing satellite " + std::to_string(k - begin));
                keep_bad_row(column, row, std::move(satellite.error()));
                return;
            }
            tracked.push_back(*satellite);
        }
    }
}

// ---- Record batches ----------------------------------------------------------------------

// How each column of a schema is read.
struct ColumnReading {
    // Decides which of the other two members is filled: `layout` for satellites, `format` for
    // numbers and times.
    ColumnKind kind;
    ArrowFormat format;
    SatelliteLayout layout;
};

// `columns` and `readings` run in parallel with the schema's children, and read_batch finds a
// batch's children by the same index. read_schema must succeed once before the first read_batch.
struct BatchReader {
    std::vector<ImportedColumn> columns;
    std::vector<ColumnReading> readings;

    std::expected<void, ImportError> read_schema(const ArrowSchema& schema, const ColumnKindOf& kind_of) {
        // Arrow describes a table or record batch as a struct with one child for each column.
        if (std::string_view(schema.format) != "+s") {
            return std::unexpected(
                type_error("an Arrow column source must be a table or a record batch, not of the type '" +
                           std::string(schema.format) + "'"));
        }
        for (std::int64_t i = 0; i < schema.n_children; ++i) {
            const ArrowSchema& child = *schema.children[i];
            std::string name = child.name ? child.name : "";
            // The caller decides by name what a column may hold, and an error here refuses the
            // whole source.
            auto kind = kind_of(name);
            if (!kind) return std::unexpected(std::move(kind.error()));
            ColumnReading reading{*kind, {}, {}};
            if (*kind == ColumnKind::Satellites) {
                auto layout = satellite_layout(name, child);
                if (!layout) return std::unexpected(std::move(layout.error()));
                reading.layout = *layout;
            } else {
                auto format = arrow_format(name, child.format, *kind);
                if (!format) return std::unexpected(std::move(format.error()));
                reading.format = std::move(*format);
            }
            columns.emplace_back().name = std::move(name);
            readings.push_back(std::move(reading));
        }
        return {};
    }

    // Returns nothing because a bad value is kept in its column, and the other columns are read
    // on. The batch's offset is passed along since a sliced struct array does not shift its
    // children.
    void read_batch(const ArrowArray& batch) {
        const auto rows = static_cast<std::size_t>(batch.length);
        for (std::size_t j = 0; j < columns.size(); ++j) {
            const ColumnReading& reading = readings[j];
            if (reading.kind == ColumnKind::Satellites) {
                append_satellites(columns[j], reading.layout, *batch.children[j], batch.offset, rows);
            } else {
                append_values(columns[j], reading.format, *batch.children[j], batch.offset, rows,
                              reading.kind);
            }
        }
    }
};

// Copies the text at once, because the stream owns it and may change it on a later call.
std::string stream_error(ArrowArrayStream& stream) {
    const char* text = stream.get_last_error ? stream.get_last_error(&stream) : nullptr;
    return text ? text : "no reason given";
}

// Hands the stream's schema to `start`, then each array to `read`, up to the end.
template <class Start, class Read>
std::expected<void, ImportError> each_array(ArrowArrayStream& stream, Start&& start, Read&& read) {
    OwnedArrow<ArrowSchema> schema;
    if (stream.get_schema(&stream, &schema.value) != 0)
        return std::unexpected(value_error("the Arrow stream gave no schema: " + stream_error(stream)));
    // An error from `start` returns before any array is asked for.
    NAVOLITH_TRY(start(schema.value));
    while (true) {
        // Declared inside the loop, so each array is destroyed before the next one is asked for;
        // `read` must copy what it wants to keep.
        OwnedArrow<ArrowArray> array;
        if (stream.get_next(&stream, &array.value) != 0)
            return std::unexpected(value_error("the Arrow stream failed: " + stream_error(stream)));
        if (!array.value.release) return {};  // the end of the stream
        // `read` has no way to stop the loop: after a bad row the stream is still read to its end,
        // which keeps the row counts complete.
        read(array.value);
    }
}

}  // namespace

// One line for the text and one for each note, in the order they were added, the innermost place
// first.
std::string ImportError::message() const {
    std::string out = text;
    for (const std::string& note : notes) out += "\n" + note;
    return out;
}

// The mask is made at the first null and covers all rows so far, so `rows` must already count the
// current batch; the append functions update it before their loops.
void ImportedColumn::mark_absent(std::size_t row) {
    if (present.empty()) present.assign(rows, 1);
    present[row] = 0;
}

// Returns false for an unknown code and then leaves `out` untouched. number_code gives only codes
// that are handled here.
bool widen_numbers(char code, const void* data, std::size_t first, std::size_t rows, double* out) {
    switch (code) {
        case 'd':
            widen<double>(data, first, rows, out);
            return true;
        case 'f':
            widen<float>(data, first, rows, out);
            return true;
        case 'b':
            widen<std::int8_t>(data, first, rows, out);
            return true;
        case 'B':
            widen<std::uint8_t>(data, first, rows, out);
            return true;
        case 'h':
            widen<std::int16_t>(data, first, rows, out);
            return true;
        case 'H':
            widen<std::uint16_t>(data, first, rows, out);
            return true;
        case 'i':
            widen<std::int32_t>(data, first, rows, out);
            return true;
        case 'I':
            widen<std::uint32_t>(data, first, rows, out);
            return true;
        // number_code gives 'q' for int64; 'l' and 'n' are read as 64 bits wide too.
        case 'l':
        case 'q':
        case 'n':
            widen<std::int64_t>(data, first, rows, out);
            return true;
        case 'L':
        case 'Q':
        case 'N':
            widen<std::uint64_t>(data, first, rows, out);
            return true;
        default:
            return false;
    }
}

// Nanoseconds are finer than a microsecond and have no whole number here, so they get 0, which
// micros_of_count takes as a sign to divide. An unknown unit gives no value.
std::optional<std::int64_t> micros_per_count(std::string_view unit) {
    if (unit == "us") return 1;
    if (unit == "ns") return 0;
    if (unit == "ms") return 1'000;
    if (unit == "s") return 1'000'000;
    if (unit == "m") return 60'000'000;
    if (unit == "h") return 3'600'000'000;
    if (unit == "D") return 86'400'000'000;
    return std::nullopt;
}

std::expected<std::int64_t, ImportError> micros_of_count(std::int64_t count, std::int64_t per,
                                                         std::string_view unit) {
    std::int64_t micros = 0;
    if (per == 0) {
        // Rounds down, where division alone would round towards zero: 1500 gives 1, -1500 gives -1
        // - 1 = -2, and -2000 stays -2.
        micros = count / 1000 - ((count % 1000 < 0) ? 1 : 0);
    } else if (__builtin_mul_overflow(count, per, &micros)) {
        // The product does not fit in 64 bits: 10^13 seconds would be 10^19 microseconds, above
        // the limit of about 9.22 * 10^18.
        return std::unexpected(value_error(std::to_string(count) + " " + std::string(unit) +
                                           " since the epoch is outside the supported range of times"));
    }
    // A product that fits may still lie outside what a Timestamp covers. Users of `micros` convert
    // it without testing again and rely on this.
    if (!from_unix_micros(micros)) {
        return std::unexpected(
            value_error(std::to_string(micros) +
                        " microseconds since the epoch is outside the supported range of times"));
    }
    return micros;
}

std::expected<std::vector<ImportedColumn>, ImportError> import_columns(const ArrowSchema& schema,
                                                                       const ArrowArray& batch,
                                                                       const ColumnKindOf& kind_of) {
    BatchReader reader;
    NAVOLITH_TRY(reader.read_schema(schema, kind_of));
    reader.read_batch(batch);
    // A member is not moved from on return by itself, so without std::move the columns would be
    // copied.
    return std::move(reader.columns);
}

// A stream that ends without an array still gives its columns, named and with no rows.
std::expected<std::vector<ImportedColumn>, ImportError> import_columns(ArrowArrayStream& stream,
                                                                       const ColumnKindOf& kind_of) {
    BatchReader reader;
    NAVOLITH_TRY(each_array(
        stream, [&](const ArrowSchema& schema) { return reader.read_schema(schema, kind_of); },
        [&](const ArrowArray& batch) { reader.read_batch(batch); }));
    return std::move(reader.columns);
}

std::expected<ImportedColumn, ImportError> import_satellites(const ArrowSchema& schema,
                                                             const ArrowArray& list) {
    auto layout = satellite_layout("satellites", schema);
    if (!layout) return std::unexpected(std::move(layout.error()));
    ImportedColumn column;
    column.name = "satellites";
    // There is no batch around the list, so the rows start at 0; append_satellites adds the list's
    // own offset.
    append_satellites(column, *layout, list, 0, static_cast<std::size_t>(list.length));
    return column;
}

std::expected<ImportedColumn, ImportError> import_satellites(ArrowArrayStream& stream) {
    ImportedColumn column;
    column.name = "satellites";
    // Outside both callbacks because the first fills it from the schema and the second reads each
    // array by it; each_array calls them in that order.
    SatelliteLayout layout;
    NAVOLITH_TRY(each_array(
        stream,
        [&](const ArrowSchema& schema) -> std::expected<void, ImportError> {
            auto read = satellite_layout("satellites", schema);
            if (!read) return std::unexpected(std::move(read.error()));
            layout = *read;
            return {};
        },
        [&](const ArrowArray& list) {
            append_satellites(column, layout, list, 0, static_cast<std::size_t>(list.length));
        }));
    return column;
}

}  // namespace navolith::arrow
