#pragma once
// Looking at and editing a file's objects below the reader's level: element types,
// chunking, filters, attribute forms. Used by the tests to check written files and to
// craft unusual ones; the writer and reader do not need it.

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "navolith/errors.hpp"
#include "storage/hdf5/element_type.hpp"
#include "storage/hdf5/file.hpp"
#include "storage/hdf5/handle.hpp"

namespace navolith::hdf5 {

struct TypeDescription {
    enum class Class { Integer, Float, String, Other };
    Class type_class = Class::Other;
    std::size_t size = 0;
    bool is_signed = false;      // integers
    bool little_endian = false;  // integers and floats
    bool variable = false;       // strings
    bool utf8 = false;           // strings
    bool null_pad = false;       // fixed strings
    friend bool operator==(const TypeDescription&, const TypeDescription&) = default;
};

struct DatasetDescription {
    TypeDescription type;
    std::vector<std::uint64_t> dims;
    std::vector<std::uint64_t> chunk;
    std::vector<int> filters;              // filter identifiers in pipeline order
    std::vector<unsigned> deflate_levels;  // the level of each DEFLATE filter
    std::vector<std::string> attributes;   // names in ascending order
};

struct AttributeDescription {
    TypeDescription type;
    bool scalar = false;
    std::vector<std::uint64_t> dims;
    std::vector<std::uint8_t> bytes;  // the stored bytes of a fixed-size attribute
};

inline constexpr int FILTER_DEFLATE = 1;
inline constexpr int FILTER_SHUFFLE = 2;

[[nodiscard]] std::expected<DatasetDescription, FileError> describe_dataset(const Group& parent,
                                                                            std::string_view name);
std::expected<AttributeDescription, FileError> describe_attribute(const Group& object, std::string_view name);
[[nodiscard]] std::expected<AttributeDescription, FileError> describe_attribute(const Dataset& object,
                                                                                std::string_view name);
[[nodiscard]] std::expected<std::vector<std::string>, FileError> attribute_names(const Group& object);

// Writes the plan's dataset as write_dataset does, but its elements through the
// library's own filter pipeline rather than chunk by chunk (the same bytes for any
// reader; used to check that the two agree).
[[nodiscard]] std::expected<void, FileError> write_dataset_through_library(const Group& parent,
                                                                           const DatasetPlan& plan);

// Reads all `count` elements through the library's filter pipeline, never chunk by chunk.
[[nodiscard]] std::expected<void, FileError> read_dataset_through_library(const Dataset& dataset,
                                                                          ElementType type, void* out,
                                                                          std::uint64_t count);

enum class StringForm { FixedUtf8, FixedAscii, VariableUtf8, VariableAscii };

[[nodiscard]] std::expected<void, FileError> delete_link(const Group& parent, std::string_view name);
std::expected<void, FileError> create_external_link(const Group& parent, std::string_view name,
                                                    std::string_view file, std::string_view path);
[[nodiscard]] std::expected<void, FileError> delete_attribute(const Group& object, std::string_view name);
// Strings in `form`: a scalar of the first value, or a one-dimensional array of all.
[[nodiscard]] std::expected<void, FileError> write_string_attribute(const Group& object,
                                                                    std::string_view name,
                                                                    std::span<const std::string> values,
                                                                    StringForm form, bool scalar);
[[nodiscard]] std::expected<void, FileError> write_int64_attribute(const Group& object, std::string_view name,
                                                                   std::int64_t value);
// A float32 scalar, or a one-dimensional array of `count` copies.
[[nodiscard]] std::expected<void, FileError> write_float32_attribute(const Group& object,
                                                                     std::string_view name, float value,
                                                                     bool scalar, std::size_t count = 1);

}  // namespace navolith::hdf5
