#include "support/hdf5_describe.hpp"

#include <algorithm>

#include "storage/hdf5/calls.hpp"
#include "storage/hdf5/file.hpp"

namespace navolith::hdf5 {
namespace {

Result<TypeDescription> describe_type(hid_t type) {
    TypeDescription d;
    auto cls = h5t_get_class(type);
    if (!cls) return std::unexpected(cls.error());
    auto size = h5t_get_size(type);
    if (!size) return std::unexpected(size.error());
    d.size = *size;
    if (*cls == H5T_INTEGER || *cls == H5T_FLOAT) {
        d.type_class = *cls == H5T_INTEGER ? TypeDescription::Class::Integer : TypeDescription::Class::Float;
        auto order = h5t_get_order(type);
        if (!order) return std::unexpected(order.error());
        d.little_endian = *order == H5T_ORDER_LE;
        if (*cls == H5T_INTEGER) {
            auto sign = h5t_get_sign(type);
            if (!sign) return std::unexpected(sign.error());
            d.is_signed = *sign == H5T_SGN_2;
        }
    } else if (*cls == H5T_STRING) {
        d.type_class = TypeDescription::Class::String;
        auto variable = h5t_is_variable_str(type);
        if (!variable) return std::unexpected(variable.error());
        d.variable = *variable;
        auto cset = h5t_get_cset(type);
        if (!cset) return std::unexpected(cset.error());
        d.utf8 = *cset == H5T_CSET_UTF8;
        auto pad = h5t_get_strpad(type);
        if (!pad) return std::unexpected(pad.error());
        d.null_pad = *pad == H5T_STR_NULLPAD;
    }
    return d;
}

Result<AttributeDescription> describe_attribute_of(hid_t object, std::string_view name) {
    auto attribute = h5a_open(object, std::string(name));
    if (!attribute) return std::unexpected(attribute.error());
    auto type = h5a_get_type(Access::id(*attribute));
    if (!type) return std::unexpected(type.error());
    auto space = h5a_get_space(Access::id(*attribute));
    if (!space) return std::unexpected(space.error());
    AttributeDescription d;
    auto td = describe_type(Access::id(*type));
    if (!td) return std::unexpected(td.error());
    d.type = *td;
    auto cls = h5s_get_simple_extent_type(Access::id(*space));
    if (!cls) return std::unexpected(cls.error());
    d.scalar = *cls == H5S_SCALAR;
    auto dims = h5s_get_simple_extent_dims(Access::id(*space));
    if (!dims) return std::unexpected(dims.error());
    d.dims.assign(dims->begin(), dims->end());
    std::uint64_t count = 1;
    for (auto n : d.dims) count *= n;
    if (!d.type.variable) {
        d.bytes.resize(count * d.type.size);
        if (auto r = h5a_read(Access::id(*attribute), Access::id(*type), d.bytes.data()); !r) {
            return std::unexpected(r.error());
        }
    }
    return d;
}

Result<Handle> string_type(StringForm form, std::size_t size) {
    auto type = h5t_copy(H5T_C_S1);
    if (!type) return type;
    const bool variable = form == StringForm::VariableUtf8 || form == StringForm::VariableAscii;
    const bool utf8 = form == StringForm::FixedUtf8 || form == StringForm::VariableUtf8;
    if (auto r = h5t_set_size(Access::id(*type), variable ? H5T_VARIABLE : size); !r)
        return std::unexpected(r.error());
    if (auto r = h5t_set_cset(Access::id(*type), utf8 ? H5T_CSET_UTF8 : H5T_CSET_ASCII); !r) {
        return std::unexpected(r.error());
    }
    if (!variable) {
        if (auto r = h5t_set_strpad(Access::id(*type), H5T_STR_NULLTERM); !r)
            return std::unexpected(r.error());
    }
    return type;
}

Result<Handle> space_of(bool scalar, std::size_t count) {
    if (scalar) return h5s_create(H5S_SCALAR);
    return h5s_create_simple({count}, {count});
}

}  // namespace

std::expected<DatasetDescription, FileError> describe_dataset(const Group& parent, std::string_view name) {
    auto dataset = h5d_open2(Access::id(parent), std::string(name));
    if (!dataset) return std::unexpected(dataset.error());
    const hid_t id = Access::id(*dataset);
    DatasetDescription d;
    auto type = h5d_get_type(id);
    if (!type) return std::unexpected(type.error());
    auto td = describe_type(Access::id(*type));
    if (!td) return std::unexpected(td.error());
    d.type = *td;
    auto space = h5d_get_space(id);
    if (!space) return std::unexpected(space.error());
    auto dims = h5s_get_simple_extent_dims(Access::id(*space));
    if (!dims) return std::unexpected(dims.error());
    d.dims.assign(dims->begin(), dims->end());
    auto dcpl = h5d_get_create_plist(id);
    if (!dcpl) return std::unexpected(dcpl.error());
    auto chunk = h5p_get_chunk(Access::id(*dcpl));
    if (chunk) d.chunk.assign(chunk->begin(), chunk->end());
    auto filters = h5p_get_nfilters(Access::id(*dcpl));
    if (!filters) return std::unexpected(filters.error());
    for (int i = 0; i < *filters; ++i) {
        std::vector<unsigned> values;
        auto filter = h5p_get_filter2(Access::id(*dcpl), static_cast<unsigned>(i), values);
        if (!filter) return std::unexpected(filter.error());
        d.filters.push_back(*filter);
        if (*filter == H5Z_FILTER_DEFLATE && !values.empty()) d.deflate_levels.push_back(values[0]);
    }
    auto names = h5a_iterate2_names(id);
    if (!names) return std::unexpected(names.error());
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

std::expected<void, FileError> write_dataset_through_library(const Group& parent, const DatasetPlan& plan) {
    auto dataset = create_dataset(parent, plan);
    if (!dataset) return std::unexpected(dataset.error());
    if (auto r = write_elements_through_library(*dataset, plan); !r) return r;
    return write_dataset_attributes(*dataset, plan);
}

std::expected<void, FileError> read_dataset_through_library(const Dataset& dataset, ElementType type,
                                                            void* out, std::uint64_t count) {
    if (count == 0) return {};
    return h5d_read(Access::id(dataset), memory_type(type), out);
}

std::expected<void, FileError> delete_link(const Group& parent, std::string_view name) {
    return h5l_delete(Access::id(parent), std::string(name));
}

std::expected<void, FileError> create_external_link(const Group& parent, std::string_view name,
                                                    std::string_view file, std::string_view path) {
    return h5l_create_external(std::string(file), std::string(path), Access::id(parent), std::string(name));
}

std::expected<void, FileError> delete_attribute(const Group& object, std::string_view name) {
    return h5a_delete(Access::id(object), std::string(name));
}

std::expected<void, FileError> write_string_attribute(const Group& object, std::string_view name,
                                                      std::span<const std::string> values, StringForm form,
                                                      bool scalar) {
    const std::size_t count = scalar ? 1 : values.size();
    std::size_t size = 1;
    for (std::size_t i = 0; i < count; ++i) size = std::max(size, values[i].size() + 1);
    auto type = string_type(form, size);
    if (!type) return std::unexpected(type.error());
    auto space = space_of(scalar, count);
    if (!space) return std::unexpected(space.error());
    auto attribute =
        h5a_create2(Access::id(object), std::string(name), Access::id(*type), Access::id(*space));
    if (!attribute) return std::unexpected(attribute.error());
    if (form == StringForm::VariableUtf8 || form == StringForm::VariableAscii) {
        std::vector<const char*> pointers;
        for (std::size_t i = 0; i < count; ++i) pointers.push_back(values[i].c_str());
        return h5a_write(Access::id(*attribute), Access::id(*type), pointers.data());
    }
    std::string bytes(size * count, '\0');
    for (std::size_t i = 0; i < count; ++i) bytes.replace(i * size, values[i].size(), values[i]);
    return h5a_write(Access::id(*attribute), Access::id(*type), bytes.data());
}

std::expected<void, FileError> write_int64_attribute(const Group& object, std::string_view name,
                                                     std::int64_t value) {
    auto space = h5s_create(H5S_SCALAR);
    if (!space) return std::unexpected(space.error());
    auto attribute = h5a_create2(Access::id(object), std::string(name), H5T_STD_I64LE, Access::id(*space));
    if (!attribute) return std::unexpected(attribute.error());
    return h5a_write(Access::id(*attribute), H5T_NATIVE_INT64, &value);
}

std::expected<void, FileError> write_float32_attribute(const Group& object, std::string_view name,
                                                       float value, bool scalar, std::size_t count) {
    auto space = space_of(scalar, count);
    if (!space) return std::unexpected(space.error());
    auto attribute = h5a_create2(Access::id(object), std::string(name), H5T_IEEE_F32LE, Access::id(*space));
    if (!attribute) return std::unexpected(attribute.error());
    const std::vector<float> values(scalar ? 1 : count, value);
    return h5a_write(Access::id(*attribute), H5T_NATIVE_FLOAT, values.data());
}

}  // namespace navolith::hdf5
