#pragma once
// Sample NavFiles and a small editor that reopens a file image in memory, changes its
// objects through the storage's own HDF5 layer, and hands back the new image.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "navolith/nav_file.hpp"
#include "storage/hdf5/file.hpp"
#include "support/hdf5_describe.hpp"

namespace navolith::testing {

// The timestamp of a microsecond count (which must lie in range).
Timestamp at_micros(std::int64_t micros);

// Every kind of content: fixes with and without reports (one report without satellites,
// a ghost-like point with only a host time), markers with and without labels (one with an
// unknown icon code), event markers, styles with and without icon and colour, scalar and
// vector channels, all metadata and provenance fields. Channels in name order.
NavFileRows rich_nav_file();

// `points` fixes one second apart, the first at 1'700'000'000 s, each with a receiver time.
NavFileRows plain_nav_file(std::size_t points);

// The serialised image of `file`; fails the calling test when serialisation fails.
std::vector<std::uint8_t> image_of(const NavFile& file);
std::vector<std::uint8_t> image_of(const NavFileRows& rows);

class ImageEditor {
  public:
    explicit ImageEditor(const std::vector<std::uint8_t>& image);
    ~ImageEditor();

    // The group at `path` ("" is the root, "channels/accel" a channel group).
    hdf5::Group group(std::string_view path) const;

    // Replaces (or adds) a one-dimensional dataset of `type` with `values`.
    template <class T>
    void replace_column(std::string_view group_path, std::string_view name, hdf5::ElementType type,
                        const std::vector<T>& values) {
        replace_dataset(group_path, name, type, values.data(), {values.size()});
    }
    // Replaces (or adds) a dataset of the given shape; `data` nullptr leaves it unwritten.
    void replace_dataset(std::string_view group_path, std::string_view name, hdf5::ElementType type,
                         const void* data, std::vector<std::uint64_t> dims);
    void remove(std::string_view group_path, std::string_view name);
    void remove_attribute(std::string_view group_path, std::string_view name);
    // Replaces (or adds) a scalar fixed-length UTF-8 text attribute.
    void set_text_attribute(std::string_view group_path, std::string_view name, std::string_view value);

    // The edited image. The editor is spent afterwards.
    std::vector<std::uint8_t> finish();

  private:
    hdf5::LibraryGuard guard_;
    hdf5::MemoryFile file_;
};

}  // namespace navolith::testing
