// Reading side of the HDF5 layer: opening objects, extents, whole-dataset reads and
// attributes of any string form.

#include <algorithm>
#include <cstring>

#include "result.hpp"
#include "storage/hdf5/calls.hpp"
#include "storage/hdf5/chunk_codec.hpp"
#include "storage/hdf5/chunk_guard.hpp"
#include "storage/hdf5/file.hpp"
#include "storage/hdf5/object_header_check.hpp"
#include "wide_integer.hpp"

namespace navolith::hdf5 {
namespace {

// Number of elements of a dataspace, or nothing for a null dataspace.
[[nodiscard]] Result<std::optional<std::uint64_t>> element_count(hid_t space) {
    auto cls = h5s_get_simple_extent_type(space);
    NAVOLITH_TRY(cls);
    // A null dataspace gives an empty optional, not a count of 0, so callers can tell "no value at
    // all" from "a list with no elements".
    if (*cls == H5S_NULL) return std::optional<std::uint64_t>{};
    auto dims = h5s_get_simple_extent_dims(space);
    NAVOLITH_TRY(dims);
    // The 128-bit product can't wrap: count is at most UINT64_MAX before each step and so is d.
    // Dimensions of 2^40 by 2^40 give 2^80, which is cut to UINT64_MAX, and a later dimension of 0
    // still brings the count to 0. With no dimensions the loop is skipped and the count is 1.
    u128 count = 1;
    for (hsize_t d : *dims) {
        count *= d;
        if (count > UINT64_MAX) count = UINT64_MAX;
    }
    return std::optional<std::uint64_t>{static_cast<std::uint64_t>(count)};
}

// The rule the library applies when a dataset is created, checked again on read: a
// damaged file can break it, and some library versions then read out of bounds.
bool chunk_fits(const std::vector<hsize_t>& chunk, const std::vector<hsize_t>& maxdims) {
    // The ranks must agree before the loop, which indexes maxdims by the chunk's dimensions.
    if (chunk.size() != maxdims.size()) return false;
    for (std::size_t d = 0; d < chunk.size(); ++d) {
        // With a maximum of 4, a chunk of 4 passes and one of 5 is refused. An unlimited dimension
        // takes any chunk size except 0.
        if (chunk[d] == 0 || (maxdims[d] != H5S_UNLIMITED && chunk[d] > maxdims[d])) return false;
    }
    return true;
}

// Owns the attribute and its stored type, so both stay open until a read through them is done. An
// empty `count` stands for a null dataspace.
struct OpenAttribute {
    Handle attribute;
    Handle type;
    std::optional<std::uint64_t> count;
    H5T_class_t type_class = H5T_NO_CLASS;
};

// The attribute, its type and element count; nothing when it does not exist.
[[nodiscard]] Result<std::optional<OpenAttribute>> open_attribute(hid_t object, std::string_view name) {
    const std::string key(name);
    auto exists = h5a_exists(object, key);
    NAVOLITH_TRY(exists);
    // Absence is a successful result with nothing in it; errors are kept for library calls that
    // fail.
    if (!*exists) return std::optional<OpenAttribute>{};
    auto attribute = h5a_open(object, key);
    NAVOLITH_TRY(attribute);
    auto type = h5a_get_type(Access::id(*attribute));
    NAVOLITH_TRY(type);
    auto cls = h5t_get_class(Access::id(*type));
    NAVOLITH_TRY(cls);
    auto space = h5a_get_space(Access::id(*attribute));
    NAVOLITH_TRY(space);
    auto count = element_count(Access::id(*space));
    NAVOLITH_TRY(count);
    return std::optional<OpenAttribute>{OpenAttribute{std::move(*attribute), std::move(*type), *count, *cls}};
}

// Takes at most `size` bytes, so a text that fills its element needs no terminator: "ab" padded
// with NULs to 4 bytes gives "ab", and a full "abcd" gives all four characters.
std::string up_to_nul(const char* text, std::size_t size) {
    const char* end = std::find(text, text + size, '\0');
    return std::string(text, end);
}

// Frees the strings the library allocated for a variable-length read.
struct VariableStrings {
    std::vector<char*> pointers;
    // Runs on every way out of the read, a failed one included. Entries the library never filled
    // are still null and are skipped.
    ~VariableStrings() {
        for (char* p : pointers) {
            if (p != nullptr) h5_free_memory(p);
        }
    }
};

// Reads every element as text in one library call. Variable-length strings arrive as pointers the
// library allocated and are copied out; fixed-length ones arrive as one block that is cut into
// elements. A null dataspace counts as 0 elements here.
[[nodiscard]] Result<std::vector<std::string>> read_strings(const OpenAttribute& open,
                                                            std::uint64_t max_bytes) {
    const hid_t type = Access::id(open.type);
    const std::uint64_t count = open.count.value_or(0);
    auto variable = h5t_is_variable_str(type);
    NAVOLITH_TRY(variable);
    auto size = h5t_get_size(type);
    NAVOLITH_TRY(size);
    // Comes before any allocation, since count and size are read from the file. The product is
    // taken in 128 bits, so even a count cut to UINT64_MAX can't wrap past the limit. Once it
    // passes, `count * *size` below fits in 64 bits. For variable-length strings this bounds the
    // elements, not the length of the texts they lead to.
    if (static_cast<u128>(count) * *size > max_bytes) {
        return std::unexpected(hdf5_error("an attribute declares more data than the file can hold"));
    }
    std::vector<std::string> texts;
    if (count == 0) return texts;
    if (*variable) {
        // The memory type takes over the stored character set, so the read asks for no change from
        // one character set to another.
        auto cset = h5t_get_cset(type);
        NAVOLITH_TRY(cset);
        auto memory = h5t_copy(H5T_C_S1);
        NAVOLITH_TRY(memory);
        NAVOLITH_TRY(h5t_set_size(Access::id(*memory), H5T_VARIABLE));
        NAVOLITH_TRY(h5t_set_cset(Access::id(*memory), *cset));
        // Filled with nulls before the read, so that the destructor can tell which entries hold a
        // string if the read stops early.
        VariableStrings strings{std::vector<char*>(count, nullptr)};
        NAVOLITH_TRY(h5a_read(Access::id(open.attribute), Access::id(*memory), strings.pointers.data()));
        // A null pointer becomes an empty text, which keeps the list as long as the element count.
        // The texts are copies and outlive the library's strings.
        for (const char* p : strings.pointers) texts.emplace_back(p == nullptr ? "" : p);
        return texts;
    }
    std::vector<char> bytes(count * *size);
    NAVOLITH_TRY(h5a_read(Access::id(open.attribute), type, bytes.data()));
    // Element i starts at i times the element size: with 8-byte elements, the third text is cut
    // from bytes 16 to 23.
    for (std::uint64_t i = 0; i < count; ++i) texts.push_back(up_to_nul(bytes.data() + i * *size, *size));
    return texts;
}

}  // namespace

// An image holds the whole file: a link into another file is refused before the
// library would go looking for that file.
[[nodiscard]] static Result<void> check_internal_link(const Group& parent, const std::string& name) {
    auto exists = h5l_exists(Access::id(parent), name);
    NAVOLITH_TRY(exists);
    if (!*exists) return {};  // opening it reports the library's own description
    auto internal = h5l_get_info_is_internal(Access::id(parent), name);
    NAVOLITH_TRY(internal);
    if (!*internal) return std::unexpected(hdf5_error("link '" + name + "' leads outside the file"));
    return {};
}

// The header address the link `name` leads to, read from a hard link alone; a soft link
// only the library resolves, loading the header as it goes.
[[nodiscard]] static Result<std::uint64_t> header_address(const Group& parent, const std::string& name) {
    auto hard = h5l_get_info_hard_addr(Access::id(parent), name);
    NAVOLITH_TRY(hard);
    // An empty optional means the link is not a hard one, and the address then comes from the
    // lookup by name below.
    if (*hard) return **hard;
    return h5o_get_info_by_name_addr(Access::id(parent), name);
}

// Checks, in the image, the header the existing link `name` leads to before the library
// loads it: that it lies within the image and, for a dataset, its layout; for a group,
// its symbol table.
[[nodiscard]] static Result<void> check_header(const Group& parent, const std::string& name,
                                               const ImageSource& image, bool dataset) {
    // Without image bytes there is nothing to check the header against, so only the link check
    // applies.
    if (image.empty()) return {};
    auto exists = h5l_exists(Access::id(parent), name);
    NAVOLITH_TRY(exists);
    if (!*exists) return {};  // opening it reports the library's own description
    auto address = header_address(parent, name);
    NAVOLITH_TRY(address);
    // The extent check goes first because the layout and symbol table checks start from this same
    // address.
    if (auto r = check_header_extent(image, *address); !r) return r;
    return dataset ? check_layout_message(image, *address) : check_symbol_table(image, *address);
}

// What a link must pass before the library opens the object it leads to.
[[nodiscard]] static Result<void> check_before_open(const Group& parent, const std::string& name,
                                                    const ImageSource& image, bool dataset) {
    // Must come before the header check, which may have the library resolve the link: a link out
    // of the file has to be refused by then.
    if (auto r = check_internal_link(parent, name); !r) return r;
    return check_header(parent, name, image, dataset);
}

// The `false` passed on selects the symbol table check for the header; open_dataset passes `true`
// for the layout check. The library opens the object only after these checks succeed.
std::expected<Group, FileError> open_group(const Group& parent, std::string_view name,
                                           const ImageSource& image) {
    const std::string key(name);
    NAVOLITH_TRY(check_before_open(parent, key, image, false));
    auto group = h5g_open2(Access::id(parent), key);
    NAVOLITH_TRY(group);
    return Access::group(std::move(*group));
}

std::expected<Dataset, FileError> open_dataset(const Group& parent, std::string_view name,
                                               const ImageSource& image) {
    const std::string key(name);
    NAVOLITH_TRY(check_before_open(parent, key, image, true));
    auto dataset = h5d_open2(Access::id(parent), key);
    NAVOLITH_TRY(dataset);
    return Access::dataset(std::move(*dataset));
}

// Only a missing link gives an empty optional. A link that exists but fails a check, or can't be
// opened, is still an error.
std::expected<std::optional<Group>, FileError> open_optional_group(const Group& parent, std::string_view name,
                                                                   const ImageSource& image) {
    auto exists = h5l_exists(Access::id(parent), std::string(name));
    NAVOLITH_TRY(exists);
    if (!*exists) return std::optional<Group>{};
    auto group = open_group(parent, name, image);
    NAVOLITH_TRY(group);
    return std::optional<Group>{std::move(*group)};
}

std::expected<std::optional<Dataset>, FileError> open_optional_dataset(const Group& parent,
                                                                       std::string_view name,
                                                                       const ImageSource& image) {
    auto exists = h5l_exists(Access::id(parent), std::string(name));
    NAVOLITH_TRY(exists);
    if (!*exists) return std::optional<Dataset>{};
    auto dataset = open_dataset(parent, name, image);
    NAVOLITH_TRY(dataset);
    return std::optional<Dataset>{std::move(*dataset)};
}

// Asks for the names one by one, by index. A single failure gives up the whole list, so a caller
// never gets a partial one.
std::expected<std::vector<std::string>, FileError> member_names(const Group& group) {
    auto count = h5g_get_info_nlinks(Access::id(group));
    NAVOLITH_TRY(count);
    std::vector<std::string> names;
    for (hsize_t i = 0; i < *count; ++i) {
        auto name = h5l_get_name_by_idx(Access::id(group), i);
        NAVOLITH_TRY(name);
        names.push_back(std::move(*name));
    }
    return names;
}

std::expected<DatasetExtent, FileError> dataset_extent(const Dataset& dataset) {
    const hid_t id = Access::id(dataset);
    DatasetExtent extent;
    auto space = h5d_get_space(id);
    NAVOLITH_TRY(space);
    auto cls = h5s_get_simple_extent_type(Access::id(*space));
    NAVOLITH_TRY(cls);
    // Kept as a flag because a null and a scalar dataspace both have no dimensions, and `dims`
    // alone could not tell them apart.
    extent.null_space = *cls == H5S_NULL;
    std::vector<hsize_t> maxdims;
    auto dims = h5s_get_simple_extent_dims(Access::id(*space), &maxdims);
    NAVOLITH_TRY(dims);
    extent.dims.assign(dims->begin(), dims->end());
    auto type = h5d_get_type(id);
    NAVOLITH_TRY(type);
    auto size = h5t_get_size(Access::id(*type));
    NAVOLITH_TRY(size);
    extent.stored_element_size = *size;
    auto dcpl = h5d_get_create_plist(id);
    NAVOLITH_TRY(dcpl);
    auto layout = h5p_get_layout(Access::id(*dcpl));
    NAVOLITH_TRY(layout);
    // For any other layout `chunk` stays empty.
    if (*layout == H5D_CHUNKED) {
        auto chunk = h5p_get_chunk(Access::id(*dcpl));
        NAVOLITH_TRY(chunk);
        if (!chunk_fits(*chunk, maxdims)) {
            return std::unexpected(hdf5_error("the dataset's chunk does not fit its dataspace"));
        }
        extent.chunk.assign(chunk->begin(), chunk->end());
    }
    return extent;
}

// A stored number type whose bits lie outside its element: converting it, the library
// (1.10.8) reads past each element. Other classes are left to the library.
[[nodiscard]] static Result<void> check_number_type(const Dataset& dataset) {
    auto stored = h5d_get_type(Access::id(dataset));
    NAVOLITH_TRY(stored);
    const hid_t type = Access::id(*stored);
    auto cls = h5t_get_class(type);
    NAVOLITH_TRY(cls);
    if (*cls != H5T_INTEGER && *cls != H5T_FLOAT) return {};
    auto size = h5t_get_size(type);
    NAVOLITH_TRY(size);
    auto bits = h5t_get_number_bits(type);
    NAVOLITH_TRY(bits);
    const std::size_t room = 8 * *size;
    // Written as a subtraction so that large values can't wrap; the first test keeps `room -
    // offset` above 0. For a 4-byte element room is 32: offset 8 with precision 24 passes, while
    // offset 16 with precision 24 fails, as only 16 bits are left.
    bool inside = bits->offset < room && bits->precision <= room - bits->offset;
    if (inside && *cls == H5T_FLOAT) {
        auto f = h5t_get_fields(type);
        NAVOLITH_TRY(f);
        const auto fits = [room](std::size_t at, std::size_t width) {
            return at < room && width <= room - at;
        };
        // Each field must lie inside the element by itself. A standard 4-byte float passes: sign
        // at bit 31, exponent in bits 23 to 30, mantissa in bits 0 to 22.
        inside = fits(f->sign_at, 1) && fits(f->exponent_at, f->exponent_bits) &&
                 fits(f->mantissa_at, f->mantissa_bits) && f->exponent_bits > 0;
    }
    if (inside) return {};
    return std::unexpected(hdf5_error("a dataset's number type places its bits outside its " +
                                      std::to_string(*size) + "-byte elements"));
}

// Checks the number type first, then lets read_chunks try to fill the sink. If that reports false,
// the library reads the whole dataset into the room the sink provides. A count of 0 returns before
// the dataset is touched.
std::expected<void, FileError> read_dataset(const Dataset& dataset, ElementType type, ElementSink& out,
                                            std::uint64_t count) {
    if (count == 0) return {};
    NAVOLITH_TRY(check_number_type(dataset));
    auto chunked = read_chunks(Access::id(dataset), type, out, count);
    NAVOLITH_TRY(chunked);
    if (*chunked) return {};
    // Needed only on this path, where the library itself is about to load the chunks.
    NAVOLITH_TRY(check_chunk_sizes(Access::id(dataset)));
    return h5d_read(Access::id(dataset), memory_type(type), out.room(count));
}

namespace {

// Elements put at a fixed place, already room for all of them.
class PlacedSink final : public ElementSink {
  public:
    explicit PlacedSink(void* out) : out_(static_cast<std::uint8_t*>(out)) {}
    // Pieces land one after another, in the order of the calls. No bound is checked here: the
    // caller's buffer must hold all the elements.
    void append(std::span<const std::uint8_t> bytes) override {
        std::memcpy(out_ + filled_, bytes.data(), bytes.size());
        filled_ += bytes.size();
    }
    // Gives the start of the buffer, not the place after `filled_`, so it suits a read that puts
    // down all elements at once.
    void* room(std::uint64_t) override { return out_; }

