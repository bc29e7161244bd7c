// The checks of attribute and chunk layout messages in an object header, made before the
// library decodes them: headers built byte by byte (both header versions, continuation chunks, every
// attribute message version), each checked in memory and read from a file, then whole
// files from the writer, the fuzzing seeds and the reproducers it stops.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "navolith/storage.hpp"
#include "storage/hdf5/object_header_check.hpp"
#include "support/nav_file_images.hpp"

namespace navolith {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// ---- Building images ------------------------------------------------------------------

void put(Bytes& out, std::uint64_t value, std::size_t width) {
    for (std::size_t i = 0; i < width; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

void append(Bytes& out, const Bytes& more) {
    out.insert(out.end(), more.begin(), more.end());
}

Bytes text(std::string_view s) {
    return Bytes(s.begin(), s.end());
}

void pad_to(Bytes& out, std::size_t multiple) {
    while (out.size() % multiple != 0) out.push_back(0);
}

// An attribute message: `name` as stored (its nul byte included by the caller), with the
// sizes it declares, then datatype and dataspace bytes and the data.
struct Attribute {
    int version = 1;
    Bytes name = text(std::string_view("units\0", 6));
    std::uint64_t name_size = 6;
    std::uint64_t datatype_size = 8;
    std::uint64_t dataspace_size = 8;
    std::uint64_t data_size = 8;
    std::optional<std::size_t> cut_to;  // bytes to keep of the encoded message
    Bytes datatype, dataspace;          // filled up to their sizes with 0x55
    std::uint8_t flags = 0;

    Attribute of_version(int v) const {
        return with([&](Attribute& a) { a.version = v; });
    }
    Attribute named(Bytes stored, std::uint64_t size) const {
        return with([&](Attribute& a) { a.name = std::move(stored), a.name_size = size; });
    }
    Attribute sized(std::uint64_t type_size, std::uint64_t space_size, std::uint64_t data) const {
        return with([&](Attribute& a) {
            a.datatype_size = type_size, a.dataspace_size = space_size, a.data_size = data;
        });
    }
    Attribute cut(std::size_t size) const {
        return with([&](Attribute& a) { a.cut_to = size; });
    }
    // Of the encoded datatype and dataspace given, with `data` bytes of data.
    Attribute holding(Bytes type, Bytes space, std::uint64_t data) const {
        return with([&](Attribute& a) {
            a.datatype_size = type.size(), a.dataspace_size = space.size(), a.data_size = data;
            a.datatype = std::move(type), a.dataspace = std::move(space);
        });
    }
    Attribute flagged(std::uint8_t f) const {
        return with([&](Attribute& a) { a.flags = f; });
    }

  private:
    template <class F>
    Attribute with(F change) const {
        Attribute copy = *this;
        change(copy);
        return copy;
    }
};

const Bytes UNTERMINATED = text("unitsX");

// Encoded datatypes: class and version, class bits, the element size, then properties.
Bytes datatype(std::uint8_t class_and_version, std::uint32_t size, std::size_t properties = 0) {
    Bytes out{class_and_version, 0, 0, 0};
    put(out, size, 4);
    out.resize(out.size() + properties, 0);
    return out;
}
const Bytes FLOAT64 = datatype(0x11, 8, 12);
Bytes string_type(std::uint32_t size) {
    return datatype(0x13, size);
}
const Bytes VARIABLE_STRING = datatype(0x19, 16, 4);

// Encoded dataspaces: version 1 (5 reserved bytes) or 2 (with its kind), then dimensions.
Bytes dataspace_v1(const std::vector<std::uint64_t>& dims) {
    Bytes out{1, static_cast<std::uint8_t>(dims.size()), 0, 0, 0, 0, 0, 0};
    for (std::uint64_t d : dims) put(out, d, 8);
    return out;
}
Bytes dataspace_v2(std::uint8_t kind, const std::vector<std::uint64_t>& dims) {
    Bytes out{2, static_cast<std::uint8_t>(dims.size()), 0, kind};
    for (std::uint64_t d : dims) put(out, d, 8);
    return out;
}
constexpr std::uint8_t SCALAR = 0, SIMPLE = 1, NO_ELEMENTS = 2;

Bytes encode(const Attribute& a) {
    Bytes out{static_cast<std::uint8_t>(a.version), a.flags};
    put(out, a.name_size, 2);
    put(out, a.datatype_size, 2);
    put(out, a.dataspace_size, 2);
    if (a.version == 3) out.push_back(1);  // UTF-8 name
    const auto part = [&](const Bytes& bytes, std::uint64_t size) {
        Bytes field = bytes;
        field.resize(size, 0x55);
        if (a.version == 1) pad_to(field, 8);
        append(out, field);
    };
    part(a.name, a.name_size);
    part(a.datatype, a.datatype_size);
    part(a.dataspace, a.dataspace_size);
    out.resize(out.size() + a.data_size, 0x77);
    if (a.cut_to) out.resize(*a.cut_to);
    return out;
}

struct Message {
    std::uint16_t type = 0x000C;
    Bytes data;
    std::uint8_t flags = 0;
};

Message attribute(const Attribute& a) {
    return Message{0x000C, encode(a)};
}

// A continuation message to a chunk at `address` of `length` bytes.
Message continuation(std::uint64_t address, std::uint64_t length) {
    Message m{0x0010, {}};
    put(m.data, address, 8);
    put(m.data, length, 8);
    return m;
}

// Messages as a version 1 header lays them out: type (2), size (2), flags, 3 reserved,
// data padded to 8 bytes.
Bytes version_1_messages(const std::vector<Message>& messages) {
    Bytes out;
    for (const Message& m : messages) {
        Bytes data = m.data;
        pad_to(data, 8);
        put(out, m.type, 2);
        put(out, data.size(), 2);
        out.insert(out.end(), {m.flags, 0, 0, 0});
        append(out, data);
    }
    return out;
}

Bytes version_1_header(const std::vector<Message>& messages) {
    const Bytes body = version_1_messages(messages);
    Bytes out{1, 0};
    put(out, messages.size(), 2);
    put(out, 1, 4);  // reference count
    put(out, body.size(), 4);
    put(out, 0, 4);
    append(out, body);
    return out;
}

// Messages as a version 2 header lays them out: type, size (2), flags, the creation order
// (2) when the header tracks it; no padding.
Bytes version_2_messages(const std::vector<Message>& messages, std::uint8_t header_flags) {
    Bytes out;
    for (const Message& m : messages) {
        out.push_back(static_cast<std::uint8_t>(m.type));
        put(out, m.data.size(), 2);
        out.push_back(m.flags);
        if (header_flags & 0x04) put(out, 0, 2);
        append(out, m.data);
    }
    return out;
}

constexpr std::uint8_t CREATION_ORDER = 0x04, PHASE_VALUES = 0x10, TIMES = 0x20;

// "OHDR" header; the low two bits of `flags` give the width of the chunk size.
Bytes version_2_header(const std::vector<Message>& messages, std::uint8_t flags = 0, std::size_t gap = 0) {
    Bytes body = version_2_messages(messages, flags);
    body.resize(body.size() + gap, 0);
    Bytes out = text("OHDR");
    out.push_back(2);
    out.push_back(flags);
    if (flags & TIMES) out.resize(out.size() + 16, 0x11);
    if (flags & PHASE_VALUES) out.insert(out.end(), {8, 0, 6, 0});
    put(out, body.size(), std::size_t{1} << (flags & 0x03));
    append(out, body);
    put(out, 0, 4);  // checksum: the check does not verify it, the library does
    return out;
}

Bytes version_2_continuation_chunk(const std::vector<Message>& messages) {
    Bytes out = text("OCHK");
    append(out, version_2_messages(messages, 0));
    put(out, 0, 4);
    return out;
}

constexpr std::uint64_t HEADER_AT = 64;

// A version 0 superblock with 8-byte addresses and lengths at `superblock_at`, the header
// at HEADER_AT from it and, when given, a further chunk at `chunk_at`.
Bytes image_with(const Bytes& header, const Bytes& chunk = {}, std::uint64_t chunk_at = 0,
                 std::size_t superblock_at = 0) {
    Bytes image(superblock_at, 0xEE);
    append(image, {0x89, 'H', 'D', 'F', '\r', '\n', 0x1a, '\n', 0, 0, 0, 0, 0, 8, 8, 0});
    image.resize(superblock_at + HEADER_AT, 0);
    append(image, header);
    if (!chunk.empty()) {
        if (image.size() > superblock_at + chunk_at) ADD_FAILURE() << "the chunk overlaps the header";
        image.resize(superblock_at + chunk_at, 0);
        append(image, chunk);
    }
    image.resize(image.size() + 64, 0);
    return image;
}

std::string damaged_at(std::uint64_t byte) {
    return "HDF5 error: the object header at byte " + std::to_string(byte) +
           " holds a damaged attribute message";
}

// "ok" or the refusal's message of `check` on `image` held in memory, after making sure
// it says the same reading the image from a file a piece at a time.
template <class Check>
std::string on_both(const Bytes& image, Check check) {
    const auto said = [](const std::expected<void, FileError>& r) { return r ? "ok" : r.error().message(); };
    const std::string held = said(check(hdf5::ImageSource(image)));
    std::FILE* file = std::tmpfile();
    EXPECT_NE(file, nullptr);
    if (file == nullptr) return held;
    EXPECT_EQ(std::fwrite(image.data(), 1, image.size(), file), image.size());
    EXPECT_EQ(std::fflush(file), 0);
    EXPECT_EQ(said(check(hdf5::ImageSource::file(fileno(file), image.size()))), held);
    std::fclose(file);
    return held;
}

std::string check(const Bytes& image, std::uint64_t address = HEADER_AT) {
    return on_both(image,
                   [&](const hdf5::ImageSource& s) { return hdf5::check_attribute_messages(s, address); });
}

std::string layout_check(const Bytes& image) {
    return on_both(image,
                   [](const hdf5::ImageSource& s) { return hdf5::check_layout_message(s, HEADER_AT); });
}

// ---- Byte-built headers -----------------------------------------------------------------

struct Case {
    const char* what;
    Attribute attribute;
    bool damaged;
};

// The same attribute message in every header form: only the message decides.
const std::vector<Case> ATTRIBUTE_CASES = {
    {"sound version 1", {}, false},
    {"sound version 2", Attribute{}.of_version(2), false},
    {"sound version 3", Attribute{}.of_version(3), false},
    {"name of 17 bytes padded to 24", Attribute{}.named(text(std::string_view("meta_travel_mode\0", 17)), 17),
     false},
    {"no data at all", Attribute{}.sized(8, 8, 0), false},
    {"name size 0", Attribute{}.named({}, 0), true},
    {"name without its nul byte", Attribute{}.named(UNTERMINATED, 6), true},
    {"nul byte only past the declared name", Attribute{}.named(text(std::string_view("units\0", 6)), 5),
     true},
    {"dataspace past the message", Attribute{}.sized(8, 8, 0).cut(23), true},
    {"datatype past the message", Attribute{}.sized(65288, 8, 0).cut(32), true},
    // 9 + 8 + 8 + 8 = 33 bytes needed in 32, which the same sizes fill exactly in version 2.
    {"version 3 without room for its character set",
     Attribute{}.of_version(3).named(text(std::string_view("unit_ab\0", 8)), 8).sized(8, 8, 0).cut(32), true},
    {"version 2 of the same sizes",
     Attribute{}.of_version(2).named(text(std::string_view("unit_ab\0", 8)), 8).sized(8, 8, 0), false},
    {"shorter than its fixed fields", Attribute{}.cut(5), true},
    {"empty", Attribute{}.cut(0), true},
    {"unknown version, refused by the library unread", Attribute{}.of_version(4).named({}, 0), false},
    // The data, as long as datatype and dataspace make it.
    {"scalar string with its data", Attribute{}.holding(string_type(8), dataspace_v1({}), 8), false},
    {"scalar string of 64 bytes with 8", Attribute{}.holding(string_type(64), dataspace_v1({}), 8), true},
    {"3 floats with their data", Attribute{}.holding(FLOAT64, dataspace_v1({3}), 24), false},
    {"2 x 500 floats with 3 floats' data", Attribute{}.holding(FLOAT64, dataspace_v1({2, 500}), 24), true},
    {"scalar float, version 2 dataspace", Attribute{}.holding(FLOAT64, dataspace_v2(SCALAR, {}), 8), false},
    {"4 strings in a version 2 dataspace with one's data",
     Attribute{}.holding(string_type(16), dataspace_v2(SIMPLE, {4}), 16), true},
    {"no elements and no data", Attribute{}.holding(FLOAT64, dataspace_v2(NO_ELEMENTS, {}), 0), false},
    {"dimensions whose product overflows",
     Attribute{}.holding(FLOAT64, dataspace_v1({1ULL << 40, 1ULL << 40}), 8), true},
    // Sizes the library works out otherwise are left to it.
    {"variable-length strings", Attribute{}.holding(VARIABLE_STRING, dataspace_v1({1000}), 0), false},
    {"dataspace too short for its rank", Attribute{}.holding(FLOAT64, Bytes{1, 2, 0, 0, 0, 0, 0, 0}, 0),
     false},
    {"shared datatype", Attribute{}.of_version(3).flagged(0x01).holding(string_type(64), dataspace_v1({}), 0),
     false},
    {"shared dataspace",
     Attribute{}.of_version(2).flagged(0x02).holding(string_type(64), dataspace_v1({}), 0), false},
};

TEST(ObjectHeaderCheck, AttributeMessagesInEveryHeaderForm) {
    struct Form {
        const char* what;
        Bytes (*header)(const std::vector<Message>&);
    };
    const std::vector<Form> forms = {
        {"version 1", [](const std::vector<Message>& m) { return version_1_header(m); }},
        {"version 2", [](const std::vector<Message>& m) { return version_2_header(m); }},
        {"version 2, times, phase values, creation order, 2-byte size",
         [](const std::vector<Message>& m) {
             return version_2_header(m, TIMES | PHASE_VALUES | CREATION_ORDER | 1);
         }},
        {"version 2, 8-byte size and a gap",
         [](const std::vector<Message>& m) { return version_2_header(m, 3, 3); }},
    };
    for (const Form& form : forms) {
        for (const Case& c : ATTRIBUTE_CASES) {
            SCOPED_TRACE(std::string(form.what) + ": " + c.what);
            const Message other{0x0001, Bytes(16, 0)};  // a dataspace message before it
            const Bytes image = image_with(form.header({other, attribute(c.attribute)}));
            EXPECT_EQ(check(image), c.damaged ? damaged_at(HEADER_AT) : "ok");
        }
    }
}

TEST(ObjectHeaderCheck, VersionOnePaddingCountsAgainstTheMessage) {
    // 8 fixed bytes + name 24 + datatype 8 + dataspace 16 (9 padded) = 56 > 48.
    const Attribute a =
        Attribute{}.named(text(std::string_view("meta_travel_mode\0", 17)), 17).sized(8, 8, 0);
    Bytes data = encode(a);  // 48 bytes
    data[6] = 9;             // the dataspace declares 9 bytes
    EXPECT_EQ(check(image_with(version_1_header({Message{0x000C, data}}))), damaged_at(HEADER_AT));
    // Unpadded, as versions 2 and 3 count, the same sizes fit.
    data[0] = 2;
    EXPECT_EQ(check(image_with(version_2_header({Message{0x000C, data}}))), "ok");
}

TEST(ObjectHeaderCheck, FollowsContinuationChunks) {
    const Attribute broken = Attribute{}.named(UNTERMINATED, 6);
    const std::uint64_t chunk_at = 512;
    const Bytes v1_chunk = version_1_messages({attribute({}), attribute(broken)});
    EXPECT_EQ(check(image_with(version_1_header({attribute({}), continuation(chunk_at, v1_chunk.size())}),
                               v1_chunk, chunk_at)),
              damaged_at(HEADER_AT));
    const Bytes v2_chunk =
        version_2_continuation_chunk({attribute(Attribute{}.of_version(3)), attribute(broken)});
    EXPECT_EQ(
        check(image_with(version_2_header({continuation(chunk_at, v2_chunk.size())}), v2_chunk, chunk_at)),
        damaged_at(HEADER_AT));
    const Bytes sound = version_2_continuation_chunk({attribute(Attribute{}.of_version(3))});
    EXPECT_EQ(check(image_with(version_2_header({continuation(chunk_at, sound.size())}), sound, chunk_at)),
              "ok");
    // A continuation message declaring no data: the library still reads its fields from
    // the bytes after it (which also parse as two empty messages).
    Bytes header = version_1_header({attribute({}), continuation(chunk_at, v1_chunk.size())});
    const std::size_t size_field = 16 + version_1_messages({attribute({})}).size() + 2;
    header[size_field] = 0;
    EXPECT_EQ(check(image_with(header, v1_chunk, chunk_at)), damaged_at(HEADER_AT));
}

TEST(ObjectHeaderCheck, AddressesCountFromTheSuperblock) {
    const Attribute broken = Attribute{}.named(UNTERMINATED, 6);
    EXPECT_EQ(check(image_with(version_1_header({attribute(broken)}), {}, 0, 512)),
              damaged_at(512 + HEADER_AT));
    const Bytes chunk = version_1_messages({attribute(broken)});
    EXPECT_EQ(check(image_with(version_1_header({continuation(512, chunk.size())}), chunk, 512, 512)),
              damaged_at(512 + HEADER_AT));
}

TEST(ObjectHeaderCheck, SharedAttributeMessagesAreNotDecodedHere) {
    Message shared = attribute(Attribute{}.named({}, 0));
    shared.flags = 0x02;
    EXPECT_EQ(check(image_with(version_1_header({shared}))), "ok");
    EXPECT_EQ(check(image_with(version_2_header({shared}))), "ok");
}

TEST(ObjectHeaderCheck, ChunksMetAgainDoNotHideLaterOnes) {
    // Chunk i continues into itself twice, then into chunk i + 1; the last holds the damage.
    constexpr std::size_t CHAIN = 12;
    constexpr std::uint64_t FIRST = 512, STRIDE = 128, LINK = 72;
    Bytes chunks;
    for (std::size_t i = 0; i < CHAIN; ++i) {
        const std::uint64_t self = FIRST + i * STRIDE;
        Bytes link = version_1_messages(
            {continuation(self, LINK), continuation(self, LINK), continuation(self + STRIDE, LINK)});
        ASSERT_EQ(link.size(), LINK);
        link.resize(STRIDE, 0);
        append(chunks, link);
    }
    append(chunks, version_1_messages({attribute(Attribute{}.named(UNTERMINATED, 6))}));
    const Bytes header = version_1_header({continuation(FIRST, LINK)});
    EXPECT_EQ(check(image_with(header, chunks, FIRST)), damaged_at(HEADER_AT));
}

// What does not parse as a header is the library's to refuse; the check only has to end.
TEST(ObjectHeaderCheck, LeavesUnparsableHeadersToTheLibrary) {
    const Attribute broken = Attribute{}.named(UNTERMINATED, 6);
    const Bytes sound_header = version_1_header({attribute({})});
    struct Unparsable {
        const char* what;
        Bytes image;
        std::uint64_t address = HEADER_AT;
    };
    Bytes message_past_chunk = version_1_header({attribute({}), attribute(broken)});
    message_past_chunk[8] = 24;  // the first chunk ends inside the first message
    Bytes unknown_version = version_1_header({attribute(broken)});
    unknown_version[0] = 3;
    Bytes chunk0_past_image = version_2_header({attribute(broken)}, 2);
    chunk0_past_image[6] = 0xFF;
    chunk0_past_image[7] = 0xFF;
    const std::vector<Unparsable> cases = {
        {"header address past the image", image_with(sound_header), 1 << 20},
        {"header address at the image's end", image_with(sound_header), image_with(sound_header).size()},
        {"a message running past its chunk", image_with(message_past_chunk)},
        {"unknown header version", image_with(unknown_version)},
        {"first chunk past the image", image_with(chunk0_past_image)},
        {"continuation past the image", image_with(version_1_header({continuation(1 << 20, 64)}))},
        {"continuation to a chunk without OCHK",
         image_with(version_2_header({continuation(512, 24)}), version_1_messages({attribute(broken)}), 512)},
        {"no superblock", Bytes(4096, 0)},
    };
    for (const Unparsable& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(check(c.image, c.address), "ok");
    }
}

TEST(ObjectHeaderCheck, ContinuationLoopsEnd) {
    // The chunk continues into itself, and the header into itself.
    const std::uint64_t chunk_at = 512;
    Bytes chunk = version_1_messages({attribute({}), continuation(chunk_at, 0)});
    chunk = version_1_messages({attribute({}), continuation(chunk_at, chunk.size())});
    EXPECT_EQ(check(image_with(version_1_header({continuation(chunk_at, chunk.size())}), chunk, chunk_at)),
              "ok");
    const Bytes header = version_1_header({continuation(HEADER_AT + 16, 24), attribute({})});
    EXPECT_EQ(check(image_with(header)), "ok");
}

// Layout messages of chunked storage, as each version encodes them, with dimensions of
// `width` bytes (version 4 only; the others use 4).
Message chunked_layout(int version, const std::vector<std::uint64_t>& dims, std::size_t width = 4) {
    constexpr std::uint8_t CHUNKED = 2;
    const auto count = static_cast<std::uint8_t>(dims.size());
    Message m{0x0008, {}};
    switch (version) {
        case 1:
            m.data = {1, count, CHUNKED, 0, 0, 0, 0, 0};
            put(m.data, 4096, 8);
            break;
        case 3:
            m.data = {3, CHUNKED, count};
            put(m.data, 4096, 8);
            break;
        default:
            m.data = {4, CHUNKED, 0, count, static_cast<std::uint8_t>(width)};
            break;
    }
    for (std::uint64_t d : dims) put(m.data, d, version == 4 ? width : 4);
    if (version == 1) put(m.data, 8, 4);    // the element size
    if (version == 4) m.data.push_back(1);  // chunk index: a single chunk
    return m;
}

TEST(ObjectHeaderCheck, ChunkLayoutsTheLibraryWouldDivideBy) {
    const std::string damaged = "HDF5 error: the object header at byte 64 holds a damaged data layout";
    Message cut = chunked_layout(3, {8192, 8});
    cut.data.resize(15);
    Message contiguous = chunked_layout(3, {0, 0});
    contiguous.data[1] = 1;  // contiguous: no chunk dimensions at all
    const struct {
        const char* what;
        Message layout;
        bool is_damaged;
    } cases[] = {
        {"version 3, 8192 rows of 8 bytes", chunked_layout(3, {8192, 8}), false},
        {"version 1", chunked_layout(1, {8192, 8}), false},
        {"version 4, 2-byte dimensions", chunked_layout(4, {1024, 16, 8}, 2), false},
        {"contiguous storage", contiguous, false},
        {"no dimensions", chunked_layout(3, {}), true},
        {"a chunk of 0 rows", chunked_layout(3, {0, 8}), true},
        {"an element of 0 bytes", chunked_layout(3, {8192, 0}), true},
        {"version 1, 0 rows", chunked_layout(1, {0, 8}), true},
        {"version 4, 0 columns", chunked_layout(4, {1024, 0, 8}, 2), true},
        {"version 4, dimensions of 0 bytes", chunked_layout(4, {1, 8}, 0), true},
        {"dimensions past the message", cut, true},
    };
    for (const auto& c : cases) {
        for (const Bytes& header : {version_1_header({c.layout}), version_2_header({c.layout})}) {
            EXPECT_EQ(layout_check(image_with(header)), c.is_damaged ? damaged : "ok") << c.what;
        }
    }
}

TEST(ObjectHeaderCheck, LayoutsHoldingElementsOfAnotherSize) {
    const std::string damaged = "HDF5 error: the object header at byte 64 holds a damaged data layout";
    const Message float64{0x0003, FLOAT64};
    const Message three{0x0001, dataspace_v1({3})};
    const auto compact = [](std::uint16_t size) {
        Message m{0x0008, {3, 0}};
        put(m.data, size, 2);
        m.data.resize(m.data.size() + size, 0x42);
        return m;
    };
    const auto outcome = [](const std::vector<Message>& messages) {
        return layout_check(image_with(version_1_header(messages)));
    };
    EXPECT_EQ(outcome({three, float64, chunked_layout(3, {8192, 8})}), "ok");
    EXPECT_EQ(outcome({three, float64, chunked_layout(3, {8192, 64})}), damaged);
    EXPECT_EQ(outcome({three, float64, chunked_layout(4, {8192, 4}, 4)}), damaged);
    EXPECT_EQ(outcome({three, float64, compact(24)}), "ok");
    EXPECT_EQ(outcome({three, float64, compact(16)}), damaged);
    EXPECT_EQ(outcome({three, compact(16)}), "ok");  // no datatype to compare with: left to the library
    // Version 2 compact data: 5 reserved bytes, one dimension, the size, the data.
    Message old_compact{0x0008, {2, 1, 0, 0, 0, 0, 0, 0}};
    put(old_compact.data, 3, 4);
    put(old_compact.data, 24, 4);
    old_compact.data.resize(old_compact.data.size() + 24, 0x42);
    EXPECT_EQ(outcome({three, float64, old_compact}), "ok");
    Message cut_compact = old_compact;
    cut_compact.data.resize(cut_compact.data.size() - 8);  // declares 24 bytes, holds 16
    EXPECT_EQ(outcome({cut_compact}), damaged);
    // Contiguous data: the address, then the size.
    const auto contiguous = [](std::uint64_t address, std::uint64_t size) {
        Message m{0x0008, {3, 1}};
        put(m.data, address, 8);
        put(m.data, size, 8);
        return m;
    };
    EXPECT_EQ(outcome({three, float64, contiguous(4096, 24)}), "ok");
    EXPECT_EQ(outcome({three, float64, contiguous(4096, 8)}), damaged);
    EXPECT_EQ(outcome({three, float64, contiguous(~0ULL, 0)}), "ok");  // never written
}

TEST(ObjectHeaderCheck, HeadersDeclaringMoreThanTheImageHolds) {
    const std::string past =
        "HDF5 error: the object header at byte 64 declares more bytes than the image holds";
    const auto extent = [](const Bytes& image) {
        return on_both(image,
                       [](const hdf5::ImageSource& s) { return hdf5::check_header_extent(s, HEADER_AT); });
    };
    Bytes v1_huge = version_1_header({attribute({})});
    v1_huge[8] = 0xFF, v1_huge[11] = 0x7F;  // a first chunk of about 2 GB
    Bytes v2_huge = version_2_header({attribute({})}, 0x03);
    v2_huge[6 + 7] = 0x10;  // an 8-byte chunk size in the terabytes
    const std::uint64_t chunk_at = 512;
    const Bytes chunk = version_1_messages({attribute({})});
    EXPECT_EQ(extent(image_with(version_1_header({attribute({})}))), "ok");
    EXPECT_EQ(extent(image_with(version_2_header({attribute({})}, 0x03))), "ok");
    EXPECT_EQ(extent(image_with(version_1_header({continuation(chunk_at, chunk.size())}), chunk, chunk_at)),
              "ok");
    EXPECT_EQ(extent(image_with(v1_huge)), past);
    EXPECT_EQ(extent(image_with(v2_huge)), past);
    EXPECT_EQ(extent(image_with(version_1_header({continuation(chunk_at, 1ULL << 44)}), chunk, chunk_at)),
              past);
    EXPECT_EQ(extent(image_with(version_1_header({continuation(1ULL << 40, 64)}))), past);
    EXPECT_EQ(extent(image_with(Bytes(32, 0xAB))), "ok");  // no header there: the library decides
}

// ---- Whole files --------------------------------------------------------------------------

std::string outcome(const Bytes& image) {
    const auto read = read_nav_file_bytes(image);
    return read ? "ok" : read.error().message();
}

Bytes read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

// The first byte of `needle` in `image`; fails the test when it is missing.
std::size_t find(const Bytes& image, std::string_view needle) {
    const auto at = std::search(image.begin(), image.end(), needle.begin(), needle.end());
    if (at == image.end()) ADD_FAILURE() << "no '" << needle << "' in the image";
    return static_cast<std::size_t>(at - image.begin());
}

std::uint64_t little_endian_at(const Bytes& image, std::size_t at, std::size_t width) {
    std::uint64_t value = 0;
    for (std::size_t i = width; i-- > 0;) value = (value << 8) | image[at + i];
    return value;
}

TEST(ObjectHeaderCheck, WrittenFilesAndSeedsReadAsBefore) {
    EXPECT_EQ(outcome(testing::image_of(testing::rich_nav_file())), "ok");
    EXPECT_EQ(outcome(testing::image_of(testing::plain_nav_file(3))), "ok");
    std::size_t seeds = 0;
    for (const auto& entry : fs::directory_iterator(NAVOLITH_FUZZ_SEEDS_DIR)) {
        const std::string name = entry.path().filename().string();
        SCOPED_TRACE(name);
        const std::string result = outcome(read_file(entry.path()));
        // Seeds of unsupported versions get as far as the version, the first attribute read.
        if (name.starts_with("version-")) {
            EXPECT_TRUE(result.starts_with("unsupported Navolith file version: ")) << result;
        } else {
            EXPECT_EQ(result, "ok");
        }
        ++seeds;
    }
    EXPECT_NE(seeds, 0u) << "no seeds in " << NAVOLITH_FUZZ_SEEDS_DIR;
}

TEST(ObjectHeaderCheck, RefusesADamagedAttributeOfAWrittenFile) {
    Bytes root = testing::image_of(testing::rich_nav_file());
    // A version 0 superblock gives the root group's header address at byte 64.
    ASSERT_EQ(root[8], 0);
    const std::uint64_t root_header = root[64] | root[65] << 8;
    const std::size_t version_name = find(root, std::string_view("navolith_version\0", 17));
    root[version_name + 16] = 'X';
    const auto read = read_nav_file_bytes(root);
    ASSERT_FALSE(read);
    EXPECT_TRUE(std::holds_alternative<file_error::Hdf5>(read.error().detail));
    EXPECT_EQ(read.error().message(), damaged_at(root_header));

    // A channel group's attribute, read later, is refused all the same.
    Bytes channel = testing::image_of(testing::rich_nav_file());
    const std::size_t unit_name = find(channel, std::string_view("unit\0", 5));
    channel[unit_name + 4] = 'X';
    const std::string message = outcome(channel);
    EXPECT_TRUE(message.starts_with("HDF5 error: the object header at byte ")) << message;
    EXPECT_TRUE(message.ends_with(" holds a damaged attribute message")) << message;
    EXPECT_NE(message, damaged_at(root_header));
}

std::uint32_t rotate(std::uint32_t x, int k) {
    return (x << k) | (x >> (32 - k));
}

// The checksum the library keeps after each chunk of a version 2 header (Bob Jenkins'
// lookup3 hash of the bytes, initial value 0).
std::uint32_t lookup3(std::span<const std::uint8_t> bytes) {
    std::uint32_t a, b, c;
    a = b = c = 0xdeadbeef + static_cast<std::uint32_t>(bytes.size());
    const auto word = [&](std::size_t at) {
        std::uint32_t w = 0;
        for (std::size_t i = 0; i < 4 && at + i < bytes.size(); ++i)
            w |= std::uint32_t{bytes[at + i]} << (8 * i);
        return w;
    };
    std::size_t at = 0;
    for (; bytes.size() - at > 12; at += 12) {
        a += word(at), b += word(at + 4), c += word(at + 8);
        a -= c, a ^= rotate(c, 4), c += b;
        b -= a, b ^= rotate(a, 6), a += c;
        c -= b, c ^= rotate(b, 8), b += a;
        a -= c, a ^= rotate(c, 16), c += b;
        b -= a, b ^= rotate(a, 19), a += c;
        c -= b, c ^= rotate(b, 4), b += a;
    }
    if (bytes.size() == at) return c;
    a += word(at), b += word(at + 4), c += word(at + 8);
    c ^= b, c -= rotate(b, 14);
    a ^= c, a -= rotate(c, 11);
    b ^= a, b -= rotate(a, 25);
    c ^= b, c -= rotate(b, 16);
    a ^= c, a -= rotate(c, 4);
    b ^= a, b -= rotate(a, 14);
    c ^= b, c -= rotate(b, 24);
    return c;
}

// The same through the library's own version 2 header: the checksum is made good again,
// so the library loads the header and only the check stands between it and the message.
TEST(ObjectHeaderCheck, RefusesADamagedAttributeOfAVersion2Header) {
    Bytes image = read_file(fs::path(NAVOLITH_FUZZ_SEEDS_DIR) / "groups-channels");
    // A version 3 superblock with 8-byte addresses gives the root group's header at byte 36.
    ASSERT_EQ(image[8], 3);
    const std::uint64_t header = image[36] | image[37] << 8;
    ASSERT_TRUE(std::equal(image.begin() + header, image.begin() + header + 4, "OHDR"));
    const std::uint8_t flags = image[header + 5];
    ASSERT_EQ(flags & 0x30, 0) << "no times or phase values before the chunk size";
    const std::size_t size_width = std::size_t{1} << (flags & 0x03);
    const std::size_t chunk_end = header + 6 + size_width + little_endian_at(image, header + 6, size_width);
    const std::size_t name = find(image, std::string_view("navolith_version\0", 17));
    ASSERT_LT(name, chunk_end);
    image[name + 16] = 'X';
    const std::uint32_t checksum = lookup3(std::span(image).subspan(header, chunk_end - header));
    for (std::size_t i = 0; i < 4; ++i) image[chunk_end + i] = static_cast<std::uint8_t>(checksum >> (8 * i));
    EXPECT_EQ(outcome(image), damaged_at(header));
}

// Fuzzing inputs on which the library read past an attribute message of the root group.
TEST(ObjectHeaderCheck, RefusesTheReproducers) {
    for (const char* name :
         {"attribute-name-overrun", "attribute-name-unterminated-1", "attribute-name-unterminated-2",
          "attribute-datatype-past-message", "attribute-dataspace-past-message-1",
          "attribute-dataspace-past-message-2", "attribute-data-past-message"}) {
        SCOPED_TRACE(name);
        const auto read = read_nav_file_bytes(read_file(fs::path(NAVOLITH_FUZZ_REGRESSIONS_DIR) / name));
        ASSERT_FALSE(read);
        EXPECT_TRUE(std::holds_alternative<file_error::Hdf5>(read.error().detail));
        EXPECT_EQ(read.error().message(), damaged_at(96));
    }
}

}  // namespace
}  // namespace navolith
