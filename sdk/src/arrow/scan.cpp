// FileScan: the stream walks the files one by one; each file becomes one record batch
// of the chosen columns, after the `file` column and the metadata columns.

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <string_view>
#include <utility>

#include "navolith/arrow_scan.hpp"
#include "navolith/arrow_tables.hpp"
#include "navolith/log.hpp"
#include "navolith/quote.hpp"
#include "navolith/storage.hpp"
#include "result.hpp"
#include "storage/layout.hpp"

namespace navolith::arrow {
namespace {

namespace L = layout;

// Turns a list of files into an Arrow C stream, opening files only as the schema or the next batch
// is asked for. FileScan holds the checked paths and options, and one lock covers its counters and
// its list of skipped files. A ScanWalk, made for each exported stream or schema, holds the
// position. It reads the datasets a scan needs from a file, gets a table over them, puts the path
// and metadata columns in front and passes the batch to the C callbacks. The first batch fixes the
// layout that later ones must match. A failure that is not skipped ends the walk.
const Content& empty_content() {
    static const Content empty = std::make_shared<const NavFile>(NavFileColumns{});
    return empty;
}

// A content with one empty channel named `name`, for the schema of a scan none of whose
// files has it.
Content content_with_empty_channel(const std::string& name) {
    // The channel has a name but no samples, unit or components, so a table built from it has the
    // plain one-value-per-row layout and zero rows.
    NavFileColumns columns;
    ChannelColumns channel;
    channel.name = name;
    columns.channels.push_back(std::move(channel));
    return std::make_shared<const NavFile>(std::move(columns));
}

// Copies the names, so the batch passed in may be a temporary.
std::vector<std::string> names_of(const ArrayView& batch) {
    std::vector<std::string> names;
    for (const ArrayView& column : batch.children) names.push_back(column.name);
    return names;
}

// The datasets behind a column of `table`.
std::vector<std::string> datasets_of(ScanTable table, const std::string& channel, const std::string& column) {
    // Joins a group and a dataset name with a slash. A channel column needs it plus one more
    // level: group, channel, column.
    const auto in = [](std::string_view group, std::string_view name) {
        return std::string(group) + "/" + std::string(name);
    };
    switch (table) {
        case ScanTable::Points:
            if (column == "gps_time") {
                // Older files keep the receiver times in `time` alone.
                return {in(L::NAV_POINTS, L::GPS_TIME_US), in(L::NAV_POINTS, L::TIME)};
            }
            // The column and its dataset have different names here. Columns without a branch of
            // their own are stored under the column name, so a renamed table column needs a
            // mapping in this function.
            if (column == "sys_time") return {in(L::NAV_POINTS, L::SYS_TIME_US)};
            // The list column is assembled from two whole groups: the reports that tie satellites
            // to points, and the satellite rows themselves.
            if (column == "satellites") return {std::string(L::SAT_REPORTS), std::string(L::TRACKED_SATS)};
            return {in(L::NAV_POINTS, column)};
        case ScanTable::Markers:
            return {in(L::MARKERS, column)};
        case ScanTable::EventMarkers:
            if (column == "sys_time") return {in(L::EVENT_MARKERS, L::SYS_TIME_US)};
            return {in(L::EVENT_MARKERS, column)};
        case ScanTable::Channel:
            return {in(L::CHANNELS, channel) + "/" + column};
    }
    return {};
}

std::string joined(const std::vector<std::string>& names) {
    std::string out;
    for (const std::string& name : names) out += (out.empty() ? "" : ", ") + quoted(name);
    return out;
}

// The text of a metadata column, or nothing when the file has none.
std::optional<std::string> meta_value(const Meta& meta, std::string_view name) {
    if (name == L::META_TITLE) return meta.title;
    if (name == L::META_DEVICE) return meta.device;
    if (name == L::META_NOTES) return meta.notes;
    if (name == L::META_IDENTITY) return meta.identity;
    // An absent travel mode fails this test, matches none of the names below and ends as nothing,
    // which constant_text turns into a column of nulls.
    if (name == L::META_TRAVEL_MODE && meta.travel_mode) return std::string(meta.travel_mode->name());
    if (name == L::SDK_VERSION) return meta.sdk_version;
    if (name == L::SDK_GIT_COMMIT) return meta.sdk_git_commit;
    return std::nullopt;
}

// A column of `rows` copies of one text (or nulls): dictionary indices, all zero, into
// a dictionary of that one text, so the text is stored once per batch.
ArrayView constant_text(std::string name, const std::optional<std::string>& text, std::int64_t rows,
                        ExportMemory& memory) {
    // The dictionary has one entry even when the text is absent. The indices then still point at
    // an existing entry, and the validity bitmap of the outer column makes the rows null.
    ArrayView values;
    values.format = "u";
    values.length = 1;
    const std::string bytes = text.value_or("");
    std::vector<char> data(std::max<std::size_t>(bytes.size(), 1));  // an address even for an empty text
    std::copy(bytes.begin(), bytes.end(), data.begin());
    // Buffers in Arrow's order for utf8: validity, offsets, bytes. A path of 12 bytes gives the
    // offsets 0 and 12.
    values.buffers = {nullptr,
                      memory.hold(std::vector<std::int32_t>{0, static_cast<std::int32_t>(bytes.size())}),
                      memory.hold(std::move(data))};
    ArrayView column;
    column.format = "i";
    column.name = std::move(name);
    column.length = rows;
    const auto count = static_cast<std::size_t>(rows);
    column.buffers = {nullptr, memory.hold(std::vector<std::int32_t>(count, 0))};
    // One zero bit per row marks each row null. The byte count rounds up, so 10 rows take (10 + 7)
    // / 8 = 2 bytes.
    if (!text) {
        column.null_count = rows;
        column.buffers[0] = memory.hold(std::vector<std::uint8_t>((count + 7) / 8, 0));
    }
    column.dictionary = std::make_shared<const ArrayView>(std::move(values));
    return column;
}

// Compares what fixes the shape of a column: format, name, dictionary and children, recursively
// and in order. Lengths, nullability and field metadata do not count, so two files whose channel
// differs only in its unit have the same layout.
bool same_layout(const ArrayView& a, const ArrayView& b) {
    if (a.format != b.format || a.name != b.name || a.children.size() != b.children.size()) return false;
    if (static_cast<bool>(a.dictionary) != static_cast<bool>(b.dictionary)) return false;
    if (a.dictionary && !same_layout(*a.dictionary, *b.dictionary)) return false;
    for (std::size_t i = 0; i < a.children.size(); ++i) {
        if (!same_layout(a.children[i], b.children[i])) return false;
    }
    return true;
}

// One file's batch, or nothing for a file without the scanned channel.
using FileBatch = std::expected<std::optional<Table>, ScanFailure>;

// The chosen columns of `table`, after the file and metadata columns.
Table with_scan_columns(Table table, const std::string& path, const Meta& meta, const ScanOptions& options) {
    // The new memory takes over the table's own keep-alive, so the buffers of the moved columns
    // live as long as the text columns made here.
    auto memory = std::make_shared<ExportMemory>(std::move(table.keep_alive));
    const std::int64_t rows = table.batch.length;
    std::vector<ArrayView> columns;
    columns.push_back(constant_text("file", path, rows, *memory));
    for (const std::string& name : options.meta)
        columns.push_back(constant_text(name, meta_value(meta, name), rows, *memory));
    if (!options.columns) {
        for (ArrayView& column : table.batch.children) columns.push_back(std::move(column));
    } else {
        // The order of the request decides the order of the output. Columns are copied, not moved,
        // because a name listed twice must yield two full columns; the copies point at the same
        // buffers.
        for (const std::string& name : *options.columns) {
            for (ArrayView& column : table.batch.children) {
                if (column.name == name) columns.push_back(column);
            }
        }
    }
    return Table{record_batch(std::move(columns), rows), std::move(memory)};
}

// Gives nothing only when the content lacks the scanned channel, or for a table value outside the
// enum. The other tables exist for each content, if need be with zero rows.
std::optional<Table> table_of(const Content& content, const ScanOptions& options) {
    switch (options.table) {
        case ScanTable::Points:
            return points_table(content);
        case ScanTable::Markers:
            return markers_table(content);
        case ScanTable::EventMarkers:
            return event_markers_table(content);
        case ScanTable::Channel: {
            const auto channels = content->channels();
            for (std::size_t i = 0; i < channels.size(); ++i) {
                if (channels[i].name == options.channel) return channel_samples_table(content, i);
            }
            return std::nullopt;
        }
    }
    return std::nullopt;
}

// Translates the scan's choice into what the reader has to load. Choosing gps_time and lat from
// the points lists three datasets: two for the time and one for the latitude. Without a choice,
// the columns of the whole table are listed.
ReadOptions read_options_for(const ScanOptions& options) {
    ReadOptions read;
    read.start = options.start;
    read.end = options.end;
    read.box = options.box;
    // Makes the list present though still empty, so that the push_back below has something to
    // append to.
    read.datasets.emplace();
    const auto columns = options.columns ? *options.columns : scan_table_columns(options.table);
    for (const std::string& column : columns) {
        for (std::string& dataset : datasets_of(options.table, options.channel, column))
            read.datasets->push_back(std::move(dataset));
    }
    return read;
}

constexpr std::string_view OUT_OF_MEMORY_IN_FILE = "out of memory while reading a file";

FileBatch read_file_batch_or_throw(const std::string& path, FileScan& scan, const ReadOptions& read) {
    const ScanOptions& options = scan.options();
    auto file = read_nav_file_part(path, read);
    if (!file) return std::unexpected(ScanFailure{file.error().message(), file.error().is_io()});
    // Counted before the channel lookup, so a file that was read but lacks the channel still shows
    // in the statistics.
    scan.count(file->stats);
    // The metadata is copied out first, since the next line moves the file into the shared
    // content.
    const Meta meta = file->file.meta();
    const Content content = std::make_shared<const NavFile>(std::move(file->file));
    auto table = table_of(content, options);
    if (!table) return std::optional<Table>{};
    return std::optional<Table>{with_scan_columns(std::move(*table), path, meta, options)};
}

// A file whose sizes ask for more memory than there is fails like any unreadable file, so
// a scan that skips bad files skips it too.
FileBatch read_file_batch(const std::string& path, FileScan& scan, const ReadOptions& read) {
    try {
        return read_file_batch_or_throw(path, scan, read);
    } catch (const std::bad_alloc&) {
        // Sets the memory flag rather than the io flag, which failed() turns into ENOMEM.
        return std::unexpected(ScanFailure{std::string(OUT_OF_MEMORY_IN_FILE), false, true});
    }
}

// The walk of one stream over the files.
class ScanWalk {
  public:
    explicit ScanWalk(std::shared_ptr<FileScan> scan)
        : scan_(std::move(scan)), read_(read_options_for(scan_->options())) {}

