#include "storage/hdf5/object_header_check.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "storage/hdf5/file.hpp"
#include "storage/hdf5/image_format.hpp"
#include "wide_integer.hpp"

namespace navolith::hdf5 {
namespace {

constexpr std::array<std::uint8_t, 4> HEADER_SIGNATURE{'O', 'H', 'D', 'R'};
constexpr std::array<std::uint8_t, 4> CHUNK_SIGNATURE{'O', 'C', 'H', 'K'};
constexpr std::uint16_t DATASPACE_MESSAGE = 0x0001;
constexpr std::uint16_t DATATYPE_MESSAGE = 0x0003;
constexpr std::uint16_t LAYOUT_MESSAGE = 0x0008;
constexpr std::uint16_t ATTRIBUTE_MESSAGE = 0x000C;
constexpr std::uint16_t CONTINUATION_MESSAGE = 0x0010;
constexpr std::uint8_t SHARED_MESSAGE = 0x02;  // the message only refers to one stored elsewhere
constexpr std::uint64_t SIGNATURE_SIZE = 4;
constexpr std::uint64_t CHECKSUM_SIZE = 4;
// Far more chunks than a header gathers in practice; past it the header is left unchecked.
constexpr std::size_t MAX_CHUNKS = 1024;

// The bytes of one chunk that hold messages: [begin, end) in the image.
struct ChunkMessages {
    std::uint64_t begin = 0;
    std::uint64_t end = 0;
    friend bool operator==(const ChunkMessages&, const ChunkMessages&) = default;
};

// What the header's prefix fixes for all of its chunks.
struct HeaderForm {
    int version = 1;
    std::uint64_t message_prefix = 8;  // bytes before each message's data
    ChunkMessages first;
};

struct Message {
    std::uint16_t type = 0;
    std::uint8_t flags = 0;
    std::span<const std::uint8_t> data;
    // From the data to the end of the chunk: the library (1.10.8) decodes the fields of a
    // continuation or symbol table message from here, whatever size the message declares.
    std::span<const std::uint8_t> through_chunk_end;
};

// The numbers a message of fixed fields holds, one after another, read as the
// library reads them; nothing when the chunk ends first.
template <std::size_t N>
std::optional<std::array<std::uint64_t, N>> fixed_fields(const Message& message,
                                                         const std::array<std::size_t, N>& widths) {
    std::array<std::uint64_t, N> values{};
    std::size_t at = 0;
    for (std::size_t i = 0; i < N; ++i) {
        if (message.through_chunk_end.size() - at < widths[i]) return std::nullopt;
        values[i] = little_endian(message.through_chunk_end.subspan(at, widths[i]));
        at += widths[i];
    }
    return values;
}

// A continuation message: the address and the length of the next chunk.
std::optional<std::array<std::uint64_t, 2>> continuation_fields(const Message& message,
                                                                const Superblock& sb) {
    return fixed_fields<2>(message, {sb.offset_width, sb.length_width});
}

bool starts_with(ImageBytes& image, std::uint64_t at, std::span<const std::uint8_t, 4> tag) {
    return within(image, at, tag.size()) && std::ranges::equal(tag, image.read(at, tag.size()));
}

std::optional<ChunkMessages> messages_of(const ImageBytes& image, std::uint64_t begin, std::uint64_t size) {
    if (!within(image, begin, size)) return std::nullopt;
    return ChunkMessages{begin, begin + size};
}

// The first chunk of the header at image offset `at` as its prefix declares it, whether
// or not the image holds it; nothing when no header prefix is there. Version 1: version,
// reserved, message count (2), reference count (4), size of the first chunk (4), padding
// to 8 bytes, the chunk. Version 2: "OHDR", version, flags, the times and attribute phase
// values the flags ask for, the first chunk's size in the width the flags give, the
// chunk, its checksum.
std::optional<ChunkMessages> declared_first_chunk(ImageBytes& image, std::uint64_t at) {
    if (within(image, at, 16) && image[at] == 1) {
        const std::uint64_t size = little_endian(image.read(at + 8, 4));
        return ChunkMessages{at + 16, at + 16 + size};
    }
    if (!starts_with(image, at, HEADER_SIGNATURE) || !within(image, at, 6) || image[at + 4] != 2) {
        return std::nullopt;
    }
    const std::uint8_t flags = image[at + 5];
    const std::uint64_t size_width = std::uint64_t{1} << (flags & 0x03);
    const std::uint64_t size_at = at + 6 + ((flags & 0x20) ? 16 : 0) + ((flags & 0x10) ? 4 : 0);
    if (!within(image, size_at, size_width)) return std::nullopt;
    const std::uint64_t size = little_endian(image.read(size_at, size_width));
    const std::uint64_t begin = size_at + size_width;
    if (size > UINT64_MAX - begin) return ChunkMessages{begin, UINT64_MAX};
    return ChunkMessages{begin, begin + size};
}

// The header at `at` when the image holds its first chunk (and, for version 2, the
// checksum after it).
std::optional<HeaderForm> header_form(ImageBytes& image, std::uint64_t at) {
    const auto first = declared_first_chunk(image, at);
    if (!first || !within(image, first->begin, first->end - first->begin)) return std::nullopt;
    if (image[at] == 1) return HeaderForm{1, 8, *first};
    if (!within(image, first->end, CHECKSUM_SIZE)) return std::nullopt;
    const std::uint64_t message_prefix = (image[at + 5] & 0x04) ? 6 : 4;  // with the creation order
    return HeaderForm{2, message_prefix, *first};
}

// The chunk a continuation message points to; for version 2 it is framed by "OCHK" and a
// checksum.
std::optional<ChunkMessages> continuation(ImageBytes& image, const Superblock& superblock,
                                          const HeaderForm& form, const Message& message) {
    const auto fields = continuation_fields(message, superblock);
    if (!fields) return std::nullopt;
    const auto [address, length] = *fields;
    if (address > image.size() - superblock.at) return std::nullopt;
    const std::uint64_t at = superblock.at + address;
    if (form.version == 1) return messages_of(image, at, length);
    if (length < SIGNATURE_SIZE + CHECKSUM_SIZE || !starts_with(image, at, CHUNK_SIGNATURE))
        return std::nullopt;
    return messages_of(image, at + SIGNATURE_SIZE, length - SIGNATURE_SIZE - CHECKSUM_SIZE);
}

std::uint64_t aligned_8(std::uint64_t n) {
    return (n + 7) / 8 * 8;
}

// The size of one element of an encoded datatype, for the classes whose stored size is
// the size the library copies: integer, float, time, string, bitfield, opaque, enum.
// Nothing for the others (variable-length, reference, compound, array), whose size can
// change as the library decodes them.
std::optional<std::uint64_t> element_size(std::span<const std::uint8_t> datatype) {
    constexpr unsigned STORED_SIZE_CLASSES = 0b1'0011'1111;  // classes 0-5 and 8
    if (datatype.size() < 8 || !((STORED_SIZE_CLASSES >> (datatype[0] & 0x0F)) & 1)) return std::nullopt;
    return little_endian(datatype.subspan(4, 4));
}

// The number of elements of an encoded dataspace of version 1 (version, rank, flags, 5
// reserved, the dimensions) or 2 (version, rank, flags, kind, the dimensions), at most
// UINT64_MAX; nothing when it does not parse.
std::optional<std::uint64_t> element_count(std::span<const std::uint8_t> dataspace,
                                           std::size_t length_width) {
    constexpr std::uint8_t NULL_KIND = 2;
    if (dataspace.size() < 4 || dataspace[0] < 1 || dataspace[0] > 2) return std::nullopt;
    if (dataspace[0] == 2 && dataspace[3] == NULL_KIND) return 0;
    const std::size_t rank = dataspace[1];
    const std::size_t dims_at = dataspace[0] == 1 ? 8 : 4;
    if (dataspace.size() < dims_at + rank * length_width) return std::nullopt;
    u128 count = 1;
    for (std::size_t d = 0; d < rank; ++d) {
        count *= little_endian(dataspace.subspan(dims_at + d * length_width, length_width));
        count = std::min<u128>(count, UINT64_MAX);
    }
    return static_cast<std::uint64_t>(count);
}

// Version, a flags byte (reserved in version 1), the sizes of name, datatype and
// dataspace (2 each), for version 3 the name's character set; then the name with its nul
// byte, the datatype, the dataspace and the data. Version 1 pads the three parts to 8
// bytes. The library reads each part by the size declared and the data by the size its
// datatype and dataspace give, whatever the message's own size.
bool damaged_attribute(std::span<const std::uint8_t> message, std::size_t length_width) {
    constexpr std::uint8_t SHARED_PARTS = 0x03;  // datatype or dataspace stored elsewhere
    if (message.empty()) return true;
    const std::uint8_t version = message[0];
    if (version < 1 || version > 3) return false;  // the library refuses it unread
    const std::uint64_t fixed = version == 3 ? 9 : 8;
    if (message.size() < fixed) return true;
    const std::uint64_t name = little_endian(message.subspan(2, 2));
    const std::uint64_t datatype = little_endian(message.subspan(4, 2));
    const std::uint64_t dataspace = little_endian(message.subspan(6, 2));
    const auto padded = [version](std::uint64_t n) { return version == 1 ? aligned_8(n) : n; };
    const std::uint64_t data_at = fixed + padded(name) + padded(datatype) + padded(dataspace);
    if (data_at > message.size()) return true;
    // A name of size 0 has no room for its nul byte either.
    const auto name_bytes = message.subspan(fixed, name);
    if (std::find(name_bytes.begin(), name_bytes.end(), std::uint8_t{0}) == name_bytes.end()) return true;
    if (version > 1 && (message[1] & SHARED_PARTS)) return false;
    const auto size = element_size(message.subspan(fixed + padded(name), datatype));
    const auto count =
        element_count(message.subspan(fixed + padded(name) + padded(datatype), dataspace), length_width);
    if (!size || !count) return false;
    return static_cast<u128>(*size) * *count > message.size() - data_at;
}

// The messages of one chunk, which lies within the image, in order; nothing when one runs
// past the chunk (a header the library does not load).
std::optional<std::vector<Message>> chunk_messages(ImageBytes& image, const HeaderForm& form,
                                                   const ChunkMessages& chunk) {
    std::vector<Message> messages;
    const std::span<const std::uint8_t> bytes = image.read(chunk.begin, chunk.end - chunk.begin);
    std::uint64_t at = 0;
    const std::uint64_t end = bytes.size();
    // What remains after the last message is a gap too short for another one.
    while (end - at >= form.message_prefix) {
        const auto prefix = bytes.subspan(at, form.message_prefix);
        Message message;
        // A version 1 type is two bytes wide, so it fits.
        message.type =
            form.version == 1 ? static_cast<std::uint16_t>(little_endian(prefix.first(2))) : prefix[0];
        const std::uint64_t size = little_endian(prefix.subspan(form.version == 1 ? 2 : 1, 2));
        message.flags = prefix[form.version == 1 ? 4 : 3];
        at += form.message_prefix;
        if (size > end - at) return std::nullopt;
        message.data = bytes.subspan(at, size);
        message.through_chunk_end = bytes.subspan(at);
        messages.push_back(message);
        at += size;
    }
    return messages;
}

// Where a chunked layout message keeps its dimensions: their count, the width of each,
// and the offset of the first; nothing for another layout class or version.
struct ChunkDimensions {
    std::uint64_t count = 0;
    std::uint64_t width = 4;
    std::uint64_t at = 0;
};

std::optional<ChunkDimensions> chunk_dimensions(std::span<const std::uint8_t> message,
                                                std::size_t offset_width) {
    constexpr std::uint8_t CHUNKED = 2;
    if (message.size() < 3) return std::nullopt;
    switch (message[0]) {
        case 1:
        case 2:  // version, dimensionality, class, 5 reserved, the address, the dimensions
            if (message[2] != CHUNKED) return std::nullopt;
            return ChunkDimensions{message[1], 4, 8 + offset_width};
        case 3:  // version, class, dimensionality, the address, the dimensions
            if (message[1] != CHUNKED) return std::nullopt;
            return ChunkDimensions{message[2], 4, 3 + offset_width};
        case 4:  // version, class, flags, dimensionality, width of a dimension, the dimensions
            if (message[1] != CHUNKED || message.size() < 5) return std::nullopt;
            return ChunkDimensions{message[3], message[4], 5};
        default:
            return std::nullopt;
    }
}

// Where a compact layout message keeps its data: the declared size and where the data
// starts; nothing for another layout class or version. Versions 1 and 2: version,
// dimensionality, class, 5 reserved, the dimensions (4 bytes each), the size (4);
// versions 3 and 4: version, class, the size (2).
struct CompactData {
    std::uint64_t size = 0;
    std::uint64_t at = 0;
};

std::optional<CompactData> compact_data(std::span<const std::uint8_t> message) {
    constexpr std::uint8_t COMPACT = 0;
    if (message.size() < 4) return std::nullopt;
    if (message[0] == 1 || message[0] == 2) {
        const std::uint64_t size_at = 8 + 4 * std::uint64_t{message[1]};
        if (message[2] != COMPACT || !within(message, size_at, 4)) return std::nullopt;
        return CompactData{little_endian(message.subspan(size_at, 4)), size_at + 4};
    }
    if ((message[0] == 3 || message[0] == 4) && message[1] == COMPACT) {
        return CompactData{little_endian(message.subspan(2, 2)), 4};
    }
    return std::nullopt;
}

// A chunked layout the library divides by while opening the dataset: no dimensions at
// all, a dimension of size 0, dimensions of an impossible width, or more dimensions than
// the message holds.
bool damaged_layout(std::span<const std::uint8_t> message, std::size_t offset_width) {
    // Compact data is copied out of the message by the size it declares.
    if (const auto compact = compact_data(message)) return !within(message, compact->at, compact->size);
    const auto dims = chunk_dimensions(message, offset_width);
    if (!dims) return false;
    if (dims->count == 0 || dims->width == 0 || dims->width > 8) return true;
    if (dims->at > message.size() || dims->count * dims->width > message.size() - dims->at) return true;
    for (std::uint64_t d = 0; d < dims->count; ++d) {
        if (little_endian(message.subspan(dims->at + d * dims->width, dims->width)) == 0) return true;
    }
    return false;
}

// The image offset of the root group's header, from the superblock: after the fixed
// fields, the base, free-space, end-of-file and driver addresses and the root entry's
// name offset (versions 0 and 1), or the base, extension and end-of-file addresses
// (versions 2 and 3).
std::optional<std::uint64_t> root_header_at(ImageBytes& image, const Superblock& sb) {
    const std::uint8_t version = image[sb.at + 8];
    const std::uint64_t fixed = version == 0 ? 24 : version == 1 ? 28 : 12;
    const std::uint64_t skipped = version < 2 ? 5 : 3;
    const std::uint64_t field = sb.at + fixed + skipped * sb.offset_width;
    if (version > 3 || !within(image, field, sb.offset_width)) return std::nullopt;
    const std::uint64_t address = little_endian(image.read(field, sb.offset_width));
    if (address > image.size() - sb.at) return std::nullopt;
    return sb.at + address;
}

// The messages of a dataset header that together fix how much data the library copies.
struct DatasetMessages {
    std::optional<std::span<const std::uint8_t>> layout, datatype, dataspace;
    std::size_t offset_width = 8, length_width = 8;
};

// A layout that holds elements of another size than the datatype gives: chunks whose
// element dimension differs from it, compact data shorter than the dataspace's elements,
// or contiguous data of another size than they take. The library sizes its buffers by
// the one and copies by the other.
bool layout_disagrees(const DatasetMessages& m) {
    if (!m.layout || !m.datatype) return false;
    const auto size = element_size(*m.datatype);
    if (!size) return false;
    const std::span<const std::uint8_t> layout = *m.layout;
    if (const auto dims = chunk_dimensions(layout, m.offset_width)) {
        const std::uint64_t last = dims->at + (dims->count - 1) * dims->width;
        return little_endian(layout.subspan(last, dims->width)) != *size;
    }
    constexpr std::uint8_t CONTIGUOUS = 1;
    if (!m.dataspace) return false;
    const auto count = element_count(*m.dataspace, m.length_width);
    if (!count) return false;
    const u128 needed = static_cast<u128>(*count) * *size;
    if (const auto compact = compact_data(layout)) return compact->size < needed;
    if (layout.size() < 4 || layout[0] < 3) return false;
    // Contiguous: the address, then the size of the data; an undefined address (all bits
    // set) means no data was ever written, which reads as the fill value.
    if (layout[1] != CONTIGUOUS || layout.size() < 2 + m.offset_width + m.length_width) return false;
    const auto address = layout.subspan(2, m.offset_width);
    if (std::all_of(address.begin(), address.end(), [](std::uint8_t b) { return b == 0xFF; })) return false;
    return little_endian(layout.subspan(2 + m.offset_width, m.length_width)) != needed;
}

// Calls `visit` with each message of the header at file address `address`, chunk by
// chunk, until it returns true; gives the image offset of the header then. A header that
// does not parse is left to the library.
template <class Visit>
std::optional<std::uint64_t> first_message_where(ImageBytes& image, std::uint64_t address, Visit visit) {
    const auto superblock = find_superblock(image);
    if (!superblock || !supported_width(superblock->offset_width) ||
        !supported_width(superblock->length_width) || address > image.size() - superblock->at) {
        return std::nullopt;
    }
    const std::uint64_t at = superblock->at + address;
    const auto form = header_form(image, at);
    if (!form) return std::nullopt;
    std::vector<ChunkMessages> chunks{form->first};
    for (std::size_t i = 0; i < chunks.size(); ++i) {
        const auto messages = chunk_messages(image, *form, chunks[i]);
        if (!messages) return std::nullopt;
        for (const Message& message : *messages) {
            if (visit(message, *superblock)) return at;
            if (message.type != CONTINUATION_MESSAGE) continue;
            const auto next = continuation(image, *superblock, *form, message);
            if (!next || chunks.size() == MAX_CHUNKS) return std::nullopt;
            // A chunk met again would only be walked again.
            if (std::find(chunks.begin(), chunks.end(), *next) == chunks.end()) chunks.push_back(*next);
        }
    }
    return std::nullopt;
}

// The local heap at file address `address` (a group's link names) must hold its data
// segment within the image: the library allocates the size the heap declares (any
// 64-bit number) before it reads the segment. "HEAP", version 0, three reserved bytes,
// the segment's size and the offset of its free list (lengths), the segment's address.
[[nodiscard]] std::expected<void, FileError> check_local_heap(ImageBytes& image, const Superblock& sb,
                                                              std::uint64_t address) {
    constexpr std::array<std::uint8_t, 4> HEAP_SIGNATURE{'H', 'E', 'A', 'P'};
    if (address > image.size() - sb.at) return {};  // the library cannot read it: an error
    const std::uint64_t at = sb.at + address;
    const std::uint64_t fields = at + 8;
    if (!starts_with(image, at, HEAP_SIGNATURE) ||
        !within(image, fields, 2 * sb.length_width + sb.offset_width) || image[at + 4] != 0) {
        return {};
    }
    const std::uint64_t size = little_endian(image.read(fields, sb.length_width));
    const std::uint64_t data = little_endian(image.read(fields + 2 * sb.length_width, sb.offset_width));
    if (data <= image.size() - sb.at && size <= image.size() - sb.at - data) return {};
    return std::unexpected(hdf5_error("the group local heap at address " + std::to_string(address) +
                                      " declares data outside the image"));
}

// ---- The checks, on the bytes of one image ------------------------------------------------

[[nodiscard]] std::expected<void, FileError> attribute_messages(ImageBytes& image, std::uint64_t address) {
    const auto damaged = first_message_where(image, address, [](const Message& m, const Superblock& sb) {
        return m.type == ATTRIBUTE_MESSAGE && !(m.flags & SHARED_MESSAGE) &&
               damaged_attribute(m.data, sb.length_width);
    });
    if (!damaged) return {};
    return std::unexpected(hdf5_error("the object header at byte " + std::to_string(*damaged) +
                                      " holds a damaged attribute message"));
}

[[nodiscard]] std::expected<void, FileError> layout_message(ImageBytes& image, std::uint64_t address) {
    DatasetMessages found;
    auto damaged = first_message_where(image, address, [&](const Message& m, const Superblock& sb) {
        if (m.flags & SHARED_MESSAGE) return false;
        if (m.type == LAYOUT_MESSAGE) {
            if (damaged_layout(m.data, sb.offset_width)) return true;
            found.layout = m.data;
        } else if (m.type == DATATYPE_MESSAGE) {
            found.datatype = m.data;
        } else if (m.type == DATASPACE_MESSAGE) {
            found.dataspace = m.data;
        }
        found.offset_width = sb.offset_width;
        found.length_width = sb.length_width;
        return false;
    });
    if (!damaged && layout_disagrees(found)) {
        if (const auto superblock = find_superblock(image)) damaged = superblock->at + address;
    }
    if (!damaged) return {};
    return std::unexpected(
        hdf5_error("the object header at byte " + std::to_string(*damaged) + " holds a damaged data layout"));
}

// A continuation message pointing at bytes the image does not hold.
bool continues_past_image(const ImageBytes& image, const Message& message, const Superblock& superblock) {
    if (message.type != CONTINUATION_MESSAGE) return false;
    const auto fields = continuation_fields(message, superblock);
    if (!fields) return false;
    const auto [address, length] = *fields;
    return address > image.size() - superblock.at || !within(image, superblock.at + address, length);
}

// The first chunk and every continuation chunk must lie within the image.
[[nodiscard]] std::expected<void, FileError> extent_at(ImageBytes& image, const Superblock& superblock,
                                                       std::uint64_t at) {
    const auto chunk = declared_first_chunk(image, at);
    if (!chunk) return {};
    const bool past =
        !within(image, chunk->begin, chunk->end - chunk->begin) ||
        first_message_where(image, at - superblock.at, [&](const Message& m, const Superblock& sb) {
            return continues_past_image(image, m, sb);
        });
    if (!past) return {};
    return std::unexpected(hdf5_error("the object header at byte " + std::to_string(at) +
                                      " declares more bytes than the image holds"));
}

[[nodiscard]] std::expected<void, FileError> header_extent(ImageBytes& image, std::uint64_t address) {
    const auto superblock = find_superblock(image);
    if (!superblock || !supported_width(superblock->offset_width) ||
        address > image.size() - superblock->at) {
        return {};
    }
    return extent_at(image, *superblock, superblock->at + address);
}

[[nodiscard]] std::expected<void, FileError> root_header_extent(ImageBytes& image) {
    const auto superblock = find_superblock(image);
    if (!superblock || !supported_width(superblock->offset_width)) return {};
    const auto at = root_header_at(image, *superblock);
    if (!at) return {};
    return extent_at(image, *superblock, *at);
}

[[nodiscard]] std::expected<void, FileError> symbol_table(ImageBytes& image, std::uint64_t address) {
    constexpr std::uint16_t SYMBOL_TABLE_MESSAGE = 0x0011;
    constexpr std::array<std::uint8_t, 4> TREE_SIGNATURE{'T', 'R', 'E', 'E'};
    constexpr std::size_t MAX_NODES = 4096;
    // The message holds the address of the B-tree, then that of the local heap.
    std::optional<std::uint64_t> tree, heap;
    std::optional<Superblock> superblock;
    first_message_where(image, address, [&](const Message& m, const Superblock& sb) {
        if (m.type != SYMBOL_TABLE_MESSAGE) return false;
        const auto fields = fixed_fields<2>(m, {sb.offset_width, sb.offset_width});
        if (!fields) return false;
        tree = (*fields)[0];
        heap = (*fields)[1];
        superblock = sb;
        return true;
    });
    if (!tree || !heap || !superblock) return {};
    if (auto r = check_local_heap(image, *superblock, *heap); !r) return r;
    const std::size_t width = superblock->offset_width;
    const auto refused = [&](std::uint64_t node) {
        return std::unexpected(hdf5_error("the group B-tree node at address " + std::to_string(node) +
                                          " points outside the image"));
    };
    // A version 1 group node: "TREE", type 0, level, entries used (2), two sibling
    // addresses, then keys (lengths) and children (addresses) in turn.
    std::vector<std::uint64_t> nodes{*tree};
    for (std::size_t i = 0; i < nodes.size() && i < MAX_NODES; ++i) {
        const std::uint64_t node = nodes[i];
        if (node > image.size() - superblock->at) return refused(node);
        const std::uint64_t at = superblock->at + node;
        if (!starts_with(image, at, TREE_SIGNATURE) || !within(image, at, 8) || image[at + 4] != 0) continue;
        const std::uint8_t level = image[at + 5];
        const std::uint64_t used = little_endian(image.read(at + 6, 2));
        const std::uint64_t first_child = at + 8 + 2 * width + superblock->length_width;
        for (std::uint64_t c = 0; c < used; ++c) {
            const std::uint64_t child_at = first_child + c * (width + superblock->length_width);
            if (!within(image, child_at, width)) break;  // a node the library cannot read whole
            const std::uint64_t child = little_endian(image.read(child_at, width));
            if (child > image.size() - superblock->at) return refused(node);
            if (level > 0 && std::find(nodes.begin(), nodes.end(), child) == nodes.end())
                nodes.push_back(child);
        }
    }
    return {};
}

[[nodiscard]] std::expected<void, FileError> root_symbol_table(ImageBytes& image) {
    const auto superblock = find_superblock(image);
    if (!superblock || !supported_width(superblock->offset_width)) return {};
    const auto at = root_header_at(image, *superblock);
    if (!at) return {};
    return symbol_table(image, *at - superblock->at);
}

}  // namespace

std::expected<void, FileError> check_attribute_messages(const ImageSource& image, std::uint64_t address) {
    return check_bytes(image, [&](ImageBytes& bytes) { return attribute_messages(bytes, address); });
}

std::expected<void, FileError> check_layout_message(const ImageSource& image, std::uint64_t address) {
    return check_bytes(image, [&](ImageBytes& bytes) { return layout_message(bytes, address); });
}

std::expected<void, FileError> check_header_extent(const ImageSource& image, std::uint64_t address) {
    return check_bytes(image, [&](ImageBytes& bytes) { return header_extent(bytes, address); });
}

std::expected<void, FileError> check_root_header_extent(const ImageSource& image) {
    return check_bytes(image, root_header_extent);
}

std::expected<void, FileError> check_symbol_table(const ImageSource& image, std::uint64_t address) {
    return check_bytes(image, [&](ImageBytes& bytes) { return symbol_table(bytes, address); });
}

std::expected<void, FileError> check_root_symbol_table(const ImageSource& image) {
    return check_bytes(image, root_symbol_table);
}

}  // namespace navolith::hdf5
