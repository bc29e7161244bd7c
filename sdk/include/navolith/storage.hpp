#pragma once
// Navigation data files (".nvl"): serialise a NavFile to an HDF5 image, write it to a
// path, and read an image or a file back.

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "navolith/errors.hpp"
#include "navolith/nav_file.hpp"
#include "navolith/timestamp.hpp"

namespace navolith {

// The whole file image, built in memory. Fails with ReservedTimestamp, FieldWrite or Hdf5.
[[nodiscard]] std::expected<std::vector<std::uint8_t>, FileError> serialize_nav_file(const NavFile& file);

// As serialize_nav_file, but the image goes into the memory `room` gives for its size
// (in bytes), and the core gives up its own copy as it copies, so that the image is never
// held twice whole. False, with nothing copied, when `room` gives no memory.
std::expected<bool, FileError> serialize_nav_file_into(const NavFile& file,
                                                       const std::function<std::uint8_t*(std::size_t)>& room);

// `path` with ".nvl" appended when its final component is a file name without an
// extension (trailing separators dropped); otherwise unchanged.
std::string nvl_path_for(std::string_view path);

// Serialises, then replaces the file at nvl_path_for(path) with the image, all or
// nothing: any failure leaves an existing file as it was and no other file behind.
// A symbolic link is written through to its target; an existing file keeps its
// permission bits. `path` holds the file system's bytes (a nul byte fails as Io).
[[nodiscard]] std::expected<void, FileError> write_nav_file(const NavFile& file, std::string_view path);

// Which datasets a read decodes. Without a selection it decodes all of them. With one, a
// dataset is decoded when its path ("nav_points/lat", "channels/wheel_speed/value") or
// the path of its group ("sat_reports") is listed. Every other dataset is still opened,
// held to the size guard and counted against its group's rows, but its data is never
// inflated: its column holds zeros and the checks of its values are left out, and a
// group none of whose datasets is decoded gives no rows to the content. For callers that
// look only at the columns they selected.
//
// A window [start, end) on the track's time keeps the nav points whose primary time t
// holds start <= t < end (an open bound reaches the first or last point), with their
// satellite reports; markers, event markers and channel samples are kept by their own
// times. The rows are found by searching the chunks of the sorted time columns, and only
// the chunks holding them are inflated; a file whose order the reader cannot rely on is
// read whole and cut, with the same result.
//
// A box keeps, of what the window keeps, the points, markers and event markers whose
// position lies inside it (borders included); channel samples have no position and stay.
struct GeoBox {
    double min_lon = 0.0;
    double min_lat = 0.0;
    double max_lon = 0.0;
    double max_lat = 0.0;
    bool contains(double lat, double lon) const {
        return lon >= min_lon && lon <= max_lon && lat >= min_lat && lat <= max_lat;
    }
};

struct ReadOptions {
    std::optional<std::vector<std::string>> datasets;
    std::optional<Timestamp> start;
    std::optional<Timestamp> end;
    std::optional<GeoBox> box;

    bool decodes(std::string_view path) const;
    bool windowed() const { return start.has_value() || end.has_value(); }
    // Whether the read is cut: to a window, a box or both.
    bool cuts() const { return windowed() || box.has_value(); }
};

// What a read inflated of one dataset: its chunks (a dataset stored without chunks
// counts as one) and the bytes they inflated to.
struct DatasetReadCost {
    std::string path;  // "nav_points/lat"
    std::uint64_t chunks = 0;
    std::uint64_t bytes = 0;
    friend bool operator==(const DatasetReadCost&, const DatasetReadCost&) = default;
};

struct ReadStats {
    std::vector<DatasetReadCost> datasets;  // in the order first read
    // The file was read whole and then cut to the window.
    bool read_whole = false;
    // The window does not meet the time span of the file's points: only the first and
    // last chunks of their time column were inflated for them.
    bool misses_track = false;

    void add(std::string_view path, std::uint64_t chunks, std::uint64_t bytes);
    std::uint64_t chunks() const;
    std::uint64_t bytes() const;
};

// A read's content and what it cost.
struct PartRead {
    NavFile file;
    ReadStats stats;
};

// Parses a complete image held in memory.
[[nodiscard]] std::expected<NavFile, FileError> read_nav_file_bytes(std::span<const std::uint8_t> image,
                                                                    const ReadOptions& options = {});

// Reads the file at `path` whole (no extension added) and parses it.
[[nodiscard]] std::expected<NavFile, FileError> read_nav_file(std::string_view path,
                                                              const ReadOptions& options = {});

// As read_nav_file_bytes and read_nav_file, with what the read inflated. A windowed read
// of a path reads only the bytes it needs from the file, none of them mapped; another read
// of a path maps a large file and touches only the pages it reads.
[[nodiscard]] std::expected<PartRead, FileError> read_nav_file_bytes_part(std::span<const std::uint8_t> image,
                                                                          const ReadOptions& options);
[[nodiscard]] std::expected<PartRead, FileError> read_nav_file_part(std::string_view path,
                                                                    const ReadOptions& options);

// The content of `file` inside the window of `options` (its datasets selection aside):
// what a windowed read of the file gives.
[[nodiscard]] NavFile cut_to_window(const NavFile& file, const ReadOptions& options);

}  // namespace navolith
