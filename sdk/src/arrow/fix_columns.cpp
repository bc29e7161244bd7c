// Fix columns into fixes: every row is checked as NavFix checks its arguments, in the
// order of its parameters, and the first bad row of all the columns fails the whole.

#include <utility>

#include "navolith/arrow_import.hpp"
#include "navolith/timestamp.hpp"
#include "result.hpp"

namespace navolith::arrow {
namespace {

// Sorts imported Arrow columns into slots numbered as in FIX_COLUMNS and turns them, row by row,
// into NavFix values with optional satellite reports. Both import_fixes overloads go through
// fixes_of, which reads the columns, places each by name, checks all the rows and then takes the
// fixes. row_fix builds one fix and runs twice for a row: check uses it to find the first error,
// and take_fixes uses it again without testing the result. take_fixes must therefore follow a
// successful check and get the row count it returned.
constexpr std::size_t SATELLITES = 7;

// Takes the error by value, so noting a column's stored row_error leaves the stored one as it was.
ImportError noted_at_row(ImportError error, std::size_t row, std::size_t column) {
    error.notes.push_back("while processing row " + std::to_string(row) + " of the column '" +
                          std::string(FIX_COLUMNS[column].name) + "'");
    return error;
}

// Given to the importer as its lookup, so an unknown column name fails while the schema is read,
// before any row.
std::expected<ColumnKind, ImportError> fix_column_kind(std::string_view name) {
    auto index = fix_column_index(name);
    if (!index) return std::unexpected(std::move(index.error()));
    return FIX_COLUMNS[*index].kind;
}

template <class Read>
std::expected<ImportedFixes, ImportError> fixes_of(Read&& read) {
    auto columns = read(ColumnKindOf(fix_column_kind));
    if (!columns) return std::unexpected(std::move(columns.error()));
    FixColumns fix_columns;
    // Placing fails on a repeated name, so that error comes before any complaint about rows.
    for (ImportedColumn& column : *columns) NAVOLITH_TRY(fix_columns.place(std::move(column)));
    auto rows = fix_columns.check();
    if (!rows) return std::unexpected(std::move(rows.error()));
    return fix_columns.take_fixes(*rows);
}

}  // namespace

std::expected<std::size_t, ImportError> fix_column_index(std::string_view name) {
    for (std::size_t i = 0; i < FIX_COLUMNS.size(); ++i) {
        if (name == FIX_COLUMNS[i].name) return i;
    }
    return std::unexpected(ImportError{ImportErrorKind::Value,
                                       "unknown fix column '" + std::string(name) +
                                           "'; the columns are lat, lon, gps_time, sys_time, heading, "
                                           "speed_mps, eph_m and satellites",
                                       {},
                                       {}});
}

// The slot comes from the name, so the source may give its columns in any order.
std::expected<void, ImportError> FixColumns::place(ImportedColumn column) {
    auto index = fix_column_index(column.name);
    if (!index) return std::unexpected(std::move(index.error()));
    if (columns_[*index]) {
        return std::unexpected(ImportError{
            ImportErrorKind::Value, "the fix column '" + column.name + "' is given twice", {}, {}});
    }
    columns_[*index] = std::move(column);
    return {};
}

// Goes through the slots in parameter order, so the first bad column decides the error when a row
// has several. A column that was not given leaves its argument empty. Columns 0 and 1 must be
// present and long enough, which check makes sure of.
std::expected<NavFix, ImportError> FixColumns::row_fix(std::size_t row) const {
    std::array<std::optional<double>, FIX_COLUMNS.size()> numbers;
    std::array<std::optional<Timestamp>, FIX_COLUMNS.size()> times;
    for (std::size_t f = 0; f < FIX_COLUMNS.size(); ++f) {
        if (!columns_[f]) continue;
        const ImportedColumn& column = *columns_[f];
        // An unset bad_row equals no row. The rows after a bad one hold only placeholders, but
        // check stops here or earlier and never reaches them.
        if (column.bad_row == row) {
            ImportError error = noted_at_row(column.row_error, row, f);
            error.column = f;  // the column's own error, which its reader may hold elsewhere
            return std::unexpected(std::move(error));
        }
        if (!column.has(row)) {
            if (FIX_COLUMNS[f].required) {
                return std::unexpected(noted_at_row(
                    ImportError{ImportErrorKind::Type, "must be real number, not NoneType", {}, {}}, row, f));
            }
            continue;
        }
        // A satellites column matches neither branch: its errors were dealt with above, and
        // take_fixes collects its values.
        if (FIX_COLUMNS[f].kind == ColumnKind::Number) {
            numbers[f] = column.numbers[row];
        } else if (FIX_COLUMNS[f].kind == ColumnKind::Time) {
            times[f] = from_unix_micros(column.micros[row]);  // in range: checked when read
        }
    }
    // The two dereferences also rely on FIX_COLUMNS marking both columns as required, so that a
    // null in them has returned above.
    auto fix = make_nav_fix(*numbers[0], *numbers[1], times[2], times[3], numbers[4], numbers[5], numbers[6]);
    if (!fix) {
        return std::unexpected(ImportError{
            ImportErrorKind::Value,
            fix.error().message(),
            {"while processing row " + std::to_string(row) + " of the columns 'gps_time' and 'sys_time'"},
            {}});
    }
    return std::move(*fix);
}

std::expected<std::size_t, ImportError> FixColumns::check() {
    for (const std::size_t required : {std::size_t{0}, std::size_t{1}}) {
        if (!columns_[required]) {
            return std::unexpected(
                ImportError{ImportErrorKind::Value,
                            "the fix columns need '" + std::string(FIX_COLUMNS[required].name) + "'",
                            {},
                            {}});
        }
    }
    // 'lat' sets the row count. row_fix indexes the other columns without a bounds check, so they
    // must agree before the loop below.
    const std::size_t rows = columns_[0]->rows;
    for (std::size_t f = 1; f < FIX_COLUMNS.size(); ++f) {
        if (columns_[f] && columns_[f]->rows != rows) {
            return std::unexpected(ImportError{ImportErrorKind::Value,
                                               "the fix column '" + std::string(FIX_COLUMNS[f].name) +
                                                   "' has " + std::to_string(columns_[f]->rows) +
                                                   " rows where 'lat' has " + std::to_string(rows),
                                               {},
                                               {}});
        }
    }
    // The rows are the outer loop, so the earliest row wins across columns: with 'lat' bad at row
    // 5 and 'lon' bad at row 2, the error is row 2's. The fixes built here are dropped.
    for (std::size_t row = 0; row < rows; ++row) {
        auto fix = row_fix(row);
        if (!fix) return std::unexpected(std::move(fix.error()));
    }
    return rows;
}

// Moves the satellites out of their column, so it can be called only once for a set of columns.
// `reports` ends up either empty, without a satellites column, or as long as `fixes`.
ImportedFixes FixColumns::take_fixes(std::size_t rows) {
    ImportedFixes out;
    out.fixes.reserve(rows);
    std::optional<ImportedColumn>& satellites = columns_[SATELLITES];
    if (satellites) out.reports.reserve(rows);
    for (std::size_t row = 0; row < rows; ++row) {
        // Cannot fail after check, which built the same fix from the same values.
        NavFix& fix = out.fixes.emplace_back(*row_fix(row));
        if (!satellites) continue;
        // Stays empty for a null row, while an empty list gives a report with no satellites.
        std::optional<SatelliteReport>& report = out.reports.emplace_back();
        // The report has the fix's times, of which one at least is present.
        if (satellites->has(row))
            report = SatelliteReport{std::move(satellites->tracked[row]), fix.gps_time, fix.sys_time};
    }
    return out;
}

std::expected<ImportedFixes, ImportError> import_fixes(const ArrowSchema& schema, const ArrowArray& batch) {
    return fixes_of([&](const ColumnKindOf& kind_of) { return import_columns(schema, batch, kind_of); });
}

std::expected<ImportedFixes, ImportError> import_fixes(ArrowArrayStream& stream) {
    return fixes_of([&](const ColumnKindOf& kind_of) { return import_columns(stream, kind_of); });
}

}  // namespace navolith::arrow
