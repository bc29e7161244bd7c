/*
 * Holds each dataset to a size guard, then supplies the row arithmetic and chunk reads behind
 * GroupReader's columns. guarded_count charges a dataset to the shared ReadBudget before its data
 * is read; for a partial read, row_elements checks the row count and read_rows_into walks the runs
 * of the RowSet. Attribute reads pass through check_attributes first. The budget, options, window
 * and stats are held by pointer, so they must outlive the reader. The free functions turn stored
 * counts and fixed-width fields into values, or into errors naming their place.
 */
#include "read/group_reader.hpp"

#include <algorithm>
#include <limits>

#include "model/utf8.hpp"
#include "navolith/text_field.hpp"
#include "result.hpp"
#include "storage/layout.hpp"

namespace navolith::read {
namespace {

constexpr u128 U128_MAX = ~u128{0};

// Gives U128_MAX when the product would overflow, which is just when b > U128_MAX / a; a zero `a`
// is kept out of the division.
u128 saturating_mul(u128 a, u128 b) {
    if (a != 0 && b > U128_MAX / a) return U128_MAX;
    return a * b;
}

// With no dimensions this is the size of one element. A zero dimension gives 0, even after the
// product has saturated.
u128 declared_bytes(std::span<const std::uint64_t> dims, std::size_t element_size) {
    u128 bytes = element_size;
    for (std::uint64_t d : dims) bytes = saturating_mul(bytes, d);
    return bytes;
}

}  // namespace

ReadBudget::ReadBudget(std::uint64_t file_length)
    : file_length_(file_length), limit_(saturating_mul(file_length, layout::MAX_EXPANSION)) {}

// A charge cut to limit + 1 still takes the total past the limit, so the caller's test fails as it
// should. Nothing is ever given back, not even after a refusal.
u128 ReadBudget::charge(u128 bytes) {
    charged_ += std::min(bytes, limit_ + 1);  // each charge is bounded, so the sum cannot overflow
    return charged_;
}

// After a run 0 to 10 (end excluded), add(5, 12) starts at 10 instead and stretches the run to 12.
// add(3, 8) then adds nothing, and add(20, 25) opens a new run with 12 rows before it.
void RowSet::add(std::uint64_t first, std::uint64_t last) {
    if (!runs_.empty()) first = std::max(first, runs_.back().last);
    if (first >= last) return;
    if (!runs_.empty() && runs_.back().last == first) {
        runs_.back().last = last;
        return;
    }
    // size() is evaluated before the push, so it counts the earlier runs only.
    runs_.push_back(Run{first, last, size()});
}

// Picks the last run whose `before` is not past `i`. With runs 10 to 20 and 50 to 60, i = 12 falls
// in the second, which has 10 rows before it, and gives 50 + 2 = 52. `i` is not checked against
// size().
std::uint64_t RowSet::file_row(std::uint64_t i) const {
    const auto run = std::ranges::upper_bound(runs_, i, std::less<>{}, &Run::before);
    if (run == runs_.begin()) return i;  // no rows read
    return std::prev(run)->first + (i - std::prev(run)->before);
}

// The inverse of file_row for a row that was read: with runs 10 to 20 and 50 to 60, row 52 gives
// 12. Row 30 lies between them and gives size(), 20.
std::uint64_t RowSet::position(std::uint64_t row) const {
    const auto run = std::ranges::upper_bound(runs_, row, std::less<>{}, &Run::first);
    // With no runs the row itself is returned, which is never below a size() of 0.
    if (run == runs_.begin())
        return runs_.empty() ? row : row - runs_.front().first;  // wraps round past size()
    const Run& in = *std::prev(run);
    return row < in.last ? in.before + (row - in.first) : size();
}

// Clamped, not truncated, so that a limit past 64 bits does not turn into a small one.
std::uint64_t GroupReader::attribute_limit() const {
    return static_cast<std::uint64_t>(
        std::min<u128>(budget_->limit(), std::numeric_limits<std::uint64_t>::max()));
}

// Only success is remembered: after a failure the next attribute read runs the check again and
// fails by itself.
Result<void> GroupReader::check_attributes() const {
    if (attributes_checked_) return {};
    if (auto r = hdf5::check_object_attributes(group_, image_); !r) return r;
    attributes_checked_ = true;
    return {};
}

Result<std::optional<std::string>> GroupReader::unchecked_text_attribute(std::string_view name) const {
    NAVOLITH_TRY(check_attributes());
    return hdf5::read_text_attribute(group_, name, attribute_limit());
}

Result<std::optional<std::string>> GroupReader::text_attribute(std::string_view name) const {
    auto text = unchecked_text_attribute(name);
    NAVOLITH_TRY(text);
    if (*text) NAVOLITH_TRY(check_utf8("attribute", attribute_path(name), **text));
    return text;
}

Result<std::optional<std::vector<std::string>>> GroupReader::text_list_attribute(
    std::string_view name) const {
    NAVOLITH_TRY(check_attributes());
    auto texts = hdf5::read_text_list_attribute(group_, name, attribute_limit());
    NAVOLITH_TRY(texts);
    if (*texts) {
        for (const std::string& text : **texts)
            NAVOLITH_TRY(check_utf8("attribute", attribute_path(name), text));
    }
    return texts;
}

// The root group has an empty path, so its attributes are named without a leading slash.
std::string GroupReader::attribute_path(std::string_view name) const {
    return path_.empty() ? std::string(name) : path_ + "/" + std::string(name);
}

Result<void> check_utf8(std::string_view what, const std::string& path, std::string_view text) {
    if (auto detail = utf8::first_error(text)) {
        return std::unexpected(
            FileError{file_error::TextNotUtf8{std::string(what), path, std::move(*detail)}});
    }
    return {};
}

Result<std::optional<double>> GroupReader::float_attribute(std::string_view name) const {
    NAVOLITH_TRY(check_attributes());
    return hdf5::read_float_attribute(group_, name);
}

Result<std::uint64_t> GroupReader::guarded_count(const hdf5::Dataset& dataset, std::string_view name,
                                                 std::size_t element_size) const {
    auto extent = hdf5::dataset_extent(dataset);
    NAVOLITH_TRY(extent);
    // Guard what the file declares and what we would allocate for it, whichever is more;
    // a chunk is allocated whole while reading, so it is held to the same bound.
    const std::size_t size = std::max(extent->stored_element_size, element_size);
    // A null space holds no elements, so it is charged nothing. Dims 1000 by 3, stored in 4 bytes
    // and read as 8, count as 24000 bytes.
    const u128 data = extent->null_space ? 0 : declared_bytes(extent->dims, size);
    const u128 chunk = extent->chunk.empty() ? 0 : declared_bytes(extent->chunk, extent->stored_element_size);
    const u128 declared = std::max(data, chunk);
    const auto path = [&] { return path_ + "/" + std::string(name); };
    if (declared > budget_->limit()) {
        return std::unexpected(FileError{
            file_error::DatasetTooLarge{path(), to_wide_byte_count(declared), budget_->file_length()}});
    }
    // Within the limit alone, the dataset still has to fit beside those read before it.
    if (const u128 total = budget_->charge(data); total > budget_->limit()) {
        return std::unexpected(FileError{
            file_error::DatasetsTooLarge{path(), to_wide_byte_count(total), budget_->file_length()}});
    }
    // Divided by the same size that was multiplied in, so the count comes back exactly: 24000 / 8
    // = 3000.
    return static_cast<std::uint64_t>(data / size);
}

Result<std::optional<SearchedColumn>> GroupReader::searchable(std::string_view name, hdf5::ElementType type,
                                                              std::size_t element_size) const {
    using None = std::optional<SearchedColumn>;
    auto dataset = hdf5::open_dataset(group_, name, image_);
    NAVOLITH_TRY(dataset);
    NAVOLITH_TRY(guarded_count(*dataset, name, element_size));
    release_mapped_pages();
    auto reader = hdf5::RowChunkReader::open(*dataset, type);
    NAVOLITH_TRY(reader);
    if (!*reader) return None{};
    // The dataset moves into the result beside its reader, so that it stays open as long as the
    // reader is kept.
    return None{SearchedColumn{std::move(*dataset), std::move(**reader)}};
}

// Needs rows_ to be set. The first dimension is the row count, and a dataset without dimensions
// counts its elements as rows. Dims 100 by 3 give 300 / 100 = 3 per row.
Result<std::uint64_t> GroupReader::row_elements(const hdf5::Dataset& dataset, std::string_view name,
                                                std::uint64_t count) const {
    auto extent = hdf5::dataset_extent(dataset);
    NAVOLITH_TRY(extent);
    const std::uint64_t rows = extent->dims.empty() || extent->null_space ? count : extent->dims[0];
    if (rows != rows_->total()) {
        return std::unexpected(
            FileError{file_error::RowCountMismatch{std::string(name), path_, rows_->total(), rows}});
    }
    // The test avoids a division by zero; with 0 per row, the caller wants no elements.
    return rows == 0 ? 0 : count / rows;
}

// Runs are read in file order, so appending alone puts the rows in place. False means that nothing
// was appended and the caller must read the dataset whole and cut it. rows_ is set only from a
// window, so window_ is not null here.
Result<bool> GroupReader::read_rows_into(const hdf5::Dataset& dataset, std::string_view name,
                                         hdf5::ElementType type, hdf5::ElementSink& out) const {
    const std::string path = path_ + "/" + std::string(name);
    // A searched column's chunks are counted with those of its search, after the read.
    const auto read_runs = [&](hdf5::RowChunkReader& reader) -> Status {
        for (const RowSet::Run& run : rows_->runs()) NAVOLITH_TRY(reader.read_rows(run.first, run.last, out));
        return {};
    };
    // A reader kept from the search is used as it was opened; `type` does not reach it, so the
    // column must be asked for in the type it was searched in.
    if (auto found = window_->searched.find(path); found != window_->searched.end()) {
        NAVOLITH_TRY(read_runs(found->second.reader));
        return true;
    }
    auto reader = hdf5::RowChunkReader::open(dataset, type);
    NAVOLITH_TRY(reader);
    if (!*reader) return false;
    NAVOLITH_TRY(read_runs(**reader));
    // Taken after the last run, when the reader's totals cover them all.
    if (stats_ != nullptr) stats_->add(path, (*reader)->inflated().chunks, (*reader)->inflated().bytes);
    return true;
}

void GroupReader::count_whole(const hdf5::Dataset& dataset, std::string_view name,
                              std::uint64_t bytes) const {
    if (stats_ == nullptr) return;
    // One chunk stands for a dataset that is not chunked, and for one whose extent cannot be read:
    // counting does not fail a read that has succeeded.
    std::uint64_t chunks = 1;
    if (auto extent = hdf5::dataset_extent(dataset);
        extent && !extent->chunk.empty() && !extent->dims.empty()) {
        // Rounded up along the first dimension: 1000 rows in chunks of 300 make 4.
        chunks = (extent->dims[0] + extent->chunk[0] - 1) / extent->chunk[0];
    }
    stats_->add(path_ + "/" + std::string(name), bytes == 0 ? 0 : chunks, bytes);
}

bool GroupReader::decodes(std::string_view name) const {
    return options_->decodes(path_ + "/" + std::string(name));
}

Result<void> check_rows(std::string_view group, std::string_view dataset, std::uint64_t expected,
                        std::uint64_t found) {
    if (expected == found) return {};
    return std::unexpected(
        FileError{file_error::RowCountMismatch{std::string(dataset), std::string(group), expected, found}});
}

// Rounded up so that a short last row counts: 25 bytes of width 10 make 3 rows. The width must not
// be zero.
std::uint64_t field_rows(std::span<const std::uint8_t> bytes, std::size_t width) {
    return (bytes.size() + width - 1) / width;
}

// `row` must be below field_rows(bytes, width), or the subspan would start past the end. A short
// last row is passed on as it is: with 25 bytes of width 10, row 2 takes the 5 bytes from 20.
Result<std::string> field_text(std::span<const std::uint8_t> bytes, std::size_t width, std::uint64_t row,
                               std::string_view group, std::string_view dataset) {
    const std::size_t start = row * width;
    auto text = decode_text_field(bytes.subspan(start, std::min(width, bytes.size() - start)), width);
    if (!text) {
        return std::unexpected(FileError{
            file_error::FieldRead{std::string(group), std::string(dataset), std::move(text.error())}});
    }
    return std::move(*text);
}

Result<Timestamp> stored_time(std::int64_t micros, std::string_view group, std::string_view dataset,
                              std::uint64_t record) {
    if (auto time = from_unix_micros(micros)) return *time;
    return std::unexpected(
        FileError{file_error::TimestampOutOfRange{std::string(group), std::string(dataset), record, micros}});
}

Result<std::optional<Timestamp>> stored_optional_time(std::uint64_t value, std::string_view group,
                                                      std::string_view dataset, std::uint64_t record) {
    // Tested on the unsigned value, before the cast below, which makes values from 2^63 up
    // negative, that is, times before 1970.
    if (value == layout::ABSENT_SENTINEL) return std::optional<Timestamp>{};
    auto time = stored_time(static_cast<std::int64_t>(value), group, dataset, record);
    NAVOLITH_TRY(time);
    return std::optional<Timestamp>{*time};
}

}  // namespace navolith::read
