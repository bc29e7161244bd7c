#pragma once
// Reading the datasets of one group: each is checked against the size guard before any
// of its data is read, then read whole into its element type.

#include <algorithm>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "memory/large_buffer.hpp"
#include "navolith/errors.hpp"
#include "navolith/storage.hpp"
#include "navolith/timestamp.hpp"
#include "read/mapped_pages.hpp"
#include "result.hpp"
#include "storage/hdf5/chunk_codec.hpp"
#include "storage/hdf5/file.hpp"
#include "storage/layout.hpp"
#include "wide_integer.hpp"

namespace navolith::read {

template <class T>
using Result = std::expected<T, FileError>;
using Status = Result<void>;

using hdf5::ElementOf;

// The size guard of one image. Each dataset may declare at most 1032 bytes per byte of
// the image, as much as DEFLATE can inflate; so may all of them together, which no
// image whose data is really stored can exceed either.
class ReadBudget {
  public:
    explicit ReadBudget(std::uint64_t file_length);
    std::uint64_t file_length() const { return file_length_; }
    // The limit for one dataset, one attribute, or all datasets together.
    u128 limit() const { return limit_; }
    // Adds a dataset's declared bytes; gives the new total.
    u128 charge(u128 bytes);

  private:
    std::uint64_t file_length_;
    u128 limit_;
    u128 charged_ = 0;
};

// Appends a dataset's elements to a column.
template <class T>
class ColumnSink final : public hdf5::ElementSink {
  public:
    explicit ColumnSink(std::vector<T>& values) : values_(values) {}
    void append(std::span<const std::uint8_t> bytes) override {
        const auto* first = reinterpret_cast<const T*>(bytes.data());
        values_.insert(values_.end(), first, first + bytes.size() / sizeof(T));
    }
    void* room(std::uint64_t count) override {
        values_.assign(count, T{});
        return values_.data();
    }

  private:
    std::vector<T>& values_;
};

// Rows `first` .. `last` - 1 of a group whose datasets hold `total` rows each.
struct RowRange {
    std::uint64_t first = 0;
    std::uint64_t last = 0;
    std::uint64_t total = 0;
    std::uint64_t size() const { return last - first; }
};

// The rows a group is read in: sorted, disjoint runs of the rows of a group whose
// datasets hold `total` rows each. A time window is one run; a box makes one per run of
// chunks holding its rows.
class RowSet {
  public:
    explicit RowSet(std::uint64_t total) : total_(total) {}
    // One run, as a time window gives.
    RowSet(const RowRange& range) : total_(range.total) {  // NOLINT(google-explicit-constructor)
        add(range.first, range.last);
    }

    // Appends rows `first` .. `last` - 1, merged with the last run when they touch; rows
    // of earlier runs are left out, so that the runs stay sorted and disjoint.
    void add(std::uint64_t first, std::uint64_t last);

    struct Run {
        std::uint64_t first = 0;
        std::uint64_t last = 0;
        std::uint64_t before = 0;  // rows of the earlier runs
    };
    std::span<const Run> runs() const { return runs_; }
    std::uint64_t total() const { return total_; }
    // Rows in all runs.
    std::uint64_t size() const {
        return runs_.empty() ? 0 : runs_.back().before + runs_.back().last - runs_.back().first;
    }
    // The file row of the `i`-th row read.
    std::uint64_t file_row(std::uint64_t i) const;
    // Where file row `row` lies among the rows read: at size() or past it when it is not read.
    std::uint64_t position(std::uint64_t row) const;

  private:
    std::vector<Run> runs_;
    std::uint64_t total_;
};

// A dataset searched for a window, kept open with its decoded chunks for the read.
struct SearchedColumn {
    hdf5::Dataset dataset;
    hdf5::RowChunkReader reader;
};

// The rows a windowed read takes of each group read in part, by group path
// ("nav_points", "channels/wheel_speed"), and the columns searched to find them, by
// dataset path. A group not listed is read whole.
struct WindowRows {
    std::map<std::string, RowSet, std::less<>> groups;
    std::map<std::string, SearchedColumn, std::less<>> searched;
    // The window does not meet the points' time span: no point, report or satellite of
    // the file is read.
    bool misses_track = false;
};

class GroupReader {
  public:
    // `path` is the group's path from the root without a leading slash; `image` is where
    // the checks read the image the group's file was opened from; `options` say which
    // datasets are decoded. With `window`, a group it lists gives only its rows; with
    // `stats`, what each read inflates is counted there.
    GroupReader(hdf5::Group group, std::string path, hdf5::ImageSource image, ReadBudget& budget,
                const ReadOptions& options, WindowRows* window = nullptr, ReadStats* stats = nullptr)
        : group_(std::move(group)),
          path_(std::move(path)),
          image_(image),
          budget_(&budget),
          options_(&options),
          window_(window),
          stats_(stats) {
        if (window_ == nullptr) return;
        if (auto found = window_->groups.find(path_); found != window_->groups.end()) rows_ = found->second;
    }

