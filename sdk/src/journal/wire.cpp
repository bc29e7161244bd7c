/*
 * Turns numbers, texts and times into journal bytes and back; each Encoder method has a Decoder
 * method that reads the same layout, so the two must change together and be called in the same
 * order. The Encoder only appends to the caller's buffer. The Decoder walks a payload with one
 * position, which advances only after the bytes of a field are known to be there. Its first
 * failure makes later reads return empty values, so a caller may read a run of fields and test
 * failed() once at the end.
 */
#include "journal/wire.hpp"

#include <bit>
#include <cstring>

#include "model/utf8.hpp"

namespace navolith::journal {

// Seven bits go into each byte, lowest first, with the top bit set while more follow: 300 becomes
// 0xAC 0x02. Zero still takes one byte.
void Encoder::varint(std::uint64_t value) {
    while (value >= 0x80) {
        out_.push_back(static_cast<std::uint8_t>(value | 0x80U));
        value >>= 7;
    }
    out_.push_back(static_cast<std::uint8_t>(value));
}

void Encoder::little_endian(std::uint64_t value, unsigned count) {
    for (unsigned i = 0; i < count; ++i) out_.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

void Encoder::f64(double value) {
    little_endian(std::bit_cast<std::uint64_t>(value), 8);
}
void Encoder::f32(float value) {
    little_endian(std::bit_cast<std::uint32_t>(value), 4);
}

void Encoder::text(std::string_view text) {
    varint(text.size());
    out_.insert(out_.end(), text.begin(), text.end());
}

void Encoder::optional_text(const std::optional<std::string>& text) {
    if (!text) {
        varint(0);
        return;
    }
    // The added one keeps an empty text apart from an absent one: absent writes 0, empty writes 1,
    // and "ab" writes 3 before its two bytes.
    varint(text->size() + 1);
    out_.insert(out_.end(), text->begin(), text->end());
}

void Encoder::time(Timestamp time) {
    signed_varint(to_unix_micros(time));
    varint(time.nanos() % 1000);
}

std::optional<VarintPrefix> read_varint_prefix(std::span<const std::uint8_t> bytes, bool& overlong) {
    overlong = false;
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const std::uint8_t b = bytes[i];
        // The tenth byte holds the 64th bit only.
        if (i == 9 && b > 1) {
            overlong = true;
            return VarintPrefix{value, i + 1};
        }
        // A tenth byte that gets here is 0 or 1 and so has no continuation bit: the loop ends
        // there at the latest and the shift never passes 63.
        value |= static_cast<std::uint64_t>(b & 0x7FU) << (7 * i);
        if ((b & 0x80U) == 0) return VarintPrefix{value, i + 1};
    }
    return std::nullopt;
}

std::optional<Timestamp> timestamp_from_wire(std::int64_t micros, std::uint64_t sub_micro_nanos) {
    // A remainder of 1000 or more would carry into the microseconds and give one instant two
    // encodings.
    if (sub_micro_nanos >= 1000) return std::nullopt;
    auto time = from_unix_micros(micros);
    if (!time) return std::nullopt;
    if (sub_micro_nanos == 0) return time;
    return Timestamp::from_parts(time->seconds(),
                                 time->nanos() + static_cast<std::uint32_t>(sub_micro_nanos));
}

void Decoder::fail(std::string what) {
    if (failed_) return;
    failed_ = true;
    failure_ = std::move(what);
}

bool Decoder::take(std::size_t count) {
    if (failed_) return false;
    if (remaining() < count) {
        fail("the record ends inside a field");
        return false;
    }
    return true;
}

std::uint8_t Decoder::byte() {
    if (!take(1)) return 0;
    return bytes_[position_++];
}

std::uint64_t Decoder::varint() {
    if (failed_) return 0;
    bool overlong = false;
    auto prefix = read_varint_prefix(bytes_.subspan(position_), overlong);
    if (!prefix) {
        fail("the record ends inside a field");
        return 0;
    }
    if (overlong) {
        fail("a number longer than 64 bits");
        return 0;
    }
    position_ += prefix->length;
    return prefix->value;
}

std::uint64_t Decoder::little_endian(unsigned count) {
    if (!take(count)) return 0;
    std::uint64_t value = 0;
    for (unsigned i = 0; i < count; ++i)
        value |= static_cast<std::uint64_t>(bytes_[position_ + i]) << (8 * i);
    position_ += count;
    return value;
}

double Decoder::f64() {
    return std::bit_cast<double>(little_endian(8));
}
float Decoder::f32() {
    return std::bit_cast<float>(static_cast<std::uint32_t>(little_endian(4)));
}

// Every text a builder takes is UTF-8 (the reader refuses any other).
std::string Decoder::take_text(std::uint64_t length) {
    if (!take(length)) return {};
    std::string text(reinterpret_cast<const char*>(bytes_.data() + position_), length);
    position_ += length;
    // The position has moved and the text is still returned when this check fails, so the result
    // counts only if failed() is false.
    if (auto error = utf8::first_error(text)) fail("a text that is not UTF-8: " + *error);
    return text;
}

std::string Decoder::text() {
    const std::uint64_t length = varint();
    if (failed_) return {};
    return take_text(length);
}

std::optional<std::string> Decoder::optional_text() {
    const std::uint64_t tag = varint();
    if (failed_ || tag == 0) return std::nullopt;
    auto text = take_text(tag - 1);
    if (failed_) return std::nullopt;
    return text;
}

std::optional<Timestamp> Decoder::time() {
    const std::int64_t micros = signed_varint();
    const std::uint64_t nanos = varint();
    if (failed_) return std::nullopt;
    auto time = timestamp_from_wire(micros, nanos);
    if (!time) fail("a timestamp past the supported range");
    return time;
}

std::uint64_t Decoder::count(std::uint64_t min_bytes) {
    const std::uint64_t n = varint();
    if (failed_) return 0;
    // Dividing instead of multiplying keeps a huge n from overflowing. With 10 bytes left and a
    // minimum of 4, a count of 2 passes and 3 fails; a minimum of 0 turns the check off.
    if (min_bytes > 0 && n > remaining() / min_bytes) {
        fail("a count of " + std::to_string(n) + " elements, more than the record holds");
        return 0;
    }
    return n;
}

}  // namespace navolith::journal
