/*
 * Reads types, shapes, chunking, filters and attributes back from open HDF5 objects, and makes the
 * low-level edits that craft unusual files. Datasets and attributes share describe_type, which
 * turns an HDF5 type into plain fields, so equal types compare equal wherever they were found. The
 * attribute writers go the other way: they settle a type and a dataspace, create the attribute
 * with both, then write its value. Nothing is kept here between calls, and a failing step ends the
 * call with its error, except for the chunk query in describe_dataset.
 */
#include "support/hdf5_describe.hpp"

#include <algorithm>

#include "result.hpp"
#include "storage/hdf5/calls.hpp"
#include "storage/hdf5/file.hpp"

namespace navolith::hdf5 {
namespace {

// Properties are asked for only where the class has them, since HDF5 reports an error for, say,
// the sign of a float. A class other than integer, float or string keeps Class::Other, its size
// and the default flags.
[[nodiscard]] Result<TypeDescription> describe_type(hid_t type) {
    TypeDescription d;
    auto cls = h5t_get_class(type);
    NAVOLITH_TRY(cls);
    auto size = h5t_get_size(type);
    NAVOLITH_TRY(size);
    d.size = *size;
    if (*cls == H5T_INTEGER || *cls == H5T_FLOAT) {
        d.type_class = *cls == H5T_INTEGER ? TypeDescription::Class::Integer : TypeDescription::Class::Float;
        auto order = h5t_get_order(type);
        NAVOLITH_TRY(order);
        d.little_endian = *order == H5T_ORDER_LE;
        if (*cls == H5T_INTEGER) {
            auto sign = h5t_get_sign(type);
            NAVOLITH_TRY(sign);
            d.is_signed = *sign == H5T_SGN_2;
        }
    } else if (*cls == H5T_STRING) {
        d.type_class = TypeDescription::Class::String;
        auto variable = h5t_is_variable_str(type);
        NAVOLITH_TRY(variable);
        // For a variable-length string the size read above is that of the in-memory reference, not
        // of the text.
        d.variable = *variable;
        auto cset = h5t_get_cset(type);
        NAVOLITH_TRY(cset);
        d.utf8 = *cset == H5T_CSET_UTF8;
        auto pad = h5t_get_strpad(type);
        NAVOLITH_TRY(pad);
        d.null_pad = *pad == H5T_STR_NULLPAD;
    }
    return d;
}

[[nodiscard]] Result<AttributeDescription> describe_attribute_of(hid_t object, std::string_view name) {
    auto attribute = h5a_open(object, std::string(name));
    NAVOLITH_TRY(attribute);
    auto type = h5a_get_type(Access::id(*attribute));
    NAVOLITH_TRY(type);
    auto space = h5a_get_space(Access::id(*attribute));
    NAVOLITH_TRY(space);
    AttributeDescription d;
    auto td = describe_type(Access::id(*type));
    NAVOLITH_TRY(td);
    d.type = *td;
    auto cls = h5s_get_simple_extent_type(Access::id(*space));
    NAVOLITH_TRY(cls);
    d.scalar = *cls == H5S_SCALAR;
    auto dims = h5s_get_simple_extent_dims(Access::id(*space));
    NAVOLITH_TRY(dims);
    d.dims.assign(dims->begin(), dims->end());
    // Starting from 1 makes a scalar, which has no dimensions, count as one element. Dimensions
    // {2, 3} with 4-byte elements give 6 * 4 = 24 bytes; a zero dimension gives none.
    std::uint64_t count = 1;
    for (auto n : d.dims) count *= n;
    // Reading a variable-length string would yield pointers to memory the library allocates
    // instead of the text, so bytes stays empty for those.
    if (!d.type.variable) {
        d.bytes.resize(count * d.type.size);
        // The attribute's own type serves as the memory type, so HDF5 converts nothing and the
        // bytes arrive in their stored order.
        NAVOLITH_TRY(h5a_read(Access::id(*attribute), Access::id(*type), d.bytes.data()));
    }
    return d;
}

// Only the fixed forms use `size`, and it must count the terminating nul as well as the text.
[[nodiscard]] Result<Handle> string_type(StringForm form, std::size_t size) {
    // H5T_C_S1 is a predefined type that cannot be modified, so the changes below go to a copy.
    auto type = h5t_copy(H5T_C_S1);
    if (!type) return type;
    const bool variable = form == StringForm::VariableUtf8 || form == StringForm::VariableAscii;
    const bool utf8 = form == StringForm::FixedUtf8 || form == StringForm::VariableUtf8;
    NAVOLITH_TRY(h5t_set_size(Access::id(*type), variable ? H5T_VARIABLE : size));
    NAVOLITH_TRY(h5t_set_cset(Access::id(*type), utf8 ? H5T_CSET_UTF8 : H5T_CSET_ASCII));
    if (!variable) {
        NAVOLITH_TRY(h5t_set_strpad(Access::id(*type), H5T_STR_NULLTERM));
    }
    return type;
}

// `count` is ignored for a scalar. For an array it is both the current and the maximum extent, so
// the array cannot grow later.
[[nodiscard]] Result<Handle> space_of(bool scalar, std::size_t count) {
    if (scalar) return h5s_create(H5S_SCALAR);
    return h5s_create_simple({count}, {count});
}

}  // namespace

std::expected<DatasetDescription, FileError> describe_dataset(const Group& parent, std::string_view name) {
    auto dataset = h5d_open2(Access::id(parent), std::string(name));
    NAVOLITH_TRY(dataset);
    const hid_t id = Access::id(*dataset);
    DatasetDescription d;
    auto type = h5d_get_type(id);
    NAVOLITH_TRY(type);
    auto td = describe_type(Access::id(*type));
    NAVOLITH_TRY(td);
    d.type = *td;
    auto space = h5d_get_space(id);
    NAVOLITH_TRY(space);
    auto dims = h5s_get_simple_extent_dims(Access::id(*space));
    NAVOLITH_TRY(dims);
    d.dims.assign(dims->begin(), dims->end());
    auto dcpl = h5d_get_create_plist(id);
    NAVOLITH_TRY(dcpl);
    auto chunk = h5p_get_chunk(Access::id(*dcpl));
    // HDF5 gives an error here for a dataset that is not chunked, so a failure is not passed on:
    // it leaves `chunk` empty.
    if (chunk) d.chunk.assign(chunk->begin(), chunk->end());
    auto filters = h5p_get_nfilters(Access::id(*dcpl));
    NAVOLITH_TRY(filters);
    // The index follows the pipeline order. Shuffle followed by DEFLATE at level 4 gives filters
    // {2, 1} and deflate_levels {4}.
    for (int i = 0; i < *filters; ++i) {
        std::vector<unsigned> values;
        auto filter = h5p_get_filter2(Access::id(*dcpl), static_cast<unsigned>(i), values);
        NAVOLITH_TRY(filter);
        d.filters.push_back(*filter);
        // DEFLATE keeps its level as its first parameter; the check avoids reading an entry that
        // is not there.
        if (*filter == H5Z_FILTER_DEFLATE && !values.empty()) d.deflate_levels.push_back(values[0]);
    }
    auto names = h5a_iterate2_names(id);
    NAVOLITH_TRY(names);
    d.attributes = std::move(*names);
    return d;
}

std::expected<AttributeDescription, FileError> describe_attribute(const Group& object,
                                                                  std::string_view name) {
    return describe_attribute_of(Access::id(object), name);
}

std::expected<AttributeDescription, FileError> describe_attribute(const Dataset& object,
                                                                  std::string_view name) {
    return describe_attribute_of(Access::id(object), name);
}

std::expected<std::vector<std::string>, FileError> attribute_names(const Group& object) {
    return h5a_iterate2_names(Access::id(object));
}

// The dataset must exist before elements or attributes can go into it. A failure stops the
// sequence without undoing the earlier steps.
std::expected<void, FileError> write_dataset_through_library(const Group& parent, const DatasetPlan& plan) {
    auto dataset = create_dataset(parent, plan);
    NAVOLITH_TRY(dataset);
    NAVOLITH_TRY(write_elements_through_library(*dataset, plan));
    return write_dataset_attributes(*dataset, plan);
}

std::expected<void, FileError> read_dataset_through_library(const Dataset& dataset, ElementType type,
                                                            void* out, std::uint64_t count) {
    // With nothing to read, `out` is not touched. Otherwise `count` is not handed to the library,
    // so `out` must have room for every element of the dataset.
    if (count == 0) return {};
    return h5d_read(Access::id(dataset), memory_type(type), out);
}

std::expected<void, FileError> delete_link(const Group& parent, std::string_view name) {
    return h5l_delete(Access::id(parent), std::string(name));
}

[[nodiscard]] std::expected<void, FileError> create_external_link(const Group& parent, std::string_view name,
                                                                  std::string_view file,
                                                                  std::string_view path) {
    // The target's file and path come first, then the place and name of the new link. HDF5 does
    // not need the target to exist when it makes an external link.
    return h5l_create_external(std::string(file), std::string(path), Access::id(parent), std::string(name));
}

std::expected<void, FileError> delete_attribute(const Group& object, std::string_view name) {
    return h5a_delete(Access::id(object), std::string(name));
}

std::expected<void, FileError> write_string_attribute(const Group& object, std::string_view name,
                                                      std::span<const std::string> values, StringForm form,
                                                      bool scalar) {
    // A scalar takes values[0], so `values` must then hold at least one string.
    const std::size_t count = scalar ? 1 : values.size();
    // HDF5 refuses a string type of size zero, so an array without values still gets size 1.
    // Otherwise this is the longest text plus its nul: "ab" and "abcd" give 5.
    std::size_t size = 1;
    for (std::size_t i = 0; i < count; ++i) size = std::max(size, values[i].size() + 1);
    auto type = string_type(form, size);
    NAVOLITH_TRY(type);
    auto space = space_of(scalar, count);
    NAVOLITH_TRY(space);
    auto attribute =
        h5a_create2(Access::id(object), std::string(name), Access::id(*type), Access::id(*space));
    NAVOLITH_TRY(attribute);
    if (form == StringForm::VariableUtf8 || form == StringForm::VariableAscii) {
        // The variable forms are written from an array of C strings. The pointers refer into
        // `values`, which must stay unchanged until the write returns, and a text ends at its
        // first nul.
        std::vector<const char*> pointers;
        for (std::size_t i = 0; i < count; ++i) pointers.push_back(values[i].c_str());
        return h5a_write(Access::id(*attribute), Access::id(*type), pointers.data());
    }
    // One slot of `size` bytes per value, zeroed so that the rest of each slot is padding. "ab"
    // and "abcd" take 10 bytes, with "ab" at 0 and "abcd" at 5. Each replace swaps equal lengths,
    // so later slots do not shift.
    std::string bytes(size * count, '\0');
    for (std::size_t i = 0; i < count; ++i) bytes.replace(i * size, values[i].size(), values[i]);
    return h5a_write(Access::id(*attribute), Access::id(*type), bytes.data());
}

std::expected<void, FileError> write_int64_attribute(const Group& object, std::string_view name,
                                                     std::int64_t value) {
    auto space = h5s_create(H5S_SCALAR);
    NAVOLITH_TRY(space);
    // Stored as little-endian on every platform; the write names the native type, and HDF5
    // converts between the two where they differ.
    auto attribute = h5a_create2(Access::id(object), std::string(name), H5T_STD_I64LE, Access::id(*space));
    NAVOLITH_TRY(attribute);
    return h5a_write(Access::id(*attribute), H5T_NATIVE_INT64, &value);
}

std::expected<void, FileError> write_float32_attribute(const Group& object, std::string_view name,
                                                       float value, bool scalar, std::size_t count) {
    auto space = space_of(scalar, count);
    NAVOLITH_TRY(space);
    auto attribute = h5a_create2(Access::id(object), std::string(name), H5T_IEEE_F32LE, Access::id(*space));
    NAVOLITH_TRY(attribute);
    // The parentheses matter: they ask for that many copies of `value`, where braces would list
    // the elements themselves.
    const std::vector<float> values(scalar ? 1 : count, value);
    return h5a_write(Access::id(*attribute), H5T_NATIVE_FLOAT, values.data());
}

}  // namespace navolith::hdf5