    // The rows this reader gives of its group, when it reads only some.
    const std::optional<RowSet>& rows() const { return rows_; }

    // The dataset opened for a search of its chunks, after the size guard; nothing when
    // it is not stored as our own code writes it, in its element type.
    template <class T>
    [[nodiscard]] Result<std::optional<SearchedColumn>> searchable(const layout::Dataset<T>& dataset) const {
        return searchable(dataset.name, ElementOf<T>::type, sizeof(T));
    }

    const hdf5::Group& group() const { return group_; }

    // Whether the data of the group's dataset `name` is read; when not, read() gives a
    // column of zeros of the dataset's length.
    bool decodes(std::string_view name) const;
    template <class T>
    bool decodes(const layout::Dataset<T>& dataset) const {
        return decodes(dataset.name);
    }

    // The group's attributes, as hdf5::read_text_attribute and its kin read them, held to
    // the size guard. Before the first, the group's header is checked for attribute
    // messages the library would read past. A text that is not UTF-8 fails (TextNotUtf8),
    // so no invalid text reaches the content; the unchecked form is for the version,
    // which is refused with its own text.
    [[nodiscard]] Result<std::optional<std::string>> text_attribute(std::string_view name) const;
    [[nodiscard]] Result<std::optional<std::string>> unchecked_text_attribute(std::string_view name) const;
    Result<std::optional<std::vector<std::string>>> text_list_attribute(std::string_view name) const;
    [[nodiscard]] Result<std::optional<double>> float_attribute(std::string_view name) const;

    // A required dataset, read whole into a column of its element type; a missing one is
    // the library's error.
    template <class T>
    [[nodiscard]] Result<std::vector<T>> read(const layout::Dataset<T>& dataset) const {
        return column<T>(dataset.name);
    }

    // An optional dataset: nothing when there is no such link.
    template <class T>
    [[nodiscard]] Result<std::optional<std::vector<T>>> read_optional(
        const layout::Dataset<T>& dataset) const {
        return optional_column<T>(dataset.name);
    }

  private:
    template <class T>
    [[nodiscard]] Result<std::vector<T>> column(std::string_view name) const {
        auto dataset = hdf5::open_dataset(group_, name, image_);
        NAVOLITH_TRY(dataset);
        return read_whole<T>(*dataset, name);
    }

    template <class T>
    [[nodiscard]] Result<std::optional<std::vector<T>>> optional_column(std::string_view name) const {
        auto dataset = hdf5::open_optional_dataset(group_, name, image_);
        NAVOLITH_TRY(dataset);
        if (!*dataset) return std::optional<std::vector<T>>{};
        auto values = read_whole<T>(**dataset, name);
        NAVOLITH_TRY(values);
        return std::optional<std::vector<T>>{std::move(*values)};
    }

    [[nodiscard]] Result<std::optional<SearchedColumn>> searchable(std::string_view name,
                                                                   hdf5::ElementType type,
                                                                   std::size_t element_size) const;
    std::uint64_t attribute_limit() const;
    // An attribute's path from the root, as errors name it.
    std::string attribute_path(std::string_view name) const;
    [[nodiscard]] Result<void> check_attributes() const;

    // Element count after the size guard.
    [[nodiscard]] Result<std::uint64_t> guarded_count(const hdf5::Dataset& dataset, std::string_view name,
                                                      std::size_t element_size) const;

    // The column is filled by appending to room reserved for it: every byte is written
    // once, none first zeroed.
    template <class T>
    [[nodiscard]] Result<std::vector<T>> read_whole(const hdf5::Dataset& dataset,
                                                    std::string_view name) const {
        auto count = guarded_count(dataset, name, sizeof(T));
        NAVOLITH_TRY(count);
        release_mapped_pages();
        if (rows_) return read_rows<T>(dataset, name, *count);
        if (!decodes(name)) return memory::large_vector<T>(*count);
        std::vector<T> values;
        memory::reserve_large(values, *count);
        ColumnSink<T> sink(values);
        NAVOLITH_TRY(hdf5::read_dataset(dataset, ElementOf<T>::type, sink, *count));
        release_mapped_pages();
        count_whole(dataset, name, *count * sizeof(T));
        return values;
    }

