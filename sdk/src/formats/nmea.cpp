// The NMEA parser: lines out of blocks, sentences out of lines, epochs out of sentences.
// The rules are in navolith/nmea.hpp.
#include "navolith/nmea.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "formats/nmea_fields.hpp"
#include "model/column_fill.hpp"
#include "navolith/log.hpp"
#include "navolith/provenance.hpp"
#include "navolith/satellite_checks.hpp"

namespace navolith {

using nmea::Field;
using nmea::Fields;

namespace {

// Times of day are whole microseconds since midnight and dates are whole day numbers, so a full
// time is day * MICROS_PER_DAY + time of day, in integers throughout.
constexpr std::int64_t MICROS_PER_DAY = 86'400'000'000LL;
// The limit that tells a passage of midnight from a small step back in time; close_epoch and
// date_undated both measure against it.
constexpr std::int64_t HALF_DAY = MICROS_PER_DAY / 2;
// A knot is 1852 metres an hour, so 10 knots become about 5.144 m/s.
constexpr double METRES_PER_SECOND_PER_KNOT = 1852.0 / 3600.0;
constexpr double METRES_PER_SECOND_PER_KMH = 1000.0 / 3600.0;

// Where an epoch's position came from, in rising precedence.
enum class PositionSource : std::uint8_t { None, Rmc, Gns, Gga };

// The sentences of one epoch, gathered.
struct Epoch {
    // The -1 stands until epoch_at fills in the time, which it does right after creating the
    // epoch.
    std::int64_t time_of_day = -1;  // microseconds since midnight
    // The host time of the line that opened the epoch. Host times on its later lines are read but
    // not stored here.
    std::optional<std::int64_t> host_micros;
    std::optional<std::int64_t> day;  // a date given in the epoch itself
    PositionSource position = PositionSource::None;
    double lat = 0.0;
    double lon = 0.0;
    // Set once RMC has given a speed. From then on VTG changes neither the speed nor the course of
    // this epoch.
    bool speed_from_rmc = false;
    std::optional<double> speed_mps;
    std::optional<double> course;
    std::optional<double> eph_m;
    std::vector<Satellite> satellites;
    // The satellites GSA names as used, kept apart until the epoch closes, because GSA may come
    // before the GSV that describes them. Duplicates do no harm: they set the same flag twice.
    std::vector<std::pair<Constellation, std::uint32_t>> used;
    bool has_data = false;  // any sentence beyond the date
    // Set by any GSA or GSV that was read, even one listing no satellite, so such an epoch still
    // gets a report, if an empty one.
    bool has_satellites = false;
};

// Where an epoch's satellites with the usual PRNs are in its list (index + 1, 0 for
// none), so that each GSV and GSA entry finds its satellite without a search. One table
// serves every epoch: a closing epoch clears its own entries, which costs less than
// clearing the table.
class SatelliteSlots {
  public:
    // The reference points into `satellites` and holds until the next call that adds one, since
    // the vector may then move its elements.
    Satellite& find_or_add(std::vector<Satellite>& satellites, Constellation constellation,
                           std::uint32_t prn) {
        const std::size_t at = index(constellation, prn);
        if (at != NONE && slot_[at] != 0) return satellites[slot_[at] - 1];
        // Beyond the first SLOTTED satellites, or with an unusual PRN, the list is searched.
        if (at == NONE || satellites.size() >= SLOTTED) {
            // With a usual PRN and fewer than SLOTTED satellites, an empty slot already proves the
            // satellite is absent. Otherwise it may be in the list without a slot, and adding it
            // unsearched would make a duplicate.
            for (Satellite& s : satellites) {
                if (s.prn == prn && s.constellation == constellation) return s;
            }
        }
        // A new satellite starts outside the fix and without elevation, azimuth or SNR; gsv and
        // close_epoch fill these in later.
        satellites.push_back(Satellite{constellation, prn, false, std::nullopt, std::nullopt, std::nullopt});
        // After the push the size equals the new index + 1, which is what a slot holds. The 255th
        // satellite gets slot value 255, the largest a byte can hold; the 256th gets no slot and
        // is found by search.
        if (at != NONE && satellites.size() <= SLOTTED)
            slot_[at] = static_cast<std::uint8_t>(satellites.size());
        return satellites.back();
    }

    // Needs the epoch's complete list, after the last find_or_add and before the list is moved
    // away. An entry left behind would point the next epoch at a wrong or missing satellite.
    void clear(const std::vector<Satellite>& satellites) {
        for (const Satellite& s : satellites) {
            if (const std::size_t at = index(s.constellation, s.prn); at != NONE) slot_[at] = 0;
        }
    }

