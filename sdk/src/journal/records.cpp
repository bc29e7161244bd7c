/*
 * Turns the builder options and each kind of item into a record payload and back. An encoder
 * writes its fields in a fixed order, and the matching decoder reads them in that order, keeps the
 * first failure and requires the payload to be used up before it returns a value. Most decoders
 * then build the item through a checking make function, while styles and channels get their own
 * checks here. Fixes alone depend on earlier records: encode_fix and decode_fix carry a FixContext
 * along, so fixes must be decoded in the order they were encoded, from the same starting context.
 */
#include "journal/records.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <utility>

#include "navolith/quote.hpp"
#include "navolith/text_field.hpp"
#include "result.hpp"
#include "wide_integer.hpp"

namespace navolith::journal {
namespace {

// ---- Shared helpers ----------------------------------------------------------------

// A value, or the decoder's first failure, or "bytes past the record's fields" when the
// payload holds more than the fields.
template <class Value>
[[nodiscard]] std::expected<Value, std::string> finish_decoding(const Decoder& in, Value value) {
    // Tested before the leftover bytes, because a failed read can leave bytes behind and the
    // second message would then hide the real cause.
    if (in.failed()) return std::unexpected(in.failure());
    if (in.remaining() != 0) return std::unexpected(std::string("bytes past the record's fields"));
    return value;
}

// ---- Fix: times by the change of their step, floats by their changed bits ---------

constexpr std::uint8_t HAS_GPS = 1U << 0;
constexpr std::uint8_t HAS_SYS = 1U << 1;
constexpr std::uint8_t GPS_FINE = 1U << 2;  // nanoseconds below the microsecond follow
// With this one the flags fill the low half of a fix's first byte. The coding of the latitude
// takes the high half, so there is no room for a fifth flag.
constexpr std::uint8_t SYS_FINE = 1U << 3;

// The coding nibble of a float: 0..9 a decimal of that many digits, XOR_CODED the bits
// that changed, ABSENT an absent optional float.
constexpr std::uint8_t MAX_DIGITS = 9;
constexpr std::uint8_t XOR_CODED = 10;
// The codings 11 to 14 have no meaning, and decode_float refuses them.
constexpr std::uint8_t ABSENT = 15;
constexpr std::array<double, MAX_DIGITS + 1> POWERS_OF_TEN = {1e0, 1e1, 1e2, 1e3, 1e4,
                                                              1e5, 1e6, 1e7, 1e8, 1e9};
// Below this bound every integer is exact as a double, so a scaled value survives the conversion
// to double and back.
constexpr double EXACT_INTEGERS = 9007199254740992.0;  // 2^53

// Writes how much the step changed, so evenly spaced times cost only a zero. Starting from last =
// 0 and step = 0, the times 1000, 2000 and 3500 microseconds have the steps 1000, 1000 and 1500
// and are written as 1000, 0 and 500. The nanoseconds follow only when they are not zero, so the
// caller must store the matching fine flag for the decoder.
void encode_time_step(Encoder& out, Timestamp time, std::uint64_t& last, std::uint64_t& step) {
    const auto micros = static_cast<std::uint64_t>(to_unix_micros(time));
    const std::uint64_t new_step = micros - last;  // modulo 2^64, undone the same way
    out.signed_varint(static_cast<std::int64_t>(new_step - step));
    if (const std::uint32_t fine = time.nanos() % 1000; fine != 0) out.varint(fine);
    last = micros;
    step = new_step;
}

// Undoes encode_time_step: the change goes into step, then step into last. The sums are unsigned,
// so a damaged record can only wrap them and not cause a signed overflow. The range check comes
// after last and step have moved, which is why decode_fix passes in a copy of its context.
std::optional<Timestamp> decode_time_step(Decoder& in, bool fine, std::uint64_t& last, std::uint64_t& step) {
    const auto change = static_cast<std::uint64_t>(in.signed_varint());
    const std::uint64_t nanos = fine ? in.varint() : 0;
    if (in.failed()) return std::nullopt;
    step += change;
    last += step;
    auto time = timestamp_from_wire(static_cast<std::int64_t>(last), nanos);
    if (!time) in.fail("a timestamp past the supported range");
    return time;
}

// Whether `value` is exactly k / 10^digits; sets `scaled` to k.
bool is_decimal(double value, std::uint8_t digits, std::int64_t& scaled) {
    const double power = POWERS_OF_TEN[digits];
    const double product = value * power;
    // The negated comparison refuses NaN as well as large products. The bound also keeps llround
    // within the range of its result.
    if (!(std::fabs(product) < EXACT_INTEGERS)) return false;
    scaled = std::llround(product);
    // This is the division decode_float does, compared bit for bit, so an accepted value decodes
    // to the identical double. 0.1 scales to 1 at one digit, and 1 / 10 is 0.1 again; -0.0 scales
    // to 0, comes back as +0.0 and is refused.
    return std::bit_cast<std::uint64_t>(static_cast<double>(scaled) / power) ==
           std::bit_cast<std::uint64_t>(value);
}

// The digits `value` is coded with (the previous float's digits first, as they mostly
// fit again), or XOR_CODED.
std::uint8_t choose_coding(double value, const FloatContext& previous, std::int64_t& scaled) {
    // Infinities and NaN have no decimal form, so their bits are stored.
    if (!std::isfinite(value)) return XOR_CODED;
    // The bound keeps a context without digits from indexing past the table of powers. Staying
    // with the same digits also lets encode_float write a small difference in place of the whole
    // number.
    if (previous.digits <= MAX_DIGITS && is_decimal(value, previous.digits, scaled)) return previous.digits;
    // Tries the fewest digits first: 52.5 fails at 0 digits, as 53 / 1 is not 52.5, and fits at 1
    // digit as 525.
    for (std::uint8_t digits = 0; digits <= MAX_DIGITS; ++digits) {
        if (is_decimal(value, digits, scaled)) return digits;
    }
    return XOR_CODED;
}

// Codes one float and moves the context on to it.
void encode_float(Encoder& out, double value, std::uint8_t coding, std::int64_t scaled,
                  FloatContext& context) {
    const auto bits = std::bit_cast<std::uint64_t>(value);
    if (coding == XOR_CODED) {
        const std::uint64_t changed = bits ^ context.bits;
        // Counts the bytes up to the highest changed bit: changed bits of 0x1FF have the width 9,
        // and (9 + 7) / 8 gives 2 bytes. A repeated float has the length 0.
        const auto length = static_cast<unsigned>((std::bit_width(changed) + 7) / 8);
        out.byte(static_cast<std::uint8_t>(length));
        out.little_endian(changed, length);
        // context.scaled no longer belongs to the latest float, so the next decimal must be
        // written whole.
        context.digits = FloatContext::NO_DIGITS;
    } else {
        // With the same digits only the difference is written: 525200 after 525198 becomes 2. With
        // other digits the two numbers have different scales, so the whole number goes out. Both
        // numbers are below 2^53, so the subtraction cannot overflow.
        out.signed_varint(coding == context.digits ? scaled - context.scaled : scaled);
        context.scaled = scaled;
        context.digits = coding;
    }
    // Kept after a decimal too, because a later XOR_CODED float is compared with these bits.
    context.bits = bits;
}

// Must change the context exactly as encode_float does; any difference would show up in the floats
// that follow, not in this one.
std::optional<double> decode_float(Decoder& in, std::uint8_t coding, FloatContext& context) {
    if (coding == XOR_CODED) {
        const std::uint8_t length = in.byte();
        if (length > 8) {
            in.fail("a float of " + std::to_string(length) + " changed bytes");
            return std::nullopt;
        }
        context.bits ^= in.little_endian(length);
        context.digits = FloatContext::NO_DIGITS;
        return std::bit_cast<double>(context.bits);
    }
    // Guards the index into POWERS_OF_TEN below. ABSENT would fail here too, but decode_fix does
    // not call this for an absent float.
    if (coding > MAX_DIGITS) {
        in.fail("the unknown float coding " + std::to_string(coding));
        return std::nullopt;
    }
    const std::int64_t change = in.signed_varint();
    // Added as unsigned because the change comes from the record and could overflow a signed sum,
    // which is undefined behaviour.
    const std::int64_t scaled = coding == context.digits
                                    ? static_cast<std::int64_t>(static_cast<std::uint64_t>(context.scaled) +
                                                                static_cast<std::uint64_t>(change))
                                    : change;
    // Holds the decoder to the bound that is_decimal sets, so the conversion to double below is
    // exact.
    if (!(std::fabs(static_cast<double>(scaled)) < EXACT_INTEGERS)) {
        in.fail("a decimal float past 53 bits");
        return std::nullopt;
    }
    const double value = static_cast<double>(scaled) / POWERS_OF_TEN[coding];
    context.bits = std::bit_cast<std::uint64_t>(value);
    context.scaled = scaled;
    context.digits = coding;
    return value;
}

}  // namespace

// Three bytes hold the four flags and five codings of four bits each, in the order lat, lon,
// heading, speed_mps, eph_m. The times that are present follow, then the floats that are present.
// The context must be the one the previous fix left behind, and it moves on as the fields are
// written.
void encode_fix(Encoder& out, const NavFix& fix, FixContext& context) {
    const std::array<std::optional<double>, 5> floats = {fix.lat, fix.lon, fix.heading, fix.speed_mps,
                                                         fix.eph_m};
    std::array<std::uint8_t, 5> codings{};
    std::array<std::int64_t, 5> scaled{};
    // All codings are chosen before anything is written, since they go into the leading bytes. The
    // scaled values are kept for encode_float, which then need not work them out again.
    for (std::size_t i = 0; i < floats.size(); ++i) {
        codings[i] = floats[i] ? choose_coding(*floats[i], context.floats[i], scaled[i]) : ABSENT;
    }
    std::uint8_t flags = 0;
    if (fix.gps_time) flags |= HAS_GPS;
    // The same test as in encode_time_step; if the two differed, the decoder would read a
    // nanosecond part that is not there, or miss one that is.
    if (fix.gps_time && fix.gps_time->nanos() % 1000 != 0) flags |= GPS_FINE;
    if (fix.sys_time) flags |= HAS_SYS;
    if (fix.sys_time && fix.sys_time->nanos() % 1000 != 0) flags |= SYS_FINE;
    out.byte(static_cast<std::uint8_t>(flags | (codings[0] << 4)));
    out.byte(static_cast<std::uint8_t>(codings[1] | (codings[2] << 4)));
    out.byte(static_cast<std::uint8_t>(codings[3] | (codings[4] << 4)));
    if (fix.gps_time) encode_time_step(out, *fix.gps_time, context.gps_micros, context.gps_step);
    if (fix.sys_time) encode_time_step(out, *fix.sys_time, context.sys_micros, context.sys_step);
    for (std::size_t i = 0; i < floats.size(); ++i) {
        // An absent float leaves its context alone, so the next one present is coded against the
        // last one present.
        if (floats[i]) encode_float(out, *floats[i], codings[i], scaled[i], context.floats[i]);
    }
}

[[nodiscard]] std::expected<NavFix, std::string> decode_fix(std::span<const std::uint8_t> payload,
                                                            FixContext& context) {
    Decoder in(payload);
    const std::uint8_t b0 = in.byte();
    const std::uint8_t b1 = in.byte();
    const std::uint8_t b2 = in.byte();
    const std::uint8_t flags = b0 & 0x0FU;
    const std::array<std::uint8_t, 5> codings = {
        static_cast<std::uint8_t>(b0 >> 4), static_cast<std::uint8_t>(b1 & 0x0FU),
        static_cast<std::uint8_t>(b1 >> 4), static_cast<std::uint8_t>(b2 & 0x0FU),
        static_cast<std::uint8_t>(b2 >> 4)};
    // Decoding works on a copy, which is stored back only after make_nav_fix accepts the fix. A
    // refused record thus leaves the caller's context at the last good fix.
    FixContext next = context;
    std::optional<Timestamp> gps_time;
    std::optional<Timestamp> sys_time;
    if (flags & HAS_GPS) gps_time = decode_time_step(in, flags & GPS_FINE, next.gps_micros, next.gps_step);
    if (flags & HAS_SYS) sys_time = decode_time_step(in, flags & SYS_FINE, next.sys_micros, next.sys_step);
    // encode_fix sets a fine flag only along with its time, so a fine flag alone shows a damaged
    // record.
    if ((flags & GPS_FINE && !(flags & HAS_GPS)) || (flags & SYS_FINE && !(flags & HAS_SYS))) {
        in.fail("a fine time part for an absent time");
    }
    // Together with the finish_decoding check below, this ensures that floats[0] and floats[1]
    // hold values when they are dereferenced.
    if (codings[0] == ABSENT || codings[1] == ABSENT) in.fail("a fix without a position");
    std::array<std::optional<double>, 5> floats;
    for (std::size_t i = 0; i < floats.size() && !in.failed(); ++i) {
        if (codings[i] != ABSENT) floats[i] = decode_float(in, codings[i], next.floats[i]);
    }
    // The 0 is only a filler value: the call is made for its checks, which must pass before the
    // fields are used.
    auto decoded = finish_decoding(in, 0);
    NAVOLITH_TRY(decoded);
    auto fix = make_nav_fix(*floats[0], *floats[1], gps_time, sys_time, floats[2], floats[3], floats[4]);
    if (!fix) return std::unexpected(fix.error().message());
    context = next;
    return *fix;
}

// ---- Options ---------------------------------------------------------------------------

namespace {
constexpr std::uint8_t LENIENT = 1U << 0;
constexpr std::uint8_t HAS_META = 1U << 1;
}  // namespace

void encode_options(Encoder& out, const BuilderOptions& options) {
    out.byte(
        static_cast<std::uint8_t>((options.lenient_errors ? LENIENT : 0) | (options.meta ? HAS_META : 0)));
    out.varint(options.satellite_window.seconds);
    out.varint(options.satellite_window.nanos);
    if (!options.meta) return;
    const Meta& meta = *options.meta;
    out.optional_text(meta.title);
    out.optional_text(meta.device);
    out.optional_text(meta.notes);
    out.optional_text(meta.identity);
    // The travel mode is stored by its name, which decode_options looks up again with
    // travel_mode_from_name.
    out.optional_text(meta.travel_mode ? std::optional<std::string>(std::string(meta.travel_mode->name()))
                                       : std::nullopt);
}

std::expected<BuilderOptions, std::string> decode_options(std::span<const std::uint8_t> payload) {
    Decoder in(payload);
    const std::uint8_t flags = in.byte();
    // A set bit that encode_options does not write could stand for fields this decoder would not
    // read, so it is refused.
    if (flags & ~(LENIENT | HAS_META)) in.fail("unknown option flags");
    BuilderOptions options;
    options.lenient_errors = flags & LENIENT;
    options.satellite_window.seconds = in.varint();
    const std::uint64_t nanos = in.varint();
    // Tested on the full 64 bits, before the narrowing below: 4294967296 would turn into 0 there
    // and look valid.
    if (nanos >= 1'000'000'000) in.fail("a satellite window with " + std::to_string(nanos) + " nanoseconds");
    options.satellite_window.nanos = static_cast<std::uint32_t>(nanos);
    if (flags & HAS_META) {
        auto title = in.optional_text();
        auto device = in.optional_text();
        auto notes = in.optional_text();
        auto identity = in.optional_text();
        auto mode = in.optional_text();
        // Checked as a Meta the builder takes is: the file would cut a text at a nul byte.
        auto meta = make_meta(std::move(title), std::move(device), std::move(notes), std::move(identity),
                              mode ? std::optional(travel_mode_from_name(*mode)) : std::nullopt);
        if (meta) {
            options.meta = std::move(*meta);
        } else if (!in.failed()) {
            // Left out after a failed read, since make_meta would then be judging whatever values
            // that read left behind.
            in.fail(meta.error().message());
        }
    }
    return finish_decoding(in, std::move(options));
}

// ---- Satellite reports ---------------------------------------------------------------

namespace {
// A satellite's byte holds the constellation code in bits 0 to 2 and these flags in bits 3 to 6.
// Bit 7 stays clear, and decode_report refuses a byte that has it set. A constellation code above
// 7 would run into this flag.
constexpr std::uint8_t IN_FIX = 1U << 3;
constexpr std::uint8_t HAS_ELEVATION = 1U << 4;
constexpr std::uint8_t HAS_AZIMUTH = 1U << 5;
constexpr std::uint8_t HAS_SNR = 1U << 6;

std::uint8_t time_flags(const std::optional<Timestamp>& gps, const std::optional<Timestamp>& sys) {
    return static_cast<std::uint8_t>((gps ? HAS_GPS : 0) | (sys ? HAS_SYS : 0));
}
}  // namespace

void encode_report(Encoder& out, const SatelliteReport& report) {
    out.byte(time_flags(report.gps_time, report.sys_time));
    if (report.gps_time) out.time(*report.gps_time);
    if (report.sys_time) out.time(*report.sys_time);
    out.varint(report.tracked.size());
    for (const Satellite& s : report.tracked) {
        // The bits tell the decoder which of the three floats follow prn, in the order elevation,
        // azimuth, snr.
        out.byte(static_cast<std::uint8_t>(static_cast<unsigned>(s.constellation) | (s.in_fix ? IN_FIX : 0) |
                                           (s.elevation ? HAS_ELEVATION : 0) | (s.azimuth ? HAS_AZIMUTH : 0) |
                                           (s.snr ? HAS_SNR : 0)));
        out.varint(s.prn);
        if (s.elevation) out.f32(*s.elevation);
        if (s.azimuth) out.f32(*s.azimuth);
        if (s.snr) out.f32(*s.snr);
    }
}

std::expected<SatelliteReport, std::string> decode_report(std::span<const std::uint8_t> payload) {
    Decoder in(payload);
    const std::uint8_t flags = in.byte();
    if (flags & ~(HAS_GPS | HAS_SYS)) in.fail("unknown report flags");
    std::optional<Timestamp> gps_time = (flags & HAS_GPS) ? in.time() : std::nullopt;
    std::optional<Timestamp> sys_time = (flags & HAS_SYS) ? in.time() : std::nullopt;
    // The 2 is the least a satellite can take: its byte of bits and one byte of prn. The count
    // comes from the record and sizes the reserve below.
    const std::uint64_t count = in.count(2);
    std::vector<Satellite> tracked;
    tracked.reserve(count);
    for (std::uint64_t i = 0; i < count && !in.failed(); ++i) {
        const std::uint8_t bits = in.byte();
        Satellite s;
        auto constellation = constellation_from_code(bits & 0x07U);
        if (!constellation || (bits & 0x80U)) {
            in.fail("a satellite with the unknown bits " + std::to_string(bits));
            break;
        }
        s.constellation = *constellation;
        s.in_fix = bits & IN_FIX;
        const std::uint64_t prn = in.varint();
        // Tested before the cast, which would turn 4294967297 into satellite 1.
        if (prn > UINT32_MAX) in.fail("a satellite number past 32 bits");
        s.prn = static_cast<std::uint32_t>(prn);
        if (bits & HAS_ELEVATION) s.elevation = in.f32();
        if (bits & HAS_AZIMUTH) s.azimuth = in.f32();
        if (bits & HAS_SNR) s.snr = in.f32();
        tracked.push_back(s);
    }
    // Checked before the report is built, because the loop can stop early and leave tracked
    // incomplete.
    auto decoded = finish_decoding(in, 0);
    NAVOLITH_TRY(decoded);
    auto report = make_satellite_report(std::move(tracked), gps_time, sys_time);
    if (!report) return std::unexpected(report.error().message());
    return std::move(*report);
}

// ---- Annotations, event markers, styles ---------------------------------------------

void encode_annotation(Encoder& out, const Annotation& annotation) {
    out.time(annotation.time);
    out.optional_text(annotation.label);
    out.byte(annotation.icon_code);
}

[[nodiscard]] std::expected<Annotation, std::string> decode_annotation(
    std::span<const std::uint8_t> payload) {
    Decoder in(payload);
    auto time = in.time();
    auto label = in.optional_text();
    const std::uint8_t code = in.byte();
    auto icon = marker_icon_from_code(code);
    // Once this and finish_decoding have passed, icon holds a value and can be dereferenced below.
    // A failed read comes first, so that its message is kept.
    if (!in.failed() && !icon) in.fail("the unknown marker icon code " + std::to_string(code));
    auto decoded = finish_decoding(in, 0);
    NAVOLITH_TRY(decoded);
    auto annotation = make_annotation(*time, std::move(label), *icon);
    if (!annotation) return std::unexpected(annotation.error().message());
    return std::move(*annotation);
}

void encode_event_marker(Encoder& out, const EventMarker& marker) {
    // An absent path is written as an empty text, so the record does not tell the two apart;
    // make_event_marker gets the empty text back.
    out.text(marker.variant_path.value_or(std::string()));
    out.time(marker.sys_time);
    out.optional_text(marker.annotation);
}

std::expected<EventMarker, std::string> decode_event_marker(std::span<const std::uint8_t> payload) {
    Decoder in(payload);
    auto path = in.text();
    auto time = in.time();
    auto annotation = in.optional_text();
    auto decoded = finish_decoding(in, 0);
    NAVOLITH_TRY(decoded);
    auto marker = make_event_marker(std::move(path), *time, std::move(annotation));
    if (!marker) return std::unexpected(marker.error().message());
    return std::move(*marker);
}

void encode_style(Encoder& out, const EventMarkerStyle& style) {
    out.text(style.variant_path);
    out.optional_text(style.icon_name);
    out.optional_text(style.color);
}

// A style is kept verbatim, as a style read from a file is (its icon name and colour may
// lie outside what the constructor accepts).
std::expected<EventMarkerStyle, std::string> decode_style(std::span<const std::uint8_t> payload) {
    Decoder in(payload);
    EventMarkerStyle style;
    style.variant_path = in.text();
    style.icon_name = in.optional_text();
    style.color = in.optional_text();
    // What a file's style row holds: a path, and texts that fit their fields (an empty
    // text is an absent one).
    if (!in.failed() && style.variant_path.empty()) in.fail("a style without a variant path");
    // These pointers lead into style, so it must not be moved before the loop below is done.
    const std::pair<const std::optional<std::string>*, std::size_t> fields[] = {
        {&style.icon_name, ICON_NAME_WIDTH}, {&style.color, COLOR_WIDTH}};
    if (!in.failed() && !check_text_field(style.variant_path, VARIANT_PATH_WIDTH))
        in.fail("a style variant path of " + std::to_string(style.variant_path.size()) + " bytes");
    for (const auto& [text, width] : fields) {
        if (in.failed() || !*text) continue;
        if ((*text)->empty() || !check_text_field(**text, width))
            in.fail("a style text of " + std::to_string((*text)->size()) + " bytes");
    }
    return finish_decoding(in, std::move(style));
}

// ---- Channels ------------------------------------------------------------------------

namespace {
constexpr std::uint8_t HAS_UNIT = 1U << 0;
constexpr std::uint8_t HAS_PERIOD = 1U << 1;
constexpr std::uint8_t HAS_DESCRIPTION = 1U << 2;
// Bits 0 to 3 are taken by these flags; decode_channel refuses a byte with one of the upper four
// set.
constexpr std::uint8_t HAS_COMPONENTS = 1U << 3;

// The numbers are stored in channel records, so changing them would make existing journals decode
// wrongly.
enum class UnitKind : std::uint8_t { Recognized = 0, Custom = 1, Legacy = 2 };

UnitKind unit_kind(const ChannelUnit& unit) {
    if (std::holds_alternative<Unit>(unit.value())) return UnitKind::Recognized;
    return unit.is_legacy() ? UnitKind::Legacy : UnitKind::Custom;
}

// The unit of a stored kind and label, or nothing when the label is not of that kind.
std::optional<ChannelUnit> unit_from_wire(std::uint8_t kind, const std::string& label) {
    ChannelUnit unit = ChannelUnit::from_stored_label(label);
    // The kind is worked out again from the label and must agree with the stored one. The range
    // test comes before the cast to UnitKind, and the last comparison refuses a label that
    // from_stored_label does not give back unchanged.
    if (kind > 2 || unit_kind(unit) != static_cast<UnitKind>(kind) || unit.label() != label)
        return std::nullopt;
    return unit;
}
}  // namespace

// Unlike a fix, a channel carries all it needs: its times are coded against each other, starting
// from 0, and no context outlives the call.
void encode_channel(Encoder& out, const Channel& channel) {
    out.text(channel.name);
    out.varint(channel.times.size());
    std::int64_t last = 0;
    for (const Timestamp& time : channel.times) {
        const std::int64_t micros = to_unix_micros(time);
        // Each time is stored as the distance from the one before: 5000, 6000 and 7000
        // microseconds become 5000, 1000 and 1000. The subtraction is unsigned, since times far
        // apart could overflow a signed one.
        out.signed_varint(
            static_cast<std::int64_t>(static_cast<std::uint64_t>(micros) - static_cast<std::uint64_t>(last)));
        // Written even when it is 0, as no flag tells whether it is there. A time therefore takes
        // at least two bytes, the figure decode_channel passes to in.count.
        out.varint(time.nanos() % 1000);
        last = micros;
    }
    out.byte(static_cast<std::uint8_t>((channel.unit ? HAS_UNIT : 0) | (channel.period_deg ? HAS_PERIOD : 0) |
                                       (channel.description ? HAS_DESCRIPTION : 0) |
                                       (channel.components ? HAS_COMPONENTS : 0)));
    if (channel.unit) {
        out.byte(static_cast<std::uint8_t>(unit_kind(*channel.unit)));
        out.text(channel.unit->label());
    }
    if (channel.period_deg) out.f64(*channel.period_deg);
    if (channel.description) out.text(*channel.description);
    if (channel.components) {
        out.varint(channel.components->size());
        for (const std::string& component : *channel.components) out.text(component);
    }
    // The count is stored although times and columns determine it, and decode_channel compares the
    // two.
    out.varint(channel.values.size());
    for (double value : channel.values) out.f64(value);
}

[[nodiscard]] std::expected<Channel, std::string> decode_channel(std::span<const std::uint8_t> payload) {
    Decoder in(payload);
    std::string name = in.text();
    const std::uint64_t time_count = in.count(2);
    std::vector<Timestamp> times;
    times.reserve(time_count);
    std::uint64_t last = 0;
    for (std::uint64_t i = 0; i < time_count && !in.failed(); ++i) {
        // Wraps in the same way as the encoder's subtraction, so the original time comes back.
        last += static_cast<std::uint64_t>(in.signed_varint());
        const std::uint64_t nanos = in.varint();
        auto time = timestamp_from_wire(static_cast<std::int64_t>(last), nanos);
        if (!in.failed() && !time) in.fail("a timestamp past the supported range");
        // A time is missing only when the decoder has failed, so a list that came out short is not
        // returned as a channel.
        if (time) times.push_back(*time);
    }
    const std::uint8_t flags = in.byte();
    if (flags & 0xF0U) in.fail("unknown channel flags");
    std::optional<ChannelUnit> unit;
    if (flags & HAS_UNIT) {
        const std::uint8_t kind = in.byte();
        const std::string label = in.text();
        if (!in.failed()) {
            unit = unit_from_wire(kind, label);
            if (!unit) in.fail("a unit label that is not of its kind");
        }
    }
    std::optional<double> period_deg = (flags & HAS_PERIOD) ? std::optional(in.f64()) : std::nullopt;
    std::optional<std::string> description =
        (flags & HAS_DESCRIPTION) ? std::optional(in.text()) : std::nullopt;
    std::optional<std::vector<std::string>> components;
    if (flags & HAS_COMPONENTS) {
        const std::uint64_t count = in.count(1);
        // Created before the loop, so a stored count of 0 gives a list that is present but empty,
        // which is refused below and not taken for a channel without components.
        components.emplace();
        for (std::uint64_t i = 0; i < count && !in.failed(); ++i) components->push_back(in.text());
    }
    const std::uint64_t value_count = in.count(8);
    std::vector<double> values;
    values.reserve(value_count);
    for (std::uint64_t i = 0; i < value_count && !in.failed(); ++i) values.push_back(in.f64());
    // A file holds a channel under its name, which is one non-empty group name, and a
    // vector channel with at least one component.
    if (!in.failed() && (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos))
        in.fail("a channel name that cannot name a group: " + quoted(name));
    if (!in.failed() && components && components->empty()) in.fail("a vector channel without components");
    // The views of name, description and components point into those objects, so the loop below
    // must end before they are moved into the channel.
    std::vector<std::string_view> texts = {name};
    if (unit) texts.push_back(unit->label());
    if (description) texts.push_back(*description);
    if (components) texts.insert(texts.end(), components->begin(), components->end());
    for (std::string_view text : texts) {
        if (!in.failed() && find_nul(text)) in.fail("a channel text with a nul byte: " + quoted(text));
    }
    Channel channel{std::move(name),       std::move(times),       std::move(values),    std::move(unit),
                    std::move(period_deg), std::move(description), std::move(components)};
    // A channel is kept as it was added: one read from a file need not follow the rules
    // of a new channel (its name, unit or period), but its values always fill its rows.
    const u128 rows = channel.times.size();
    // The product is taken in 128 bits because in 64 it could wrap around and match a wrong count.
    // Three times and two columns need 6 values; 5 or 7 are refused.
    if (!in.failed() && rows * channel.column_count() != channel.values.size()) {
        // Capped at the largest 64-bit number, since the product can be wider than the count the
        // error carries.
        const auto expected =
            static_cast<std::uint64_t>(std::min<u128>(rows * channel.column_count(), UINT64_MAX));
        const ChannelError error{channel.name, channel_error::ValueCount{expected, channel.values.size()}};
        return std::unexpected(error.message());
    }
    // The checks above mostly just mark the decoder as failed; this is where such a failure
    // becomes the result.
    return finish_decoding(in, std::move(channel));
}

}  // namespace navolith::journal
