#pragma once
// Many files as one Arrow stream: one table of each file (points, markers, event markers
// or one channel's samples) after another, with the file's path as a column. The stream
// reads a file only when the consumer asks for its batch, so no more than the files whose
// batches the consumer still holds are in memory; it decodes only the datasets of the
// chosen columns.
//
// A file that cannot be read (missing, truncated, corrupt, or a channel laid out unlike
// the first file's) stops the stream with its path and the reader's message, or, when
// the scan skips bad files, is left out and recorded with that message and a warning on
// the log (logger navolith_sdk.dataset).

#include <cstddef>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "navolith/arrow.hpp"
#include "navolith/arrow_c.hpp"
#include "navolith/storage.hpp"
#include "navolith/timestamp.hpp"

namespace navolith::arrow {

inline constexpr std::string_view LOG_DATASET = "navolith_sdk.dataset";

enum class ScanTable { Points, Markers, EventMarkers, Channel };

struct ScanOptions {
    ScanTable table = ScanTable::Points;
    std::string channel;  // the channel's name, for ScanTable::Channel
    // The table's columns to give, in this order; all of them, in the table's order,
    // when not set.
    std::optional<std::vector<std::string>> columns;
    // Metadata columns after `file`, by attribute name (meta_title, sdk_version, ...).
    std::vector<std::string> meta;
    bool skip_bad_files = false;
    // A time window [start, end) each file is read in (see ReadOptions).
    std::optional<Timestamp> start;
    std::optional<Timestamp> end;
    // Rows whose position lies outside it are left out (see ReadOptions).
    std::optional<GeoBox> box;
};

// What the latest stream read: the files it opened, those whose points the window missed
// (read no further than the first and last chunks of their time column), and the chunks
// and bytes inflated in all.
struct ScanStats {
    std::uint64_t files_read = 0;
    std::uint64_t files_outside_window = 0;
    std::uint64_t chunks_inflated = 0;
    std::uint64_t bytes_inflated = 0;
};

// A file left out of a scan, and why.
struct SkippedFile {
    std::string path;
    std::string message;
};

// Why a scan stopped: the message, and whether it is the reader's input/output kind or
// a file that needed more memory than there is.
struct ScanFailure {
    std::string message;
    bool io = false;
    bool out_of_memory = false;
};

// The names of a table's columns, in their order.
std::vector<std::string> scan_table_columns(ScanTable table);
// The metadata columns a scan can add.
std::vector<std::string> scan_meta_columns();

// The files and options of a scan. Each stream made from it walks the files anew; the
// files its streams skipped are gathered here (each once), for any thread to read: two
// consumers of the same scan add to the list, never clear each other's.
class FileScan : public std::enable_shared_from_this<FileScan> {
  public:
    // Fails with a message naming an unknown column or metadata name.
    static std::expected<std::shared_ptr<FileScan>, std::string> make(std::vector<std::string> paths,
                                                                      ScanOptions options);

    const std::vector<std::string>& paths() const { return paths_; }
    const ScanOptions& options() const { return options_; }

    // The schema every batch has: that of the first file that reads (read for this), or
    // of an empty file when none does; the failure of a file that stopped it otherwise.
    std::expected<void, ScanFailure> export_schema(ArrowSchema* out);
    // A new stream over the files.
    void export_stream(ArrowArrayStream* out);

    std::vector<SkippedFile> skipped() const;
    ScanStats stats() const;
    // Adds a file's read to the stats.
    void count(const ReadStats& read);
    // Each stream counts its own reads: the stats are the latest stream's.
    void reset_stats();
    // Records a skipped file (once, with its first message) and emits its warning.
    void skip(SkippedFile file);

  private:
    FileScan(std::vector<std::string> paths, ScanOptions options)
        : paths_(std::move(paths)), options_(std::move(options)) {}

    std::vector<std::string> paths_;
    ScanOptions options_;
    mutable std::mutex skipped_lock_;
    std::vector<SkippedFile> skipped_;
    ScanStats stats_;
};

}  // namespace navolith::arrow