  private:
    static constexpr std::size_t TABLE_PRNS = 256;
    static constexpr std::size_t SLOTTED = 255;
    static constexpr std::size_t NONE = static_cast<std::size_t>(-1);
    // Each constellation has a run of 256 slots: code 2 with PRN 5 gives 2 * 256 + 5 = 517. A code
    // or PRN outside the table gives NONE, so callers must test for it before indexing.
    static std::size_t index(Constellation constellation, std::uint32_t prn) {
        const auto code = static_cast<std::size_t>(constellation);
        return code < ALL_CONSTELLATIONS.size() && prn < TABLE_PRNS ? code * TABLE_PRNS + prn : NONE;
    }
    std::array<std::uint8_t, ALL_CONSTELLATIONS.size() * TABLE_PRNS> slot_{};
};

// A finished epoch waiting for a date.
struct Undated {
    NavFix fix;
    std::optional<SatelliteReport> report;
    // Kept beside the fix because date_undated needs it twice: to choose the day and to build the
    // full time.
    std::int64_t time_of_day;
};

// The host-time pattern of the options, cut at its token: a prefix must start with `before`, end
// with `after` and hold the time between them.
struct HostPattern {
    std::string before;
    std::string after;
    enum class Unit : std::uint8_t { Millis, Seconds, Rfc3339 } unit = Unit::Millis;
    // Stays false when the pattern has no token; host_micros then refuses every prefix.
    bool valid = false;
};

// "[{ms}] " gives before "[", after "] " and Millis. The tokens are tried in table order, not by
// their place in the text, and the first one found wins; any other token stays as literal text.
HostPattern host_pattern(std::string_view text) {
    HostPattern pattern;
    static constexpr std::pair<std::string_view, HostPattern::Unit> TOKENS[] = {
        {"{ms}", HostPattern::Unit::Millis},
        {"{s}", HostPattern::Unit::Seconds},
        {"{iso}", HostPattern::Unit::Rfc3339},
    };
    for (const auto& [token, unit] : TOKENS) {
        const std::size_t at = text.find(token);
        if (at == std::string_view::npos) continue;
        pattern.before = std::string(text.substr(0, at));
        pattern.after = std::string(text.substr(at + token.size()));
        pattern.unit = unit;
        pattern.valid = true;
        break;
    }
    return pattern;
}

// text.substr(from, count) for a `from` within the text, without the library's check
// and throw, which keep substr from being inlined on the per-line path.
std::string_view part(std::string_view text, std::size_t from, std::size_t count = std::string_view::npos) {
    // Clamping `from` first keeps the subtraction below from wrapping. A count of npos means the
    // rest of the text, so callers can pass the result of a failed find as the count.
    from = std::min(from, text.size());
    return {text.data() + from, std::min(count, text.size() - from)};
}

// Whether `text` begins / ends with `affix`, byte by byte: affixes are a few bytes, and
// the library compares them with a call.
bool begins_with(std::string_view text, std::string_view affix) {
    if (text.size() < affix.size()) return false;
    for (std::size_t i = 0; i < affix.size(); ++i) {
        if (text[i] != affix[i]) return false;
    }
    return true;
}

bool ends_with(std::string_view text, std::string_view affix) {
    // The size test must come first, or the subtraction would wrap.
    return text.size() >= affix.size() && begins_with(part(text, text.size() - affix.size()), affix);
}

// For the pattern "[{ms}] ", the prefix "[1700000000000] " leaves "1700000000000" and gives
// 1700000000000000 microseconds. Any mismatch gives nothing, and line() then skips the whole line.
std::optional<std::int64_t> host_micros(const HostPattern& pattern, std::string_view prefix) {
    // The + 1 asks for at least one character of time, and the sum keeps `before` and `after` from
    // overlapping in a short prefix, so the length computed below is at least 1.
    if (!pattern.valid || prefix.size() < pattern.before.size() + pattern.after.size() + 1 ||
        !begins_with(prefix, pattern.before) || !ends_with(prefix, pattern.after)) {
        return std::nullopt;
    }
    const std::string_view text =
        part(prefix, pattern.before.size(), prefix.size() - pattern.before.size() - pattern.after.size());
    switch (pattern.unit) {
        case HostPattern::Unit::Millis: {
            const Field<std::int64_t> millis = nmea::integer(text);
            // The range is checked in milliseconds, before the multiplication, so the product
            // stays within MIN_MICROS and MAX_MICROS and cannot overflow.
            if (!millis.value || *millis.value < MIN_MICROS / 1000 || *millis.value > MAX_MICROS / 1000) {
                return std::nullopt;
            }
            return *millis.value * 1000;
        }
        case HostPattern::Unit::Seconds: {
            const Field<double> seconds = nmea::number(text);
            // Written as a negated "less than" so that NaN is refused too. Below 1e12 seconds the
            // microseconds stay under 1e18, which fits in 64 bits and keeps llround defined.
            if (!seconds.value || !(std::abs(*seconds.value) < 1e12)) return std::nullopt;
            // Rounds to the nearest microsecond instead of cutting off: 12.3456789 becomes
            // 12345679.
            return static_cast<std::int64_t>(std::llround(*seconds.value * 1e6));
        }
        case HostPattern::Unit::Rfc3339: {
            const auto instant = parse_rfc3339(text);
            if (!instant) return std::nullopt;
            return to_unix_micros(*instant);
        }
    }
    return std::nullopt;
}

std::optional<Timestamp> timestamp_of(std::optional<std::int64_t> micros) {
    if (!micros) return std::nullopt;
    return from_unix_micros(*micros);
}

// The builder's warnings on suspicious satellite data, for content finished without it.
void log_satellite_findings(const NavFile& file) {
    // Leaves before counting anything when there are no reports or nobody would see the warnings.
    if (file.reports().size() == 0 || !log_enabled(LOG_BUILDER, LogLevel::Warning)) return;
    for (const SatelliteFinding& finding : satellite_findings(count_satellite_problems(file))) {
        NAVOLITH_LOG(LOG_BUILDER, LogLevel::Warning,
                     std::to_string(finding.count) + " " + std::string(finding.summary) + " - " +
                         std::string(finding.hint));
    }
}

// Returns -1 for anything but a hex digit, so callers must test the sign before using the value.
// It serves the checksum and the signal field of GSV.
int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

}  // namespace

// The views refer to string literals, so they stay valid for the life of the program. summary_text
// puts these words after a count, as in "2 bad checksum".
std::string_view nmea_skip_text(NmeaSkip kind) {
    switch (kind) {
        case NmeaSkip::Checksum:
            return "bad checksum";
        case NmeaSkip::Truncated:
            return "truncated";
        case NmeaSkip::UnknownSentence:
            return "unknown sentence";
        case NmeaSkip::BadField:
            return "bad field";
        case NmeaSkip::HostTime:
            return "host time not matching";
        case NmeaSkip::TooLong:
            return "too long";
        case NmeaSkip::NoEpoch:
            return "before the first time";
    }
    return "?";
}

std::uint64_t NmeaStats::skipped_lines() const {
    std::uint64_t total = 0;
    for (const NmeaSkipCount& kind : skipped) total += kind.count;
    return total;
}

// The body is the text between the '$' or '!' and the '*', without either. An empty body gives 0.
std::uint8_t nmea_checksum(std::string_view body) {
    // Sixteen or eight bytes at a time: the XOR of the words, folded, is the XOR of their
    // bytes.
    std::uint64_t words = 0;
    // The position is shared by the loops, each taking up where the one before stopped. With SSE2,
    // 45 bytes go as two blocks of 16, one of 8 and five single bytes; without it, as five of 8
    // and five single ones.
    std::size_t at = 0;
#if defined(__SSE2__)
    __m128i wide = _mm_setzero_si128();
    for (; at + 16 <= body.size(); at += 16)
        wide = _mm_xor_si128(wide, _mm_loadu_si128(reinterpret_cast<const __m128i*>(body.data() + at)));
    // Both 8-byte halves of the wide sum are XORed into `words`, which the 8-byte loop then
    // continues.
    words = static_cast<std::uint64_t>(_mm_cvtsi128_si64(wide)) ^
            static_cast<std::uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(wide, wide)));