  private:
    std::uint8_t* out_;
    std::size_t filled_ = 0;
};

}  // namespace

// `out` must have room for `count` elements of `type`; it is wrapped in a sink so that both
// overloads share one reading path.
std::expected<void, FileError> read_dataset(const Dataset& dataset, ElementType type, void* out,
                                            std::uint64_t count) {
    PlacedSink sink(out);
    return read_dataset(dataset, type, sink, count);
}

// Takes the header address from the object already open, so no link has to be resolved again.
std::expected<void, FileError> check_object_attributes(const Group& object, const ImageSource& image) {
    auto address = h5o_get_info_addr(Access::id(object));
    NAVOLITH_TRY(address);
    return check_attribute_messages(image, *address);
}

std::expected<std::optional<std::string>, FileError> read_text_attribute(const Group& object,
                                                                         std::string_view name,
                                                                         std::uint64_t max_bytes) {
    auto open = open_attribute(Access::id(object), name);
    NAVOLITH_TRY(open);
    // A null dataspace is turned away here too, since an empty optional never equals 1. So is a
    // list of strings, even one with no elements.
    if (!*open || (*open)->type_class != H5T_STRING || (*open)->count != 1)
        return std::optional<std::string>{};
    auto texts = read_strings(**open, max_bytes);
    NAVOLITH_TRY(texts);
    return std::optional<std::string>{std::move(texts->front())};
}

std::expected<std::optional<std::vector<std::string>>, FileError> read_text_list_attribute(
    const Group& object, std::string_view name, std::uint64_t max_bytes) {
    auto open = open_attribute(Access::id(object), name);
    NAVOLITH_TRY(open);
    // Unlike the single-text read, any element count is accepted: a scalar gives a list of one,
    // and zero elements give an empty list. Only a null dataspace counts as no value.
    if (!*open || (*open)->type_class != H5T_STRING || !(*open)->count) {
        return std::optional<std::vector<std::string>>{};
    }
    auto texts = read_strings(**open, max_bytes);
    NAVOLITH_TRY(texts);
    return std::optional<std::vector<std::string>>{std::move(*texts)};
}

std::expected<std::optional<double>, FileError> read_float_attribute(const Group& object,
                                                                     std::string_view name) {
    auto open = open_attribute(Access::id(object), name);
    NAVOLITH_TRY(open);
    if (!*open || (*open)->type_class != H5T_FLOAT || (*open)->count != 1) return std::optional<double>{};
    auto size = h5t_get_size(Access::id((*open)->type));
    NAVOLITH_TRY(size);
    // Floats of other widths are reported as no value, not as an error.
    if (*size != 4 && *size != 8) return std::optional<double>{};
    double value = 0.0;
    // The library converts from the stored type to the native double, so a 4-byte value or another
    // byte order needs no handling here.
    NAVOLITH_TRY(h5a_read(Access::id((*open)->attribute), H5T_NATIVE_DOUBLE, &value));
    return std::optional<double>{value};
}

}  // namespace navolith::hdf5