    // The elements of the reader's rows: the dataset must hold the group's rows; only
    // the chunks holding the rows are inflated where the dataset is stored as our own
    // code writes it, else it is read whole and cut.
    template <class T>
    [[nodiscard]] Result<std::vector<T>> read_rows(const hdf5::Dataset& dataset, std::string_view name,
                                                   std::uint64_t count) const {
        auto per_row = row_elements(dataset, name, count);
        NAVOLITH_TRY(per_row);
        const std::uint64_t wanted = rows_->size() * *per_row;
        if (!decodes(name)) return memory::large_vector<T>(wanted);
        std::vector<T> values;
        memory::reserve_large(values, wanted);
        ColumnSink<T> sink(values);
        auto done = read_rows_into(dataset, name, ElementOf<T>::type, sink);
        NAVOLITH_TRY(done);
        release_mapped_pages();
        if (*done) return values;
        values.clear();
        memory::reserve_large(values, count);
        NAVOLITH_TRY(hdf5::read_dataset(dataset, ElementOf<T>::type, sink, count));
        count_whole(dataset, name, count * sizeof(T));
        // The runs moved down in place, each to where the rows before it end.
        const auto at = [&](std::uint64_t row) {
            return values.begin() + static_cast<std::ptrdiff_t>(row * *per_row);
        };
        for (const RowSet::Run& run : rows_->runs()) {
            if (run.before != run.first) std::copy(at(run.first), at(run.last), at(run.before));
        }
        values.erase(at(rows_->size()), values.end());
        return values;
    }

    // Elements per row of a dataset of `count` elements that must hold the group's rows;
    // RowCountMismatch otherwise.
    [[nodiscard]] Result<std::uint64_t> row_elements(const hdf5::Dataset& dataset, std::string_view name,
                                                     std::uint64_t count) const;
    // The reader's rows appended to `out` chunk by chunk; false when the dataset is not
    // stored for that.
    [[nodiscard]] Result<bool> read_rows_into(const hdf5::Dataset& dataset, std::string_view name,
                                              hdf5::ElementType type, hdf5::ElementSink& out) const;
    // Counts a dataset read whole into the stats.
    void count_whole(const hdf5::Dataset& dataset, std::string_view name, std::uint64_t bytes) const;

    hdf5::Group group_;
    std::string path_;
    hdf5::ImageSource image_;
    ReadBudget* budget_;
    const ReadOptions* options_;
    WindowRows* window_;
    ReadStats* stats_;
    std::optional<RowSet> rows_;
    mutable bool attributes_checked_ = false;
};

// RowCountMismatch when `found` differs from `expected`.
// Nothing when `text` is UTF-8; else TextNotUtf8 naming `what` ("attribute", "name") at `path`.
[[nodiscard]] Result<void> check_utf8(std::string_view what, const std::string& path, std::string_view text);

[[nodiscard]] Result<void> check_rows(std::string_view group, std::string_view dataset,
                                      std::uint64_t expected, std::uint64_t found);

// Rows of a text field of `width` held in `bytes` (the last may be short).
std::uint64_t field_rows(std::span<const std::uint8_t> bytes, std::size_t width);

// The text of row `row`, or FieldRead naming the group and dataset.
[[nodiscard]] Result<std::string> field_text(std::span<const std::uint8_t> bytes, std::size_t width,
                                             std::uint64_t row, std::string_view group,
                                             std::string_view dataset);

// A count from a signed column, or TimestampOutOfRange.
[[nodiscard]] Result<Timestamp> stored_time(std::int64_t micros, std::string_view group,
                                            std::string_view dataset, std::uint64_t record);
// A value of a sentinel column: nothing for the sentinel, else as stored_time.
[[nodiscard]] Result<std::optional<Timestamp>> stored_optional_time(std::uint64_t value,
                                                                    std::string_view group,
                                                                    std::string_view dataset,
                                                                    std::uint64_t record);

template <class T>
std::optional<T> nan_as_absent(T value) {
    if (value != value) return std::nullopt;
    return value;
}

}  // namespace navolith::read