#endif
    for (; at + 8 <= body.size(); at += 8) {
        std::uint64_t word;
        // memcpy reads the word at any alignment. The byte order of the machine does not matter,
        // because the folding XORs the bytes together whatever their places.
        std::memcpy(&word, body.data() + at, sizeof word);
        words ^= word;
    }
    // Each fold halves the width, from 64 to 32 to 16 to 8 bits, leaving in the lowest byte the
    // XOR of eight. The bits above it are leftovers that the cast drops.
    words ^= words >> 32;
    words ^= words >> 16;
    words ^= words >> 8;
    auto sum = static_cast<std::uint8_t>(words);
    for (; at < body.size(); ++at) sum ^= static_cast<std::uint8_t>(body[at]);
    return sum;
}

// Everything the parser keeps between blocks. Text runs from feed to line to dispatch, whose
// sentence readers fill `epoch`; close_epoch turns that into a fix, and emit writes it into the
// columns of `track`.
struct NmeaParser::State {
    NmeaOptions options;
    HostPattern pattern;
    std::string carry;  // a line cut by the end of a block
    // Set while the rest of an overlong line is being passed over. `carry` is then empty, so code
    // asking whether a line is pending must test both.
    bool carry_too_long = false;
    NmeaTrack track;
    std::optional<Epoch> epoch;
    // Reset for each line and picked up by epoch_at when that line opens an epoch. Empty for a
    // line without a prefix.
    std::optional<std::int64_t> line_host;  // the host time of the line being read
    std::array<char, 64> last_prefix{};     // the last host-time prefix read, and its time
    // The largest size_t is not below any line's length, so starts_with_last_prefix fails before
    // it reads anything.
    std::size_t last_prefix_size = std::numeric_limits<std::size_t>::max();  // none yet
    std::int64_t last_prefix_micros = 0;
    std::optional<std::int64_t> current_day;  // the date carried from the last RMC or ZDA
    // At -1 the midnight test in close_epoch cannot succeed, so the first epoch does not advance
    // the day.
    std::int64_t last_time_of_day = -1;
    std::size_t last_satellites = 0;  // the sizes of the last epoch's lists
    std::size_t last_used = 0;
    SatelliteSlots slots;  // of the current epoch
    // Epochs closed before any date was known, in order of arrival. They leave through
    // date_undated once a date appears, or through finish without one.
    std::vector<Undated> undated;
    std::optional<Timestamp> last_primary;
    bool last_by_gps = false;

    // `pattern` is built from the member because `given` has been moved from by then. This relies
    // on `options` being declared before `pattern`, as members are initialised in declaration
    // order.
    explicit State(NmeaOptions given) : options(std::move(given)), pattern(host_pattern(options.host_time)) {}

    // Files the skip under the current value of stats.lines, so the line must have been counted
    // before. After NMEA_LINES_NAMED line numbers the count still grows but no more numbers are
    // kept, which bounds the memory.
    void skip(NmeaSkip kind) {
        NmeaSkipCount& count = track.stats.skipped[static_cast<std::size_t>(kind)];
        if (count.first_lines.size() < NMEA_LINES_NAMED) count.first_lines.push_back(track.stats.lines);
        ++count.count;
    }

    // ---- Lines -----------------------------------------------------------------------

    void line(std::string_view text) {
        // Counted before any test, so that blank and skipped lines keep the reported line numbers
        // in step with the input.
        ++track.stats.lines;
        // Feed cuts at '\n' alone, so the '\r' of a CRLF ending is still here. It has to go,
        // because the two checksum digits must be the last characters.
        while (!text.empty() && (text.back() == '\r' || text.back() == ' ' || text.back() == '\t')) {
            text.remove_suffix(1);
        }
        if (text.empty()) return;
        if (text.size() > NmeaParser::MAX_LINE) return skip(NmeaSkip::TooLong);
        line_host.reset();
        std::size_t start = 0;
        // When the shortcut applies, `start` is already on the '$' or '!' and the prefix is
        // neither searched nor parsed again.
        if (starts_with_last_prefix(text)) {
            start = last_prefix_size;
            line_host = last_prefix_micros;
        } else {
            // The library's find_first_of searches the set once per character.
            while (start < text.size() && text[start] != '$' && text[start] != '!') ++start;
            // Text without any '$' or '!' counts as an unknown sentence.
            if (start == text.size()) return skip(NmeaSkip::UnknownSentence);
            if (start > 0) {
                // Whatever stands before the sentence must match the host-time pattern. If it does
                // not, the line is dropped even when its sentence is intact.
                line_host = prefix_micros(part(text, 0, start));
                if (!line_host) return skip(NmeaSkip::HostTime);
            }
        }
        const std::string_view sentence = part(text, start + 1);
        const std::size_t star = sentence.rfind('*');
        // Exactly two characters must follow the last '*', which makes the distance to the end 3.
        // A sentence cut short or without a checksum counts as truncated.
        if (star == std::string_view::npos || sentence.size() - star != 3) return skip(NmeaSkip::Truncated);
        const int high = hex_digit(sentence[star + 1]);
        const int low = hex_digit(sentence[star + 2]);
        const std::string_view body = part(sentence, 0, star);
        // The digits are tested for -1 before they are joined: '4' and '7' give 0x47. A digit that
        // is not hex counts as a bad checksum.
        if (high < 0 || low < 0 || nmea_checksum(body) != (high << 4 | low)) return skip(NmeaSkip::Checksum);
        if (const auto outcome = dispatch(body); outcome) return skip(*outcome);
        ++track.stats.sentences;
    }

