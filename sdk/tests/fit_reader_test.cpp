// The core's FIT reader on hand-made files: a record read in pieces of any size, and the
// refusals with their byte offsets. Its agreement with the FIT SDK's own decoder is
// checked from Python (python/tests/test_fit_imports.py).
#include <gtest/gtest.h>

#include <cstdint>
#include <span>
#include <vector>

#include "navolith/fit.hpp"

namespace navolith {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Works through each byte as two 4-bit halves with a 16-entry table, starting from 0. The count
// limits it to a prefix, which lets one_record sum the first 12 header bytes alone and later the
// whole file so far.
std::uint16_t crc16(const Bytes& data, std::size_t count) {
    static constexpr std::uint16_t TABLE[16] = {0x0000, 0xCC01, 0xD801, 0x1400, 0xF001, 0x3C00,
                                                0x2800, 0xE401, 0xA001, 0x6C00, 0x7800, 0xB401,
                                                0x5000, 0x9C01, 0x8801, 0x4400};
    std::uint16_t crc = 0;
    for (std::size_t i = 0; i < count; ++i) {
        // The low half has to go first; swapping the halves gives another sum and the reader would
        // refuse the file.
        for (unsigned nibble : {data[i] & 0xFu, static_cast<unsigned>(data[i] >> 4)}) {
            const std::uint16_t tmp = TABLE[crc & 0xF];
            crc = static_cast<std::uint16_t>(((crc >> 4) & 0x0FFF) ^ tmp ^ TABLE[nibble]);
        }
    }
    return crc;
}

// Writes the lowest byte first, so 2132 (0x0854) becomes 0x54, 0x08. The size may be at most 8,
// the width of the value.
void put(Bytes& out, std::uint64_t value, int size) {
    for (int i = 0; i < size; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

// A FIT file of one record message: a timestamp, a position and a heart rate.
Bytes one_record() {
    // These bytes describe the message that follows, so the values below must keep the same order
    // and sizes: three of 4 bytes and one of 1 byte.
    Bytes records = {0x40, 0, 0, 20, 0, 4, 253, 4, 0x86, 0, 4, 0x85, 1, 4, 0x85, 3, 1, 0x02};
    records.push_back(0x00);
    put(records, 1'083'484'800, 4);  // 2024-05-01T08:00:00Z
    put(records, static_cast<std::uint32_t>(557'000'000), 4);
    // The cast keeps the two's-complement bits of the negative value, and the reader must restore
    // the sign.
    put(records, static_cast<std::uint32_t>(-86'000'000), 4);
    records.push_back(120);
    Bytes file = {14, 0x20};
    put(file, 2132, 2);
    // The size must be taken once the records are complete: 18 bytes of definition and 14 of data
    // make 32.
    put(file, records.size(), 4);
    file.insert(file.end(), {'.', 'F', 'I', 'T'});
    put(file, crc16(file, 12), 2);
    file.insert(file.end(), records.begin(), records.end());
    // Covers the 14 header bytes and the 32 record bytes, so it must come last. It starts at
    // offset 46, the number the damage test expects.
    put(file, crc16(file, file.size()), 2);
    return file;
}

// Empty data is never fed, so the empty-file error comes from close. A piece of 0 would loop for
// ever.
std::expected<FitImport, FitError> read(const Bytes& data, std::size_t piece) {
    FitReader reader;
    for (std::size_t at = 0; at < data.size(); at += piece) {
        auto fed = reader.feed(std::span(data).subspan(at, std::min(piece, data.size() - at)));
        if (!fed) return std::unexpected(fed.error());
    }
    return reader.close();
}

TEST(FitReader, ReadsARecordFedInPiecesOfAnySize) {
    const Bytes data = one_record();
    for (std::size_t piece : {1u, 2u, 5u, 1000u}) {
        auto got = read(data, piece);
        ASSERT_TRUE(got) << got.error().message();
        ASSERT_EQ(got->columns.fixes.size(), 1u);
        // Positions are stored as 32-bit fractions of a half circle, 2^31 to 180 degrees, so
        // 557000000 is about 46.69 degrees.
        EXPECT_DOUBLE_EQ(got->columns.fixes.lat[0], 557'000'000 * (180.0 / 2147483648.0));
        EXPECT_DOUBLE_EQ(got->columns.fixes.lon[0], -86'000'000 * (180.0 / 2147483648.0));
        // The stored seconds count from the end of 1989: 1083484800 plus 631065600 is 1714550400
        // in Unix time, here in microseconds.
        EXPECT_EQ(got->columns.fixes.gps_time_us[0], 1'714'550'400'000'000);
        ASSERT_EQ(got->columns.channels.size(), 1u);
        EXPECT_EQ(got->columns.channels[0].name, "heart_rate");
        EXPECT_EQ(got->columns.channels[0].values, std::vector<double>{120.0});
    }
}

TEST(FitReader, RefusesDamageWithTheByteOffset) {
    const Bytes good = one_record();
    auto problem = [](Bytes data) {
        auto got = read(data, 7);
        return got ? std::string("read") : got.error().message();
    };
    // Only the last byte is gone, yet the offset is where the CRC begins, not where the data
    // stops.
    Bytes truncated(good.begin(), good.end() - 1);
    EXPECT_EQ(problem(truncated), "byte 46: the file ends inside the CRC");
    Bytes bad_crc = good;
    bad_crc.at(bad_crc.size() - 2) ^= 0xFF;
    // Just the first 29 characters are compared, which leaves out the CRC values themselves.
    EXPECT_EQ(problem(bad_crc).substr(0, 29), "byte 46: the file's CRC is 0x");
    Bytes bad_signature = good;
    // Byte 9 is the F of the signature. The change also spoils the header's CRC, but the signature
    // is what gets reported.
    bad_signature[9] = 'X';
    EXPECT_EQ(problem(bad_signature), "byte 0: no \".FIT\" signature in the header");
    EXPECT_EQ(problem({}), "byte 0: the file is empty");

    FitReader reader;
    EXPECT_FALSE(reader.feed(std::span(bad_signature)));
    // Even an undamaged file is refused once the reader has failed; a new file needs a new reader.
    auto again = reader.feed(std::span(good));
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().message(), "the FIT reader has stopped");
}

}  // namespace
}  // namespace navolith
