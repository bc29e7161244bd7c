#pragma once
// NMEA 0183 import: a streaming parser fed blocks of a receiver log, which assembles the
// sentences of each epoch into one fix and one satellite report.
//
// Sentences read: GGA, RMC, GNS, GSA, GSV, VTG, ZDA and GST from every talker (GP, GL,
// GA, GB, BD, GQ, GI, GN), with the NMEA 4.10/4.11 system and signal ID fields.
//
// Epochs. A sentence with a UTC time of day (GGA, RMC, GNS, GST, ZDA) whose time differs
// from the current epoch's opens a new epoch; a sentence without one (GSA, GSV, VTG)
// belongs to the epoch of the last timed sentence before it (sentences before the first
// timed one are counted as lines without an epoch). The date comes from RMC or ZDA and is
// carried to the later epochs; a time of day more than 12 hours before the previous one
// is taken for the next day. Epochs before the first date get it once it arrives (the
// day before when their time of day is later than the dated epoch's).
//
// The fix of an epoch: the position of GGA (quality above 0), else GNS (a mode other
// than all 'N'), else RMC (status 'A'); speed and course of RMC, else VTG; the accuracy
// radius `eph_m` = sqrt(sd_lat^2 + sd_lon^2) of GST. Its `gps_time` is date and time of
// day; its `sys_time` the host time of the epoch's first line, when lines carry one. An
// epoch without a valid position gives neither fix nor report (counted and logged).
//
// The report of an epoch: each satellite of the GSV sentences with elevation, azimuth
// and SNR; a satellite the GSA sentences list as used in the fix is `in_fix` (one listed
// by GSA but not in view is added with no measurements). A satellite seen on several
// signals (GSV with different signal IDs) is kept once: elevation and azimuth of the
// first sentence that gives them, the strongest SNR. Constellation comes from the
// system ID where given, else the talker, else (GP, GN) the PRN range; PRNs are brought
// to the numbering of the data model (GLONASS 65-96 -> 1-32, Galileo 301-336 -> 1-36,
// BeiDou 201-263 and 401-463 -> 1-63, QZSS 193-202 -> 1-10); SBAS 33-64 stays GPS.
//
// Lines. A line is "[prefix]$TTSSS,...*HH" ended by LF or CRLF; blank lines are ignored.
// The prefix, when present, is the host time per `NmeaOptions::host_time`. Lines with a
// bad checksum, none (truncated), an unknown sentence, a field that does not parse, a
// prefix that does not match, or more than MAX_LINE bytes are counted and skipped; the
// summary record names the first line numbers of each kind.

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "navolith/builder.hpp"
#include "navolith/errors.hpp"
#include "navolith/nav_file.hpp"
#include "navolith/records.hpp"
#include "navolith/timestamp.hpp"

namespace navolith {

inline constexpr std::string_view LOG_CONVERT = "navolith_sdk.convert";

struct NmeaOptions {
    // How a line's host-time prefix reads: literal text around one of the fields {ms}
    // (milliseconds since the epoch), {s} (seconds since the epoch, with a fraction) or
    // {iso} (an RFC 3339 date-time). The default takes the "1700000000123,$GPGGA..." of
    // phone logs. Lines starting with '$' have no prefix.
    std::string host_time = "{ms},";
    // The name of the input in log records.
    std::string source = "<nmea>";
};

// Why a line was skipped.
enum class NmeaSkip : std::uint8_t {
    Checksum,         // the checksum does not match
    Truncated,        // no "*HH" checksum, or too few fields
    UnknownSentence,  // a sentence this parser does not read, or not a sentence at all
    BadField,         // a field that should hold a number, time or date does not
    HostTime,         // the prefix does not match the host-time pattern
    TooLong,          // more than MAX_LINE bytes
    NoEpoch,          // a sentence without time before the first timed one
};
inline constexpr std::size_t NMEA_SKIP_KINDS = 7;

// The words of a skip kind in the log and in Python ("bad checksum", ...).
std::string_view nmea_skip_text(NmeaSkip kind);

struct NmeaSkipCount {
    std::uint64_t count = 0;
    std::vector<std::uint64_t> first_lines;  // 1-based, at most NMEA_LINES_NAMED
};
inline constexpr std::size_t NMEA_LINES_NAMED = 5;

struct NmeaStats {
    std::uint64_t lines = 0;      // lines read, blank ones included
    std::uint64_t sentences = 0;  // sentences used
    std::uint64_t epochs_without_position = 0;
    std::uint64_t epochs_without_time = 0;  // no date ever and no host time
    std::array<NmeaSkipCount, NMEA_SKIP_KINDS> skipped{};
    std::uint64_t skipped_lines() const;
};

// What a log holds, as the columns of a file's points, reports and satellites, filled
// epoch by epoch (each report on its own fix's row).
struct NmeaTrack {
    NavFileColumns columns;
    // Every fix has a receiver time (or every fix only a host time), strictly rising: the
    // columns are already a finished content's.
    bool in_time_order = true;
    NmeaStats stats;

    std::size_t fix_count() const { return columns.points.size(); }
    // The fixes and reports as records, in log order.
    std::vector<NavFix> fixes() const;
    std::vector<SatelliteReport> reports() const;
    // Hands the fixes and reports to `builder`.
    void add_to(NavFileBuilder& builder) &&;
    // The finished file with `meta`: the columns themselves when in time order (the
    // satellite findings logged as the builder logs them), else through a lenient builder.
    [[nodiscard]] std::expected<NavFile, BuildError> finish(std::optional<Meta> meta) &&;
};

class NmeaParser {
  public:
    static constexpr std::size_t MAX_LINE = 1024;

    explicit NmeaParser(NmeaOptions options = {});
    ~NmeaParser();
    NmeaParser(NmeaParser&&) noexcept;
    NmeaParser& operator=(NmeaParser&&) noexcept;

    // Reads the complete lines of `block`; a partial last line waits for the next block.
    void feed(std::string_view block);
    // Reads the last line, closes the last epoch and logs one warning record when lines
    // or epochs were left out. Consumes the parser.
    NmeaTrack finish() &&;

  private:
    struct State;
    std::unique_ptr<State> state_;
};

// The whole of `text` through one parser.
NmeaTrack parse_nmea(std::string_view text, NmeaOptions options = {});

// NMEA's XOR checksum of the characters between '$' and '*'.
std::uint8_t nmea_checksum(std::string_view body);

}  // namespace navolith