    // Whether `text` begins with the last host-time prefix read (which holds no '$' or '!')
    // and a sentence right after it. The lines of an epoch mostly share one prefix, read
    // once.
    bool starts_with_last_prefix(std::string_view text) const {
        // The size test comes first and guards both the read of text[size] and the length given to
        // memcmp. The stored size is at most 64, so the comparison stays inside last_prefix too.
        const std::size_t size = last_prefix_size;
        return size < text.size() && (text[size] == '$' || text[size] == '!') &&
               std::memcmp(text.data(), last_prefix.data(), size) == 0;
    }

    // The host time of a line's prefix, kept with the prefix when it matches.
    std::optional<std::int64_t> prefix_micros(std::string_view prefix) {
        // A prefix that does not match, or is longer than 64 bytes, leaves the remembered one in
        // place. A long one that matches still gives its time but is parsed anew on every line.
        const auto micros = host_micros(pattern, prefix);
        if (micros && prefix.size() <= last_prefix.size()) {
            std::memcpy(last_prefix.data(), prefix.data(), prefix.size());
            last_prefix_size = prefix.size();
            last_prefix_micros = *micros;
        }
        return micros;
    }

    // Blocks may end anywhere, even inside a line. Whole lines are read in place from the block,
    // and just an unfinished tail is copied into `carry`, so the block is not needed after the
    // call.
    void feed(std::string_view block) {
        if (!carry.empty() || carry_too_long) {
            const std::size_t end = block.find('\n');
            // Without a newline `end` is npos, and `head` is the whole block.
            const std::string_view head = part(block, 0, end);
            if (!carry_too_long) {
                // The carry stays within MAX_LINE + 2 bytes however long the line runs. The 2
                // leaves room for trailing characters that line() trims before it applies the
                // exact limit.
                if (carry.size() + head.size() > NmeaParser::MAX_LINE + 2) {
                    carry_too_long = true;
                    carry.clear();
                } else {
                    carry.append(head);
                }
            }
            // The line goes on in the next block; carry_too_long or the longer carry remembers
            // that.
            if (end == std::string_view::npos) return;
            take_carry();
            block.remove_prefix(end + 1);
        }
        while (!block.empty()) {
            const std::size_t end = block.find('\n');
            if (end == std::string_view::npos) {
                // An overlong tail is not stored. The flag alone makes the next call pass over
                // everything up to the newline.
                if (block.size() > NmeaParser::MAX_LINE + 2) {
                    carry_too_long = true;
                } else {
                    carry.assign(block);
                }
                return;
            }
            line(part(block, 0, end));
            block.remove_prefix(end + 1);
        }
    }

    // An overlong line does not go through line(), so it is counted here, before skip() records
    // its number. The carry is cleared last because line() works on a view of it.
    void take_carry() {
        if (carry_too_long) {
            ++track.stats.lines;
            skip(NmeaSkip::TooLong);
        } else {
            line(carry);
        }
        carry.clear();
        carry_too_long = false;
    }

    // ---- Sentences -------------------------------------------------------------------

    // Nothing when the sentence was read, else why it was skipped.
    std::optional<NmeaSkip> dispatch(std::string_view body) {
        const std::size_t comma = body.find(',');
        const std::string_view address = part(body, 0, comma);
        // The address must be a two-letter talker and a three-letter type: "GPGGA" splits into
        // "GP" and "GGA". The test also guarantees the three letters that `code` indexes below.
        if (address.size() != 5 || comma == std::string_view::npos) return NmeaSkip::UnknownSentence;
        const std::string_view talker = part(address, 0, 2);
        const std::string_view type = part(address, 2);
        // The sentence type's three letters as one number, for one switch.
        const auto code = [](std::string_view letters) {
            // One byte per letter: "GGA" becomes 0x474741. The casts to unsigned char keep a byte
            // above 127 from being sign-extended over its neighbours.
            return static_cast<std::uint32_t>(static_cast<unsigned char>(letters[0])) << 16 |
                   static_cast<std::uint32_t>(static_cast<unsigned char>(letters[1])) << 8 |
                   static_cast<std::uint32_t>(static_cast<unsigned char>(letters[2]));
        };
        const std::uint32_t kind = code(type);
        const auto read = [&](std::string_view name) { return kind == code(name); };
        // Tested before the split, so an unknown sentence does not cost the work of splitting it.
        // A new sentence type must be added here as well as below, and zda is reached by
        // elimination.
        if (!read("GGA") && !read("RMC") && !read("GNS") && !read("GSA") && !read("GSV") && !read("VTG") &&
            !read("ZDA") && !read("GST")) {
            return NmeaSkip::UnknownSentence;
        }
        // The address is left out, so f[0] is the first field after it.
        const Fields fields = nmea::split_fields(part(body, comma + 1));
        if (read("GSV")) return gsv(talker, fields);
        if (read("GSA")) return gsa(talker, fields);
        if (read("GGA")) return gga(fields);
        if (read("RMC")) return rmc(fields);
        if (read("VTG")) return vtg(fields);
        if (read("GST")) return gst(fields);
        if (read("GNS")) return gns(fields);
        return zda(fields);
    }

    // The epoch a sentence with `time` (a time-of-day field) belongs to; a new one when
    // the time differs from the current epoch's. Nothing (NoEpoch) for a sentence without
    // time before any epoch.
    Epoch* epoch_at(const Field<std::int64_t>& time) {
        // A sentence without time joins the open epoch. Callers parse and check their fields
        // first, so a bad sentence neither opens nor closes an epoch. The pointer is good until
        // the epoch closes.
        if (time.value && (!epoch || epoch->time_of_day != *time.value)) {
            // Must come before the new epoch is created: it writes out the old one, empties the
            // satellite slots and sets the two sizes reserved below.
            close_epoch();
            epoch.emplace();
            // Room for as many satellites as the last epoch had: epochs list about the
            // same, and growing the lists one by one would cost an allocation per doubling.
            epoch->satellites.reserve(last_satellites);
            epoch->used.reserve(last_used);
            epoch->time_of_day = *time.value;
            epoch->host_micros = line_host;
        }
        return epoch ? &*epoch : nullptr;
    }

