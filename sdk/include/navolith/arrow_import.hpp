#pragma once
// Fixes from Arrow data: a record batch (or a stream of them) whose columns are named as
// NavFix's parameters (lat, lon, gps_time, sys_time, heading, speed_mps, eph_m) plus an
// optional satellites column, read into whole columns and then into fixes, each row
// checked as a fix made one at a time is. Numbers may be any Arrow integer or float type
// (widened to float64); times int64 microseconds or timestamps with a time zone of any
// unit; satellites a list of structs (constellation, prn, in_fix, elevation, azimuth, snr).
//
// Failures are values: the kind of error a caller in another language raises (a type, a
// value or an overflow error), its text, and the notes saying where it happened.

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "navolith/arrow_c.hpp"
#include "navolith/records.hpp"

namespace navolith::arrow {

// One structure of the C data interface (ArrowSchema, ArrowArray or ArrowArrayStream)
// taken over from its producer: released at the end unless already released.
template <class Structure>
struct OwnedArrow {
    Structure value{};
    OwnedArrow() = default;
    OwnedArrow(const OwnedArrow&) = delete;
    OwnedArrow& operator=(const OwnedArrow&) = delete;
    ~OwnedArrow() {
        if (value.release) value.release(&value);
    }
};

// What kind of mistake the input made: a wrong type, a wrong value, or a number too
// large (or negative) for its field.
enum class ImportErrorKind { Type, Value, Overflow };

struct ImportError {
    ImportErrorKind kind = ImportErrorKind::Value;
    std::string text;
    std::vector<std::string> notes;  // innermost first
    // For a bad row of a fix column: that column's index in FIX_COLUMNS.
    std::optional<std::size_t> column;

    // The text followed by its notes, one per line.
    std::string message() const;
};

// Numbers are float64; times microseconds since the epoch; satellites each row's
// tracked satellites.
enum class ColumnKind { Number, Time, Satellites };

// One column read into core values. Reading stops at the first row that fails to
// convert; that row and its error are kept, so rows checked in order across columns
// fail at the first bad row of all of them.
struct ImportedColumn {
    std::string name;
    std::vector<double> numbers;                  // a Number column
    std::vector<std::int64_t> micros;             // a Time column
    std::vector<std::vector<Satellite>> tracked;  // a Satellites column
    std::vector<std::uint8_t> present;            // one byte per row; empty when every row is present
    std::size_t rows = 0;
    std::optional<std::size_t> bad_row;
    ImportError row_error;  // the error of bad_row

    bool has(std::size_t row) const { return present.empty() || present[row] != 0; }
    void mark_absent(std::size_t row);
};

// The kind of a named column, or the error for a name that is not taken.
using ColumnKindOf = std::function<std::expected<ColumnKind, ImportError>(std::string_view name)>;

// The columns of a record batch ("+s"), by name, in the schema's order.
std::expected<std::vector<ImportedColumn>, ImportError> import_columns(const ArrowSchema& schema,
                                                                       const ArrowArray& batch,
                                                                       const ColumnKindOf& kind_of);
// The columns of a stream of record batches. The stream is read to its end, not released.
std::expected<std::vector<ImportedColumn>, ImportError> import_columns(ArrowArrayStream& stream,
                                                                       const ColumnKindOf& kind_of);

// A satellites column on its own: a list array of satellite structs, or a stream of them
// (an empty stream still has its type checked). A null list is a row without a report.
std::expected<ImportedColumn, ImportError> import_satellites(const ArrowSchema& schema,
                                                             const ArrowArray& list);
std::expected<ImportedColumn, ImportError> import_satellites(ArrowArrayStream& stream);

// Fixes and their satellite reports (empty, or one per fix), as add_fixes takes them.
struct ImportedFixes {
    std::vector<NavFix> fixes;
    std::vector<std::optional<SatelliteReport>> reports;
};

// NavFix's parameters, in their order, then each fix's satellite report.
struct FixColumn {
    std::string_view name;
    ColumnKind kind;
    bool required;
};
inline constexpr std::array<FixColumn, 8> FIX_COLUMNS = {{
    {"lat", ColumnKind::Number, true},
    {"lon", ColumnKind::Number, true},
    {"gps_time", ColumnKind::Time, false},
    {"sys_time", ColumnKind::Time, false},
    {"heading", ColumnKind::Number, false},
    {"speed_mps", ColumnKind::Number, false},
    {"eph_m", ColumnKind::Number, false},
    {"satellites", ColumnKind::Satellites, false},
}};

// The index of a fix column in FIX_COLUMNS, or the error naming the columns there are.
std::expected<std::size_t, ImportError> fix_column_index(std::string_view name);

// Fix columns gathered from one source, then checked and turned into fixes row by row.
class FixColumns {
  public:
    // Takes a column by its name; fails for an unknown name or one given twice.
    std::expected<void, ImportError> place(ImportedColumn column);
    // Checks that lat and lon are given, all columns have as many rows, and every row
    // makes a fix (in the order of NavFix's parameters); gives the number of rows, or the
    // first bad row's error noted with its row and column.
    std::expected<std::size_t, ImportError> check();
    // The fixes of `rows` checked rows, with a report per fix when there is a satellites
    // column (the reports' satellites are moved out of it).
    ImportedFixes take_fixes(std::size_t rows);

  private:
    std::expected<NavFix, ImportError> row_fix(std::size_t row) const;
    std::array<std::optional<ImportedColumn>, FIX_COLUMNS.size()> columns_;
};

// The fixes of a record batch or of a stream of them; all rows, or the first bad row's error.
std::expected<ImportedFixes, ImportError> import_fixes(const ArrowSchema& schema, const ArrowArray& batch);
std::expected<ImportedFixes, ImportError> import_fixes(ArrowArrayStream& stream);

// ---- shared with other column readers -----------------------------------------------

// Widens `rows` numbers of the struct-module type code `code` ('d', 'f', 'b', 'B', 'h',
// 'H', 'i', 'I', 'l'/'q'/'n', 'L'/'Q'/'N'), starting at element `first` of `data`, into
// `out`; false when the code is not a number.
bool widen_numbers(char code, const void* data, std::size_t first, std::size_t rows, double* out);
// Microseconds per count of a time unit ("us", "ns", "ms", "s", "m", "h", "D"), 0 for
// nanoseconds (divided instead); nothing for another unit.
std::optional<std::int64_t> micros_per_count(std::string_view unit);
// A count of `per` microseconds (0: nanoseconds) as microseconds, floored; the error
// naming the count and unit when the time is outside the supported range.
std::expected<std::int64_t, ImportError> micros_of_count(std::int64_t count, std::int64_t per,
                                                         std::string_view unit);

}  // namespace navolith::arrow
