// Windowed reads of arbitrary bytes: every window gives a NavFile or a FileError, never a
// crash, and leaves no HDF5 object open; a window covering every time gives the whole
// read's outcome; on a file that reads whole, any window, with a box or without, gives
// that read cut to it. The bytes written to a file and read from its path (where the
// library reads the file itself) end as the read of the bytes does.
#include <hdf5.h>
#include <unistd.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <span>
#include <string>
#include <system_error>

#include "navolith/storage.hpp"

namespace {

void require(bool holds, const char* what) {
    if (holds) return;
    std::fprintf(stderr, "window read: %s\n", what);
    std::abort();
}

// A window inside the points' time span (or around it), chosen by the input's last bytes.
navolith::ReadOptions window_of(const navolith::NavFile& whole, std::span<const std::uint8_t> data) {
    navolith::ReadOptions options;
    const auto& p = whole.points();
    if (p.size() == 0 || data.size() < 2) return options;
    const auto time = [&](std::size_t i) {
        return static_cast<std::int64_t>(p.gps_time_us.presence.has(i) ? p.gps_time_us.values[i]
                                                                       : p.sys_time_us.values[i]);
    };
    const std::int64_t first = time(0), last = time(p.size() - 1);
    const auto at = [&](std::uint8_t byte) {
        const long double span = static_cast<long double>(last) - static_cast<long double>(first) + 2;
        return navolith::from_unix_micros(static_cast<std::int64_t>(first - 1 + span * byte / 255));
    };
    options.start = at(data[data.size() - 2]);
    options.end = at(data[data.size() - 1]);
    return options;
}

// A square round the position of a point chosen by the input's third last byte, its
// half side a power of two chosen by the fourth last (from 2^-24 to 2^7 degrees).
navolith::GeoBox box_of(const navolith::NavFile& whole, std::span<const std::uint8_t> data) {
    const auto& p = whole.points();
    if (p.size() == 0 || data.size() < 4) return navolith::GeoBox{-180.0, -90.0, 180.0, 90.0};
    const std::size_t k = static_cast<std::size_t>(data[data.size() - 3]) * (p.size() - 1) / 255;
    const double half = std::ldexp(1.0, data[data.size() - 4] % 32 - 24);
    return navolith::GeoBox{p.lon[k] - half, p.lat[k] - half, p.lon[k] + half, p.lat[k] + half};
}

// A message with the addresses the library prints in some of its texts masked: they
// differ from one read to the next.
std::string without_addresses(const std::string& message) {
    static const std::regex address("0x[0-9a-fA-F]+");
    return std::regex_replace(message, address, "0x?");
}

// A file of this process's own, removed when the process ends normally.
struct ProcessFile {
    std::string path = (std::filesystem::temp_directory_path() /
                        ("navolith-window-fuzz-" + std::to_string(::getpid()) + ".nvl"))
                           .string();
    ProcessFile() = default;
    ProcessFile(const ProcessFile&) = delete;
    ProcessFile& operator=(const ProcessFile&) = delete;
    ~ProcessFile() {
        std::error_code ignored;
        std::filesystem::remove(path, ignored);
    }
};

// The input written to the process's file.
std::string file_of(std::span<const std::uint8_t> data) {
    static const ProcessFile file;
    std::ofstream(file.path, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
    return file.path;
}

// The read of `path` ends as the read of its bytes did.
void require_same_from_path(const std::string& path, const navolith::ReadOptions& options,
                            const std::expected<navolith::PartRead, navolith::FileError>& held) {
    const auto read = navolith::read_nav_file_part(path, options);
    require(read.has_value() == held.has_value(), "a window of the file and of its bytes differ in outcome");
    if (!held) {
        require(without_addresses(read.error().message()) == without_addresses(held.error().message()),
                "a window of the file fails otherwise than of its bytes");
    } else {
        require(read->file == held->file, "a window of the file reads other content than of its bytes");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> image(data, size);
    const auto whole = navolith::read_nav_file_bytes(image);
    navolith::ReadOptions covering;
    covering.start = navolith::from_unix_micros(navolith::MIN_MICROS);
    const auto all = navolith::read_nav_file_bytes_part(image, covering);
    require(all.has_value() == whole.has_value(), "a covering window and the whole read differ in outcome");
    const std::string path = file_of(image);
    require_same_from_path(path, covering, all);
    if (!whole) {
        require(without_addresses(all.error().message()) == without_addresses(whole.error().message()),
                "a covering window fails otherwise");
    } else {
        require(all->file == *whole, "a covering window reads other content");
        const navolith::ReadOptions options = window_of(*whole, image);
        const auto part = navolith::read_nav_file_bytes_part(image, options);
        // A file the whole read accepts may still hold rows a window reads differently
        // only when it is out of order, and then the window is read whole: same content.
        require(part.has_value(), "a window of a file that reads whole fails");
        require_same_from_path(path, options, part);
        require(part->file == navolith::cut_to_window(*whole, options), "a window is not the whole read cut");
        for (navolith::ReadOptions boxed : {options, navolith::ReadOptions{}}) {
            boxed.box = box_of(*whole, image);
            const auto in_box = navolith::read_nav_file_bytes_part(image, boxed);
            require(in_box.has_value(), "a box of a file that reads whole fails");
            require(in_box->file == navolith::cut_to_window(*whole, boxed),
                    "a box is not the whole read cut");
        }
    }
    const ssize_t open_objects = H5Fget_obj_count(H5F_OBJ_ALL, H5F_OBJ_ALL);
    require(open_objects == 0, "HDF5 objects left open");
    return 0;
}