    // A position from a sentence of `source`, kept when no better source gave one.
    static void take_position(Epoch& e, PositionSource source, double lat, double lon) {
        // The comparison relies on the order of the enumerators. With <=, a second sentence of the
        // same kind does not replace the first: after RMC a GGA takes over, but after GGA an RMC,
        // GNS or further GGA changes nothing.
        if (source <= e.position) return;
        e.position = source;
        e.lat = lat;
        e.lon = lon;
    }

    std::optional<NmeaSkip> gga(const Fields& f) {
        if (f.count < 6) return NmeaSkip::Truncated;
        const auto time = nmea::time_of_day(f[0]);
        const auto lat = nmea::angle(f[1], f[2], 'N', 'S');
        const auto lon = nmea::angle(f[3], f[4], 'E', 'W');
        const auto quality = nmea::integer(f[5]);
        if (time.bad || lat.bad || lon.bad || quality.bad) return NmeaSkip::BadField;
        Epoch* e = epoch_at(time);
        if (!e) return NmeaSkip::NoEpoch;
        // Set even when there is no usable position, so that close_epoch counts the epoch as left
        // out instead of dropping it silently.
        e->has_data = true;
        // Quality 0 or an empty quality means no fix, and the coordinates are ignored even if
        // filled in.
        if (lat.value && lon.value && quality.value.value_or(0) > 0) {
            take_position(*e, PositionSource::Gga, *lat.value, *lon.value);
        }
        return std::nullopt;
    }

    std::optional<NmeaSkip> gns(const Fields& f) {
        if (f.count < 6) return NmeaSkip::Truncated;
        const auto time = nmea::time_of_day(f[0]);
        const auto lat = nmea::angle(f[1], f[2], 'N', 'S');
        const auto lon = nmea::angle(f[3], f[4], 'E', 'W');
        if (time.bad || lat.bad || lon.bad) return NmeaSkip::BadField;
        Epoch* e = epoch_at(time);
        if (!e) return NmeaSkip::NoEpoch;
        e->has_data = true;
        const std::string_view mode = f[5];
        // The mode holds one letter per satellite system, and one letter other than N is enough:
        // "AN" is valid, while "NN" and an empty mode are not.
        const bool valid = mode.find_first_not_of('N') != std::string_view::npos;
        if (lat.value && lon.value && valid) take_position(*e, PositionSource::Gns, *lat.value, *lon.value);
        return std::nullopt;
    }

    std::optional<NmeaSkip> rmc(const Fields& f) {
        if (f.count < 9) return NmeaSkip::Truncated;
        const auto time = nmea::time_of_day(f[0]);
        const auto lat = nmea::angle(f[2], f[3], 'N', 'S');
        const auto lon = nmea::angle(f[4], f[5], 'E', 'W');
        const auto knots = nmea::number(f[6]);
        const auto course = nmea::number(f[7]);
        const auto date = nmea::rmc_date(f[8]);
        if (time.bad || lat.bad || lon.bad || knots.bad || course.bad || date.bad) return NmeaSkip::BadField;
        Epoch* e = epoch_at(time);
        if (!e) return NmeaSkip::NoEpoch;
        // The date is taken before the status is looked at, so an RMC without a valid position
        // still dates its epoch.
        if (date.value) e->day = *date.value;
        // The mode in f[11] counts against the sentence just when it reads exactly N; any other
        // text leaves the decision to f[1].
        const bool valid = f[1] == "A" && f[11] != "N";
        if (!valid) {
            e->has_data = true;
            return std::nullopt;
        }
        e->has_data = true;
        if (lat.value && lon.value) take_position(*e, PositionSource::Rmc, *lat.value, *lon.value);
        // Speed and course from RMC replace what an earlier VTG of the epoch gave, so the result
        // does not depend on which sentence came first.
        if (knots.value) {
            e->speed_mps = *knots.value * METRES_PER_SECOND_PER_KNOT;
            e->speed_from_rmc = true;
        }
        if (course.value) e->course = *course.value;
        return std::nullopt;
    }

    std::optional<NmeaSkip> vtg(const Fields& f) {
        // NMEA 2.3 on: course,T,course,M,knots,N,km/h,K[,mode]; earlier: course,course,knots,km/h.
        const bool lettered = f[1] == "T";
        if (f.count < (lettered ? 8u : 4u)) return NmeaSkip::Truncated;
        const auto course = nmea::number(f[0]);
        const auto knots = nmea::number(lettered ? f[4] : f[2]);
        const auto kmh = nmea::number(lettered ? f[6] : f[3]);
        if (course.bad || knots.bad || kmh.bad) return NmeaSkip::BadField;
        // VTG carries no time and belongs to whatever epoch is open. The fields were checked
        // before this, so a malformed VTG is reported as a bad field even when no epoch is open.
        if (!epoch) return NmeaSkip::NoEpoch;
        epoch->has_data = true;
        if (lettered && f[8] == "N") return std::nullopt;
        if (!epoch->speed_from_rmc) {
            // Knots win over km/h, which serves when the knots are empty: 36 km/h become 10 m/s.
            if (knots.value) {
                epoch->speed_mps = *knots.value * METRES_PER_SECOND_PER_KNOT;
            } else if (kmh.value) {
                epoch->speed_mps = *kmh.value * METRES_PER_SECOND_PER_KMH;
            }
            // The course is kept from the first sentence that gave one, while a second VTG does
            // replace the speed.
            if (course.value && !epoch->course) epoch->course = *course.value;
        }
        return std::nullopt;
    }