    // The schema: the first batch's, read now and handed out first, or an empty file's.
    std::expected<ArrayView, ScanFailure> schema() {
        // Once a layout is known, later calls answer from it and read nothing.
        if (!layout_) {
            auto first = next_batch();
            if (!first) return std::unexpected(first.error());
            // Kept for next(), since the walk has already moved past this file. When no file gave
            // a batch this stays empty and the layout comes from an empty table.
            pending_ = std::move(*first);
            if (!layout_) layout_ = empty_layout();
        }
        return *layout_;
    }

    // The next batch, or nothing at the end of the files.
    std::expected<std::optional<Table>, ScanFailure> next() {
        // The exchange empties the slot, so the batch read for the schema is handed out once.
        if (pending_) return std::exchange(pending_, std::nullopt);
        return next_batch();
    }

    const std::string& last_error() const { return last_error_; }
    void set_last_error(std::string text) { last_error_ = std::move(text); }

  private:
    // Reads on until a file yields a batch, the files run out or a failure ends the stream. Bad
    // files under skip_bad_files and files without the channel are passed over within one call.
    std::expected<std::optional<Table>, ScanFailure> next_batch() {
        if (failure_) return std::unexpected(*failure_);
        const auto& paths = scan_->paths();
        const ScanOptions& options = scan_->options();
        while (next_file_ < paths.size()) {
            // The position advances before the read, so a file that fails or is skipped is not
            // tried again by this walk.
            const std::string& path = paths[next_file_++];
            auto batch = read_file_batch(path, *scan_, read_);
            // Turns a mismatch into an ordinary failure, so it is skipped or reported like an
            // unreadable file. It happens, for example, when the first file has one value per
            // sample and a later one has three components.
            if (batch && *batch && layout_ && !same_layout((*batch)->batch, *layout_)) {
                batch = std::unexpected(ScanFailure{"the channel " + quoted(options.channel) +
                                                    " is laid out unlike in the first file"});
            }
            if (!batch) {
                if (!options.skip_bad_files) {
                    // The stream ends here: asked again, it gives the same failure.
                    failure_ = batch.error();
                    failure_->message = quoted(path) + ": " + failure_->message;
                    return std::unexpected(*failure_);
                }
                scan_->skip(SkippedFile{path, std::move(batch.error().message)});
                continue;
            }
            if (!*batch) continue;  // no such channel in this file
            if (!layout_) layout_ = (*batch)->batch;
            return std::move(*batch);
        }
        return std::optional<Table>{};
    }

