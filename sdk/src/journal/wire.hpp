#pragma once
// The journal's framing constants and the primitives records are made of: LEB128
// varints, zigzag for signed numbers, little-endian fixed-width values, texts with
// their length in front. docs/format/journal.md describes them.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "navolith/timestamp.hpp"

namespace navolith::journal {

inline constexpr std::array<std::uint8_t, 8> SIGNATURE = {0x89, 'N', 'V', 'J', '\r', '\n', 0x1A, '\n'};
inline constexpr std::uint32_t FORMAT_VERSION = 1;
inline constexpr std::size_t HEADER_BYTES = 16;  // signature, version, CRC-32C of both
inline constexpr std::size_t CHECKSUM_BYTES = 4;
// The most a record's body (type and payload) may hold.
inline constexpr std::uint64_t MAX_RECORD_BYTES = std::uint64_t{1} << 31;

enum class RecordType : std::uint8_t {
    Options = 1,
    Fix = 2,
    Report = 3,
    Annotation = 4,
    EventMarker = 5,
    Channel = 6,
    Style = 7,
};

inline std::uint64_t zigzag(std::int64_t value) {
    return (static_cast<std::uint64_t>(value) << 1) ^ static_cast<std::uint64_t>(value >> 63);
}
inline std::int64_t unzigzag(std::uint64_t value) {
    return static_cast<std::int64_t>((value >> 1) ^ (~(value & 1U) + 1U));
}

// Appends primitives to a buffer.
class Encoder {
  public:
    explicit Encoder(std::vector<std::uint8_t>& out) : out_(out) {}
    void byte(std::uint8_t value) { out_.push_back(value); }
    void varint(std::uint64_t value);
    void signed_varint(std::int64_t value) { varint(zigzag(value)); }
    // The low `count` bytes of `value`, least significant first.
    void little_endian(std::uint64_t value, unsigned count);
    void f64(double value);
    void f32(float value);
    void text(std::string_view text);
    // 0 for absent, else the length plus one, then the bytes.
    void optional_text(const std::optional<std::string>& text);
    // The microsecond count (zigzag) and the nanoseconds below it.
    void time(Timestamp time);

  private:
    std::vector<std::uint8_t>& out_;
};

// Reads primitives from a record's payload. The first failure sticks: later reads give
// zeros and empty texts, and failure() says what went wrong first.
class Decoder {
  public:
    explicit Decoder(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
    std::uint8_t byte();
    std::uint64_t varint();
    std::int64_t signed_varint() { return unzigzag(varint()); }
    std::uint64_t little_endian(unsigned count);
    double f64();
    float f32();
    // A text; fails for one that is not UTF-8.
    std::string text();
    std::optional<std::string> optional_text();
    std::optional<Timestamp> time();
    // A count of elements of at least `min_bytes` bytes each; fails when the rest of the
    // payload cannot hold them.
    std::uint64_t count(std::uint64_t min_bytes);

    void fail(std::string what);
    bool failed() const { return failed_; }
    const std::string& failure() const { return failure_; }
    std::size_t remaining() const { return bytes_.size() - position_; }

  private:
    bool take(std::size_t count);
    std::string take_text(std::uint64_t length);
    std::span<const std::uint8_t> bytes_;
    std::size_t position_ = 0;
    bool failed_ = false;
    std::string failure_;
};

// A varint at the start of `bytes`: its value and its length in bytes, or nothing when
// `bytes` ends inside it. `overlong` is set for a varint of more than ten bytes or one
// whose value does not fit 64 bits.
struct VarintPrefix {
    std::uint64_t value = 0;
    std::size_t length = 0;
};
std::optional<VarintPrefix> read_varint_prefix(std::span<const std::uint8_t> bytes, bool& overlong);

// A timestamp from its microsecond count and the nanoseconds below it, or nothing outside
// the supported range.
std::optional<Timestamp> timestamp_from_wire(std::int64_t micros, std::uint64_t sub_micro_nanos);

}  // namespace navolith::journal