    // Sets the date but not has_data: an epoch holding just a ZDA updates the day when it closes
    // and is then dropped without being counted.
    std::optional<NmeaSkip> zda(const Fields& f) {
        if (f.count < 4) return NmeaSkip::Truncated;
        const auto time = nmea::time_of_day(f[0]);
        const auto day = nmea::integer(f[1]);
        const auto month = nmea::integer(f[2]);
        const auto year = nmea::integer(f[3]);
        if (time.bad || day.bad || month.bad || year.bad) return NmeaSkip::BadField;
        std::optional<std::int64_t> days;
        // With any of the three parts empty there is no date, but the time still counts and can
        // open an epoch.
        if (day.value && month.value && year.value) {
            // The ranges are checked before the casts to unsigned, which would turn a negative
            // number into a large one. A date that days_of refuses is a bad field too.
            if (*month.value < 1 || *month.value > 12 || *day.value < 1 || *day.value > 31 ||
                *year.value < 0 || *year.value > 9999) {
                return NmeaSkip::BadField;
            }
            days = nmea::days_of(*year.value, static_cast<unsigned>(*month.value),
                                 static_cast<unsigned>(*day.value));
            if (!days) return NmeaSkip::BadField;
        }
        Epoch* e = epoch_at(time);
        if (!e) return NmeaSkip::NoEpoch;
        if (days) e->day = *days;
        return std::nullopt;
    }

    std::optional<NmeaSkip> gst(const Fields& f) {
        if (f.count < 7) return NmeaSkip::Truncated;
        const auto time = nmea::time_of_day(f[0]);
        const auto sd_lat = nmea::number(f[5]);
        const auto sd_lon = nmea::number(f[6]);
        if (time.bad || sd_lat.bad || sd_lon.bad) return NmeaSkip::BadField;
        Epoch* e = epoch_at(time);
        if (!e) return NmeaSkip::NoEpoch;
        e->has_data = true;
        // The two deviations combine into one horizontal figure: 3 m and 4 m give 5 m. If either
        // is missing, eph_m stays as it was.
        if (sd_lat.value && sd_lon.value) e->eph_m = std::hypot(*sd_lat.value, *sd_lon.value);
        return std::nullopt;
    }

    // GP and GN name no single system in older logs: their PRN says which.
    static std::optional<Constellation> sentence_constellation(std::string_view talker,
                                                               const Field<std::int64_t>& system) {
        // A system number in the sentence wins over the talker. Callers pass an empty field when
        // the sentence has none.
        if (system.value) return nmea::system_constellation(*system.value);
        if (talker == "GP") return std::nullopt;
        return nmea::talker_constellation(talker);
    }

    std::optional<NmeaSkip> gsa(std::string_view talker, const Fields& f) {
        if (f.count < 17) return NmeaSkip::Truncated;
        const bool has_system = f.count >= 18;
        // The index of the first of the three DOP fields, counted from the end: 17 fields give 17
        // - 3 = 14, and 18 with the system number give 18 - 4 = 14. The satellites lie between
        // index 2 and it, twelve in both cases.
        const std::size_t dops = f.count - (has_system ? 4 : 3);
        const auto system = has_system ? nmea::integer(f[f.count - 1]) : Field<std::int64_t>{};
        if (system.bad) return NmeaSkip::BadField;
        // A system number that names no known system spoils the sentence, while an empty one falls
        // back to the talker.
        if (system.value && !nmea::system_constellation(*system.value)) return NmeaSkip::BadField;
        const auto known = sentence_constellation(talker, system);
        // Gathered here first, so a bad field further on leaves the epoch untouched.
        std::array<nmea::SatelliteId, nmea::MAX_FIELDS> ids;  // filled up to `count`
        std::size_t count = 0;
        for (std::size_t i = 2; i < dops; ++i) {
            std::int64_t number = nmea::short_number(f[i]);
            if (number == nmea::SHORT_EMPTY) continue;
            if (number == nmea::SHORT_OTHER) {
                const auto read = nmea::integer(f[i]);
                if (read.bad) return NmeaSkip::BadField;
                number = read.value.value_or(0);
            }
            const auto id = nmea::satellite_id(known, number);
            if (!id) return NmeaSkip::BadField;
            ids[count++] = *id;
        }
        // The DOPs are parsed just to check them; their values are not kept.
        for (std::size_t i = dops; i < dops + 3; ++i) {
            if (nmea::number(f[i]).bad) return NmeaSkip::BadField;
        }
        if (!epoch) return NmeaSkip::NoEpoch;
        epoch->has_data = true;
        epoch->has_satellites = true;
        for (std::size_t i = 0; i < count; ++i) epoch->used.emplace_back(ids[i].constellation, ids[i].prn);
        return std::nullopt;
    }