    // Goes through the same functions as a real file, so the columns, their order and their types
    // agree with a batch that has rows. The lookup finds its channel because the content is made
    // with the scanned name.
    ArrayView empty_layout() const {
        const ScanOptions& options = scan_->options();
        const Content content = options.table == ScanTable::Channel
                                    ? content_with_empty_channel(options.channel)
                                    : empty_content();
        return with_scan_columns(*table_of(content, options), "", Meta{}, options).batch;
    }

    // Must stay declared before read_, whose initializer reads the options through it. It also
    // keeps the scan alive while a consumer holds the stream.
    std::shared_ptr<FileScan> scan_;
    ReadOptions read_;
    std::size_t next_file_ = 0;
    // Describes shape only. The buffers it points to belong to the first Table and may be gone
    // once that batch is released, so do not read data through it.
    std::optional<ArrayView> layout_;
    std::optional<Table> pending_;
    std::optional<ScanFailure> failure_;
    std::string last_error_;
};

// Stores the text for get_last_error and picks the errno value the C stream interface returns.
// Memory is tested first, then io; what remains, such as a layout mismatch, is EINVAL.
int failed(ScanWalk& walk, const ScanFailure& failure) {
    walk.set_last_error(failure.message);
    if (failure.out_of_memory) return ENOMEM;
    return failure.io ? EIO : EINVAL;
}

ScanWalk& walk_of(ArrowArrayStream* stream) {
    return *static_cast<ScanWalk*>(stream->private_data);
}

int stream_get_schema(ArrowArrayStream* stream, ArrowSchema* out) {
    ScanWalk& walk = walk_of(stream);
    // An exception must not cross into the C caller, so running out of memory becomes a return
    // code here and in stream_get_next.
    try {
        auto schema = walk.schema();
        if (!schema) return failed(walk, schema.error());
        arrow::export_schema(*schema, out);
    } catch (const std::bad_alloc&) {
        return failed(walk, {"out of memory while reading the schema", false, true});
    }
    return 0;
}

int stream_get_next(ArrowArrayStream* stream, ArrowArray* out) {
    ScanWalk& walk = walk_of(stream);
    try {
        // Settles the layout even if the consumer never asked for the schema. The batch read for
        // it then comes back from next(), so none is lost.
        if (auto schema = walk.schema(); !schema) return failed(walk, schema.error());
        auto batch = walk.next();
        if (!batch) return failed(walk, batch.error());
        if (!*batch) {
            std::memset(out, 0, sizeof *out);  // a released array marks the end of the stream
            return 0;
        }
        // The keep-alive moves into the exported array, so a batch stays valid after the stream is
        // released.
        export_array((*batch)->batch, std::move((*batch)->keep_alive), out);
    } catch (const std::bad_alloc&) {
        return failed(walk, {std::string(OUT_OF_MEMORY_IN_FILE), false, true});
    }
    return 0;
}

// The pointer refers to the walk's own string: it holds until the next failure replaces the text
// or the stream is released. Null means no failure has been recorded.
const char* stream_get_last_error(ArrowArrayStream* stream) {
    const std::string& text = walk_of(stream).last_error();
    return text.empty() ? nullptr : text.c_str();
}

void release_stream(ArrowArrayStream* stream) {
    // A null release pointer marks a released stream, so a second call does nothing.
    if (stream == nullptr || stream->release == nullptr) return;
    delete static_cast<ScanWalk*>(stream->private_data);
    stream->release = nullptr;
    stream->private_data = nullptr;
}

}  // namespace

// Takes the names from tables built over empty content, so the list follows the table builders
// without a second copy to maintain. The channel name used is arbitrary, as no column name depends
// on it.
std::vector<std::string> scan_table_columns(ScanTable table) {
    switch (table) {
        case ScanTable::Points:
            return names_of(points_table(empty_content()).batch);
        case ScanTable::Markers:
            return names_of(markers_table(empty_content()).batch);
        case ScanTable::EventMarkers:
            return names_of(event_markers_table(empty_content()).batch);
        case ScanTable::Channel:
            return names_of(channel_samples_table(content_with_empty_channel("c"), 0).batch);
    }
    return {};
}

// Keep in step with meta_value: a name listed here without a branch there would pass the check in
// make() and give only nulls.
std::vector<std::string> scan_meta_columns() {
    std::vector<std::string> names;
    for (std::string_view name : {L::META_TITLE, L::META_DEVICE, L::META_NOTES, L::META_IDENTITY,
                                  L::META_TRAVEL_MODE, L::SDK_VERSION, L::SDK_GIT_COMMIT})
        names.emplace_back(name);
    return names;
}

std::expected<std::shared_ptr<FileScan>, std::string> FileScan::make(std::vector<std::string> paths,
                                                                     ScanOptions options) {
    const auto check = [](const std::vector<std::string>& chosen, const std::vector<std::string>& known,
                          std::string_view what) -> std::expected<void, std::string> {
        for (const std::string& name : chosen) {
            if (std::find(known.begin(), known.end(), name) == known.end()) {
                return std::unexpected("unknown " + std::string(what) + " " + quoted(name) +
                                       " (known: " + joined(known) + ")");
            }
        }
        return {};
    };
    // Names are checked before any file is opened. The channel name is not among them: a file
    // without it simply gives no batch.
    if (options.columns) NAVOLITH_TRY(check(*options.columns, scan_table_columns(options.table), "column"));
    NAVOLITH_TRY(check(options.meta, scan_meta_columns(), "metadata column"));
    return std::shared_ptr<FileScan>(new FileScan(std::move(paths), std::move(options)));
}

std::expected<void, ScanFailure> FileScan::export_schema(ArrowSchema* out) {
    // A walk of its own, so streams keep their position. It may still read files, and its counts
    // and skipped files go to the shared scan.
    ScanWalk walk(shared_from_this());
    auto schema = walk.schema();
    if (!schema) return std::unexpected(schema.error());
    arrow::export_schema(*schema, out);
    return {};
}

void FileScan::export_stream(ArrowArrayStream* out) {
    // Starts the statistics afresh for the new stream, dropping what an earlier export_schema
    // counted. The list of skipped files stays.
    reset_stats();
    out->get_schema = stream_get_schema;
    out->get_next = stream_get_next;
    out->get_last_error = stream_get_last_error;
    out->release = release_stream;
    out->private_data = new ScanWalk(shared_from_this());
}

std::vector<SkippedFile> FileScan::skipped() const {
    const std::scoped_lock lock(skipped_lock_);
    return skipped_;
}

void FileScan::skip(SkippedFile file) {
    // Logged on each skip, even for a path already listed. The list keeps one entry per path, as
    // several walks can meet the same bad file.
    NAVOLITH_LOG(LOG_DATASET, LogLevel::Warning, "skipped " + quoted(file.path) + ": " + file.message);
    const std::scoped_lock lock(skipped_lock_);
    for (const SkippedFile& known : skipped_) {
        if (known.path == file.path) return;
    }
    skipped_.push_back(std::move(file));
}

ScanStats FileScan::stats() const {
    const std::lock_guard lock(skipped_lock_);
    return stats_;
}

void FileScan::count(const ReadStats& read) {
    const std::lock_guard lock(skipped_lock_);
    ++stats_.files_read;
    // Such a file counts in files_read as well, so files_outside_window is a part of that total,
    // not an addition to it.
    if (read.misses_track) ++stats_.files_outside_window;
    stats_.chunks_inflated += read.chunks();
    stats_.bytes_inflated += read.bytes();
}

void FileScan::reset_stats() {
    const std::scoped_lock lock(skipped_lock_);
    stats_ = ScanStats{};
}

}  // namespace navolith::arrow
