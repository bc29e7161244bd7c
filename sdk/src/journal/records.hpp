#pragma once
// The payload of each record kind: how a builder's options and items are written into a
// record and read back. Fix records are coded against the previous fix (times as the
// change of their step; floats that are short decimals, as receivers give them, as the
// change of their scaled integer, other floats as the bits that changed), which keeps a
// fix near 20 bytes.

#include <array>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "journal/wire.hpp"
#include "navolith/journal.hpp"

namespace navolith::journal {

// How one of a fix's floats was last coded: its bits, and when it was a short decimal
// (k / 10^digits), the scaled integer k and the digits.
struct FloatContext {
    std::uint64_t bits = 0;
    std::int64_t scaled = 0;
    std::uint8_t digits = NO_DIGITS;
    static constexpr std::uint8_t NO_DIGITS = 0xFF;
};

// What a fix record is coded against: the previous fix's times, their last step, and
// its five floats (lat, lon, heading, speed, accuracy). Writer and replay each keep one,
// updated per fix.
struct FixContext {
    std::uint64_t gps_micros = 0;
    std::uint64_t gps_step = 0;
    std::uint64_t sys_micros = 0;
    std::uint64_t sys_step = 0;
    std::array<FloatContext, 5> floats{};
};

void encode_options(Encoder& out, const BuilderOptions& options);
void encode_fix(Encoder& out, const NavFix& fix, FixContext& context);
void encode_report(Encoder& out, const SatelliteReport& report);
void encode_annotation(Encoder& out, const Annotation& annotation);
void encode_event_marker(Encoder& out, const EventMarker& marker);
void encode_channel(Encoder& out, const Channel& channel);
void encode_style(Encoder& out, const EventMarkerStyle& style);

// Each gives the value or the text of what did not decode or fails a check. Every text
// must be UTF-8. Items that only constructors make (fixes, reports, annotations, event
// markers) and metadata are checked by their constructors' rules; channels and styles,
// which may come from a read file, by what a file's channel or style holds (a channel's
// value count, a group name, no nul byte; a style's path and field widths).
// decode_fix updates `context` only on success.
[[nodiscard]] std::expected<BuilderOptions, std::string> decode_options(
    std::span<const std::uint8_t> payload);
std::expected<NavFix, std::string> decode_fix(std::span<const std::uint8_t> payload, FixContext& context);
[[nodiscard]] std::expected<SatelliteReport, std::string> decode_report(
    std::span<const std::uint8_t> payload);
std::expected<Annotation, std::string> decode_annotation(std::span<const std::uint8_t> payload);
[[nodiscard]] std::expected<EventMarker, std::string> decode_event_marker(
    std::span<const std::uint8_t> payload);
std::expected<Channel, std::string> decode_channel(std::span<const std::uint8_t> payload);
[[nodiscard]] std::expected<EventMarkerStyle, std::string> decode_style(
    std::span<const std::uint8_t> payload);

}  // namespace navolith::journal