    std::optional<NmeaSkip> gsv(std::string_view talker, const Fields& f) {
        if (f.count < 3) return NmeaSkip::Truncated;
        // These three fields must be numbers or empty, but their values are not used. Each GSV is
        // applied on its own, whether or not the rest of its group arrives.
        for (std::size_t i = 0; i < 3; ++i) {
            if (nmea::short_number(f[i]) == nmea::SHORT_OTHER && nmea::integer(f[i]).bad)
                return NmeaSkip::BadField;
        }
        // After three leading fields come groups of four, with one field left over for the signal:
        // 19 fields make 4 groups, 20 make 4 groups and a signal, and 21 leave two over and count
        // as truncated.
        const std::size_t groups = (f.count - 3) / 4;
        const bool has_signal = (f.count - 3) % 4 == 1;
        if ((f.count - 3) % 4 > 1) return NmeaSkip::Truncated;
        if (has_signal && !f[f.count - 1].empty() && hex_digit(f[f.count - 1][0]) < 0)
            return NmeaSkip::BadField;
        // GSV is given no system number here, so the talker or the PRN decides.
        const auto known = sentence_constellation(talker, {});
        // The satellites as read, applied once the whole sentence has parsed; filled only
        // up to `count` (clearing the table would cost more than the sentence). An absent
        // value is NaN, which no field reads as.
        struct Entry {
            nmea::SatelliteId id;
            float elevation, azimuth, snr;
        };
        std::array<Entry, (nmea::MAX_FIELDS - 3) / 4> entries;
        std::size_t count = 0;
        bool bad = false;
        for (std::size_t g = 0; g < groups; ++g) {
            const std::size_t at = 3 + 4 * g;
            std::int64_t number = nmea::short_number(f[at]);
            const bool present = number != nmea::SHORT_EMPTY;
            if (number == nmea::SHORT_OTHER) {
                const auto read = nmea::integer(f[at]);
                if (read.bad) return NmeaSkip::BadField;
                number = read.value.value_or(0);
            }
            // Parsed even when the PRN is empty, so bad text in such a group still rejects the
            // sentence. `bad` collects over the three calls and is tested once.
            const float elevation = gsv_value(f[at + 1], bad);
            const float azimuth = gsv_value(f[at + 2], bad);
            const float snr = gsv_value(f[at + 3], bad);
            if (bad) return NmeaSkip::BadField;
            if (!present) continue;
            const auto id = nmea::satellite_id(known, number);
            if (!id) return NmeaSkip::BadField;
            entries[count++] = Entry{*id, elevation, azimuth, snr};
        }
        if (!epoch) return NmeaSkip::NoEpoch;
        epoch->has_data = true;
        epoch->has_satellites = true;
        for (std::size_t i = 0; i < count; ++i) {
            const Entry& entry = entries[i];
            Satellite& s = slots.find_or_add(epoch->satellites, entry.id.constellation, entry.id.prn);
            // A satellite can be listed several times in an epoch. The first elevation and azimuth
            // stay, and the strongest SNR wins: 38, then 44, then 41 leaves 44.
            if (!s.elevation && !std::isnan(entry.elevation)) s.elevation = entry.elevation;
            if (!s.azimuth && !std::isnan(entry.azimuth)) s.azimuth = entry.azimuth;
            if (!std::isnan(entry.snr) && (!s.snr || entry.snr > *s.snr)) s.snr = entry.snr;
        }
        return std::nullopt;
    }

    // An elevation, azimuth or SNR of GSV as a float, NaN when absent; `bad` set for text
    // that does not parse.
    static float gsv_value(std::string_view text, bool& bad) {
        // Non-negative results are the number itself, and negative ones say why there is none.
        // Text that is neither short nor empty goes to the slower nmea::number.
        const int value = nmea::short_number(text);
        if (value >= 0) return static_cast<float>(value);
        if (value == nmea::SHORT_EMPTY) return std::numeric_limits<float>::quiet_NaN();
        const Field<double> read = nmea::number(text);
        bad = bad || read.bad;
        return read.value ? static_cast<float>(*read.value) : std::numeric_limits<float>::quiet_NaN();
    }

    // ---- Epochs ----------------------------------------------------------------------

    void close_epoch() {
        if (!epoch) return;
        Epoch e = std::move(*epoch);
        epoch.reset();
        // The satellites in the fix, before the epoch's slots are cleared.
        for (const auto& [constellation, prn] : e.used)
            slots.find_or_add(e.satellites, constellation, prn).in_fix = true;
        slots.clear(e.satellites);
        // Like the clearing above, this must come before satellite_report moves the list away.
        last_satellites = e.satellites.size();
        last_used = e.used.size();
        if (e.day) {
            current_day = e.day;
        } else if (current_day && e.time_of_day + HALF_DAY < last_time_of_day) {
            ++*current_day;  // past midnight before the next date
        }
        // Updated for every epoch closed, even one dropped below, so that a midnight passing
        // during epochs without position is not missed.
        last_time_of_day = e.time_of_day;
        // The waiting epochs go out before this one, so the rows keep the order of the input.
        if (current_day && !undated.empty()) date_undated(*current_day, e.time_of_day);
        if (!e.has_data) return;
        // Without a position there is no row, and the satellites of the epoch are dropped with it.
        // The day found above remains in force.
        if (e.position == PositionSource::None) {
            ++track.stats.epochs_without_position;
            return;
        }
        NavFix fix;
        fix.lat = e.lat;
        fix.lon = e.lon;
        fix.sys_time = timestamp_of(e.host_micros);
        fix.heading = e.course;
        fix.speed_mps = e.speed_mps;
        fix.eph_m = e.eph_m;
        std::optional<SatelliteReport> report;
        if (e.has_satellites) report = satellite_report(e);
        if (current_day) {
            emit(std::move(fix), std::move(report), *current_day * MICROS_PER_DAY + e.time_of_day);
        } else {
            undated.push_back(Undated{std::move(fix), std::move(report), e.time_of_day});
        }
    }

    static SatelliteReport satellite_report(Epoch& e) {
        SatelliteReport report;
        report.tracked = std::move(e.satellites);
        return report;
    }

    // Writes one row, with GPS time if `gps_micros` is given and converts, and host time if the
    // fix has one. A fix with neither has no place in time and is counted as left out.
    void emit(NavFix fix, std::optional<SatelliteReport> report, std::optional<std::int64_t> gps_micros) {
        if (gps_micros) fix.gps_time = from_unix_micros(*gps_micros);
        if (!fix.gps_time && !fix.sys_time) {
            ++track.stats.epochs_without_time;
            return;
        }
        // The report gets the same two times as its fix, so both belong to the same moment.
        if (report) {
            report->gps_time = fix.gps_time;
            report->sys_time = fix.sys_time;
        }
        note_order(fix);
        columns::append_point(track.columns, fix, report ? &*report : nullptr);
    }

    // Whether the rows still rise strictly in one kind of time, so the columns need no
    // sorting and no report can belong to another row.
    void note_order(const NavFix& fix) {
        const bool by_gps = fix.gps_time.has_value();
        // Reading sys_time is sound because emit has already refused fixes that have neither time.
        const Timestamp primary = by_gps ? *fix.gps_time : *fix.sys_time;
        // Equal times, a step back or a change between GPS and host time clears the flag, and it
        // is not set again. NmeaTrack::finish then takes the slower way through the builder.
        if (last_primary && (by_gps != last_by_gps || primary <= *last_primary)) track.in_time_order = false;
        last_primary = primary;
        last_by_gps = by_gps;
    }

    // The epochs before the first date, given `first_day`: the day before when their
    // time of day lies more than half a day after the dated epoch's.
    void date_undated(std::int64_t first_day, std::int64_t first_time_of_day) {
        for (Undated& u : undated) {
            // If the first dated epoch is at 00:00:10, a waiting one at 23:59:50 gives 86390 s >
            // 43210 s and belongs to the day before, while one at 00:00:05 gets the same day.
            const std::int64_t d = u.time_of_day > first_time_of_day + HALF_DAY ? first_day - 1 : first_day;
            emit(std::move(u.fix), std::move(u.report), d * MICROS_PER_DAY + u.time_of_day);
        }
        undated.clear();
    }

    // The order matters: a last line without newline may still belong to the open epoch, and
    // closing that epoch may bring the date the waiting ones need. Those left go out with host
    // time alone, and the summary comes once the counts are final.
    NmeaTrack finish() {
        if (!carry.empty() || carry_too_long) take_carry();
        close_epoch();
        for (Undated& u : undated) emit(std::move(u.fix), std::move(u.report), std::nullopt);
        undated.clear();
        log_summary();
        return std::move(track);
    }

    void log_summary() const {
        const NmeaStats& stats = track.stats;
        if (stats.skipped_lines() == 0 && stats.epochs_without_position == 0 &&
            stats.epochs_without_time == 0) {
            return;
        }
        NAVOLITH_LOG(LOG_CONVERT, LogLevel::Warning, summary_text());
    }

    std::string summary_text() const {
        const NmeaStats& stats = track.stats;
        std::string text = options.source + ": ";
        // Empty until a part has been written, so "; " appears between parts and not before the
        // first.
        std::string_view separator;
        if (const std::uint64_t skipped = stats.skipped_lines(); skipped > 0) {
            text += std::to_string(skipped) + " line(s) skipped:";
            std::string_view comma = " ";
            for (std::size_t k = 0; k < NMEA_SKIP_KINDS; ++k) {
                const NmeaSkipCount& kind = stats.skipped[k];
                if (kind.count == 0) continue;
                text += std::string(comma) + std::to_string(kind.count) + " " +
                        std::string(nmea_skip_text(static_cast<NmeaSkip>(k))) + " (line";
                text += kind.first_lines.size() > 1 ? "s " : " ";
                for (std::size_t i = 0; i < kind.first_lines.size(); ++i) {
                    text += (i ? ", " : "") + std::to_string(kind.first_lines[i]);
                }
                // The dots show that more lines were skipped than skip() kept numbers for.
                text += kind.count > kind.first_lines.size() ? ", ...)" : ")";
                comma = ", ";
            }
            separator = "; ";
        }
        if (stats.epochs_without_position > 0) {
            text += std::string(separator) + std::to_string(stats.epochs_without_position) +
                    " epoch(s) without a valid position left out";
            separator = "; ";
        }
        if (stats.epochs_without_time > 0) {
            text += std::string(separator) + std::to_string(stats.epochs_without_time) +
                    " epoch(s) without a date or host time left out";
        }
        return text;
    }
};

NmeaParser::NmeaParser(NmeaOptions options) : state_(std::make_unique<State>(std::move(options))) {}
// Defaulted here, where State is complete, because the unique_ptr needs the full type to delete
// it.
NmeaParser::~NmeaParser() = default;
NmeaParser::NmeaParser(NmeaParser&&) noexcept = default;
NmeaParser& NmeaParser::operator=(NmeaParser&&) noexcept = default;

void NmeaParser::feed(std::string_view block) {
    state_->feed(block);
}

// Callable just on an rvalue, as in std::move(parser).finish(): the track is moved out, so the
// parser has nothing left to give.
NmeaTrack NmeaParser::finish() && {
    return state_->finish();
}

NmeaTrack parse_nmea(std::string_view text, NmeaOptions options) {
    NmeaParser parser(std::move(options));
    parser.feed(text);
    return std::move(parser).finish();
}

std::vector<NavFix> NmeaTrack::fixes() const {
    const NavFile view(columns);
    std::vector<NavFix> out;
    for (std::size_t i = 0; i < view.point_count(); ++i) out.push_back(view.fix(i));
    return out;
}

std::vector<SatelliteReport> NmeaTrack::reports() const {
    const NavFile view(columns);
    std::vector<SatelliteReport> out;
    for (std::size_t r = 0; r < view.reports().size(); ++r) out.push_back(view.report(r));
    return out;
}

// Uses up the track, whose columns are set back to empty. Each report is added right after the fix
// of its row, and rows without one add the fix alone.
void NmeaTrack::add_to(NavFileBuilder& builder) && {
    const NavFile view(std::move(columns));
    columns = {};
    builder.reserve_fixes(view.point_count());
    for (std::size_t i = 0; i < view.point_count(); ++i) {
        builder.add_fix(view.fix(i));
        if (const auto r = view.report_of_point(i)) builder.add_report(view.report(*r));
    }
}

// Columns in strict time order become the file directly. Otherwise the rows are fed through a
// builder, which takes over the meta and whose errors, if any, are returned.
std::expected<NavFile, BuildError> NmeaTrack::finish(std::optional<Meta> meta) && {
    if (!in_time_order) {
        NavFileBuilder builder;
        builder.set_lenient_errors();
        if (meta) builder.set_meta(std::move(*meta));
        std::move(*this).add_to(builder);
        return std::move(builder).finish();
    }
    columns.meta = std::move(meta).value_or(Meta{});
    // This path does without the builder, so the provenance is stamped and the satellite warnings
    // are logged here.
    stamp_provenance(columns.meta);
    NavFile file(std::move(columns));
    columns = {};
    log_satellite_findings(file);
    return file;
}

}  // namespace navolith
