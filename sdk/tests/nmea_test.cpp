// The NMEA parser on hand-made logs: epoch assembly, dates, satellites, bad lines.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "navolith/builder.hpp"
#include "navolith/nmea.hpp"
#include "navolith/quality.hpp"
#include "support/log_capture.hpp"

namespace navolith {
namespace {

using testing::LogCapture;

// "$BODY*HH" with the right checksum.
std::string sentence(const std::string& body) {
    // Room for two hex digits and the terminating null; the format pads with a zero, so a sum of 5
    // is written as 05. The sum covers the body alone, without the dollar sign and the star.
    char sum[4];
    std::snprintf(sum, sizeof sum, "%02X", nmea_checksum(body));
    return "$" + body + "*" + sum;
}

// Each body becomes a full line ending in CR LF. The prefix goes before the dollar sign, where a
// logging host puts its own time, and is not part of the checksum.
std::string log_of(const std::vector<std::string>& bodies, const std::string& prefix = "") {
    std::string text;
    for (const auto& body : bodies) text += prefix + sentence(body) + "\r\n";
    return text;
}

std::int64_t micros(const Timestamp& t) {
    return to_unix_micros(t);
}

// 2024-03-10 as days since the epoch, times 86400 s, in microseconds.
constexpr std::int64_t DAY_2024_03_10 = 19792LL * 86'400'000'000LL;

// One epoch at 12:35:19.50 as a multi-constellation receiver writes it. RMC's latitude differs
// from GGA's in the last digit, so a test can tell which one was kept. GPS satellite 4 appears in
// two GSV groups with SNR 46 and 48, and the GSA lines end in a system ID, 1 for GPS and 2 for
// GLONASS.
const std::vector<std::string> MULTI_EPOCH = {
    "GNRMC,123519.50,A,4807.0381,N,01131.0002,E,22.4,84.4,100324,3.1,W,A,V",
    "GNVTG,84.4,T,,M,22.4,N,41.5,K,A",
    "GNGGA,123519.50,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,",
    "GNGSA,A,3,04,05,09,,,,,,,,,,1.8,1.0,1.5,1",
    "GNGSA,A,3,66,,,,,,,,,,,,1.8,1.0,1.5,2",
    "GPGSV,2,1,05,04,40,083,46,05,17,308,41,09,07,344,39,12,77,168,,1",
    "GPGSV,2,2,05,34,30,200,33,1",
    "GPGSV,1,1,01,04,40,083,48,8",
    "GLGSV,1,1,02,66,55,120,44,67,10,010,,1",
    "GAGSV,1,1,01,11,22,222,35,7",
    "GNGST,123519.50,0.5,1.2,0.8,45.0,3.0,4.0,5.0",
};

TEST(NmeaParser, OneEpochMakesOneFixAndOneReport) {
    const NmeaTrack track = parse_nmea(log_of(MULTI_EPOCH));
    ASSERT_EQ(track.fix_count(), 1u);
    ASSERT_EQ(track.reports().size(), 1u);
    const auto fixes = track.fixes();
    const auto reports = track.reports();
    const NavFix& fix = fixes[0];
    // NMEA writes degrees and minutes run together: 4807.038 is 48 degrees and 7.038 minutes. The
    // comparison is exact, so the parser has to reach the same double as this expression.
    EXPECT_EQ(fix.lat, 48.0 + 7.038 / 60.0);  // GGA wins over RMC's more precise position
    EXPECT_EQ(fix.lon, 11.0 + 31.0 / 60.0);
    EXPECT_EQ(micros(*fix.gps_time), DAY_2024_03_10 + (12 * 3600 + 35 * 60 + 19) * 1'000'000LL + 500'000);
    EXPECT_FALSE(fix.sys_time);
    // RMC gives speed in knots; a knot is 1852 metres an hour, so 22.4 becomes about 11.52 m/s.
    EXPECT_EQ(*fix.speed_mps, 22.4 * (1852.0 / 3600.0));
    EXPECT_EQ(*fix.heading, 84.4);
    EXPECT_EQ(*fix.eph_m, 5.0);  // hypot(3, 4)

    const SatelliteReport& report = reports[0];
    EXPECT_EQ(report.gps_time, fix.gps_time);
    const auto sat = [](Constellation c, std::uint32_t prn, bool used, std::optional<float> el,
                        std::optional<float> az,
                        std::optional<float> snr) { return Satellite{c, prn, used, el, az, snr}; };
    // The order is part of the check. Satellites stand in the order GSV lists them, although the
    // GSA lines came first: GLONASS 66 is already named as used there, yet follows GPS 34. Its
    // number becomes 66 - 64 = 2, and an empty SNR field becomes an absent value, not zero.
    const std::vector<Satellite> expected = {
        sat(Constellation::Gps, 4, true, 40, 83, 48),  // on two signals: the stronger SNR
        sat(Constellation::Gps, 5, true, 17, 308, 41),
        sat(Constellation::Gps, 9, true, 7, 344, 39),
        sat(Constellation::Gps, 12, false, 77, 168, std::nullopt),
        sat(Constellation::Gps, 34, false, 30, 200, 33),  // SBAS stays GPS
        sat(Constellation::Glonass, 2, true, 55, 120, 44),
        sat(Constellation::Glonass, 3, false, 10, 10, std::nullopt),
        sat(Constellation::Galileo, 11, false, 22, 222, 35),
    };
    EXPECT_EQ(report.tracked, expected);
    EXPECT_EQ(track.stats.sentences, MULTI_EPOCH.size());
    EXPECT_EQ(track.stats.skipped_lines(), 0u);
}

TEST(NmeaParser, ConstellationsFromTalkersSystemsAndNumbers) {
    // Older single-talker logs number every system in one range; GSA without a system ID
    // takes its talker; a satellite used but not in view is added without measurements.
    const NmeaTrack track = parse_nmea(log_of({
        "GPGGA,000001,0100.0,N,00140.0,W,1,08,0.9,0,M,0,M,,",
        "GPRMC,000001,A,0100.0,N,00140.0,W,0.0,,010120,,",
        "GPGSV,1,1,04,70,10,100,30,305,20,200,31,405,30,300,32,195,40,40,33",
        "BDGSV,1,1,01,203,11,11,11",
        "GQGSA,A,3,194,,,,,,,,,,,,2.0,1.0,1.7",
    }));
    ASSERT_EQ(track.reports().size(), 1u);
    const auto reports = track.reports();
    std::vector<std::pair<Constellation, std::uint32_t>> ids;
    for (const Satellite& s : reports[0].tracked) ids.emplace_back(s.constellation, s.prn);
    // The numbers lose their system's offset: 70 - 64 = 6, 305 - 300 = 5, 405 - 400 = 5, 195 - 192
    // = 3 and 203 - 200 = 3. The number's range outweighs the GP talker. The list is not sorted;
    // 194, known from GSA alone, comes last as QZSS 2.
    const std::vector<std::pair<Constellation, std::uint32_t>> expected = {
        {Constellation::Glonass, 6}, {Constellation::Galileo, 5}, {Constellation::BeiDou, 5},
        {Constellation::Qzss, 3},    {Constellation::BeiDou, 3},  {Constellation::Qzss, 2},
    };
    EXPECT_EQ(ids, expected);
    EXPECT_TRUE(track.reports()[0].tracked.back().in_fix);
    EXPECT_FALSE(track.reports()[0].tracked.back().elevation);
    // West makes the whole value negative, minutes included: 1 degree 40 minutes west is -1.667,
    // not -1 plus the minutes.
    EXPECT_EQ(track.fixes()[0].lon, -1.0 - 40.0 / 60.0);
    EXPECT_EQ(track.fixes()[0].lat, 1.0);
}

TEST(NmeaParser, DatesCarryPastMidnightAndBackToEarlierEpochs) {
    const NmeaTrack track = parse_nmea(log_of({
        "GPGGA,235958,0100.0,N,00100.0,E,1,08,0.9,0,M,0,M,,",  // before the first date
        "GPGGA,235959,0100.0,N,00100.0,E,1,08,0.9,0,M,0,M,,",
        "GPRMC,235959,A,0100.0,N,00100.0,E,1.0,,311299,,",        // 1999-12-31
        "GPGGA,000000.25,0100.0,N,00100.0,E,1,08,0.9,0,M,0,M,,",  // the next day
        "GPZDA,000001,05,06,2031,,",
        "GPGGA,000001,0100.0,N,00100.0,E,1,08,0.9,0,M,0,M,,",
    }));
    constexpr std::int64_t DAY = 86'400'000'000LL;
    // Day numbers since 1970-01-01: 2000-01-01 is day 10957, so the last day of 1999 is 10956.
    const std::int64_t dec31 = 10956 * DAY;
    const std::int64_t jun05_2031 = 22435 * DAY;
    // Six sentences make four fixes: RMC at 23:59:59 joins the GGA of that second, and ZDA brings
    // only a date for the GGA at 00:00:01.
    ASSERT_EQ(track.fix_count(), 4u);
    // This epoch was complete before any date had been read, so the date from the following epoch
    // has to be applied backwards to it.
    EXPECT_EQ(micros(*track.fixes()[0].gps_time), dec31 + 86'398'000'000LL);
    EXPECT_EQ(micros(*track.fixes()[1].gps_time), dec31 + 86'399'000'000LL);
    // The time of day falls from 23:59:59 to 00:00:00.25 with no new date in between, which counts
    // as passing midnight, so the day goes up by one.
    EXPECT_EQ(micros(*track.fixes()[2].gps_time), dec31 + DAY + 250'000);
    // The ZDA date replaces the one carried forward, which would have given 2000-01-01.
    EXPECT_EQ(micros(*track.fixes()[3].gps_time), jun05_2031 + 1'000'000);
    EXPECT_EQ(*track.fixes()[1].speed_mps, 1852.0 / 3600.0);  // RMC after GGA in the same epoch
    // Speed belongs to the epoch that reported it; this epoch has only a GGA, and the speed of the
    // one before must not leak into it.
    EXPECT_FALSE(track.fixes()[2].speed_mps);
}

TEST(NmeaParser, HostTimePrefixes) {
    const std::vector<std::string> bodies = {
        "GPGGA,120000,0100.0,N,00100.0,E,1,08,0.9,0,M,0,M,,",
        "GPGSV,1,1,01,07,45,090,40",
        "GPGGA,120001,0100.0,N,00100.0,E,1,08,0.9,0,M,0,M,,",
    };
    struct Case {
        std::string pattern;
        std::string first, second;
        std::int64_t first_micros, second_micros;
    };
    // The three placeholders are milliseconds, seconds with a fraction and ISO 8601, each with
    // different literal text around it. All come out in microseconds: 1700000000.5 seconds is
    // 1,700,000,000,500,000.
    const std::vector<Case> cases = {
        {"{ms},", "1700000000123,", "1700000001123,", 1'700'000'000'123'000, 1'700'000'001'123'000},
        {"t={s} ", "t=1700000000.5 ", "t=1700000001.25 ", 1'700'000'000'500'000, 1'700'000'001'250'000},
        {"[{iso}] ", "[2023-11-14T22:13:20Z] ", "[2023-11-14T22:13:21.5Z] ", 1'700'000'000'000'000,
         1'700'000'001'500'000},
    };
    for (const Case& c : cases) {
        // The GSV line carries the first GGA's prefix and no time of its own, so it falls into the
        // epoch that is open. The second epoch has no satellites and therefore yields no report.
        const std::string text = c.first + sentence(bodies[0]) + "\n" + c.first + sentence(bodies[1]) + "\n" +
                                 c.second + sentence(bodies[2]) + "\n";
        NmeaOptions options;
        options.host_time = c.pattern;
        const NmeaTrack track = parse_nmea(text, options);
        ASSERT_EQ(track.fix_count(), 2u) << c.pattern;
        EXPECT_FALSE(track.fixes()[0].gps_time);  // no date in the log
        EXPECT_EQ(micros(*track.fixes()[0].sys_time), c.first_micros) << c.pattern;
        EXPECT_EQ(micros(*track.fixes()[1].sys_time), c.second_micros) << c.pattern;
        ASSERT_EQ(track.reports().size(), 1u);
        EXPECT_EQ(track.reports()[0].sys_time, track.fixes()[0].sys_time);
    }
}

TEST(NmeaParser, SatelliteFieldsInEveryWrittenForm) {
    // GSV's and GSA's numbers are mostly one to three digits, read on a short path; every
    // other form must read as any number field does.
    const std::string gga = "GPGGA,120000,0100.0,N,00100.0,E,1,08,0.9,0,M,0,M,,";
    // The defaults describe a satellite without measurements, which is what a GSA line gives, so
    // those cases need to state only the number.
    struct Case {
        std::string line;
        bool read;  // else skipped as a bad field
        std::uint32_t prn = 0;
        std::optional<float> elevation{}, azimuth{}, snr{};
        Constellation constellation = Constellation::Gps;
    };
    // Leading zeros, a plus sign, a fraction and an exponent are valid: 0070 reads as 70 and thus
    // GLONASS 6, and 1e2 as 100. A trailing letter, a minus sign on a satellite number, a second
    // decimal point or a bad message number makes the line a bad field.
    const std::vector<Case> cases = {
        {"GPGSV,1,1,01,7,5,90,40", true, 7, 5.0f, 90.0f, 40.0f},
        {"GPGSV,1,1,01,007,045,090.5,+40", true, 7, 45.0f, 90.5f, 40.0f},
        {"GPGSV,1,1,01,0070,45,1e2,", true, 6, 45.0f, 100.0f, std::nullopt, Constellation::Glonass},
        {"GPGSV,1,1,01,12,,,", true, 12, std::nullopt, std::nullopt, std::nullopt},
        {"GPGSV,1,1,01,12,4a,090,40", false},
        {"GPGSV,1,1,01,-1,45,090,40", false},
        {"GPGSV,1,1,01,12,45,0.9.0,40", false},
        {"GPGSV,1,x,01,12,45,090,40", false},
        {"GPGSA,A,3,0004,,,,,,,,,,,,1.8,1.0,1.5", true, 4},
        {"GPGSA,A,3,4,,,,,,,,,,,,1.8,1.0,1.5", true, 4},
        {"GPGSA,A,3,4b,,,,,,,,,,,,1.8,1.0,1.5", false},
    };
    for (const Case& c : cases) {
        const NmeaTrack track = parse_nmea(log_of({gga, c.line}, "1700000000123,"));
        const auto& bad = track.stats.skipped[static_cast<std::size_t>(NmeaSkip::BadField)];
        // The exact count also shows that the GGA line in front is accepted and that a bad line is
        // counted once.
        EXPECT_EQ(bad.count, c.read ? 0u : 1u) << c.line;
        if (!c.read) continue;
        const auto reports = track.reports();
        ASSERT_EQ(reports.size(), 1u) << c.line;
        ASSERT_EQ(reports[0].tracked.size(), 1u) << c.line;
        const Satellite& s = reports[0].tracked[0];
        EXPECT_EQ(s.prn, c.prn) << c.line;
        EXPECT_EQ(s.constellation, c.constellation) << c.line;
        // Only GSA names the satellites used in the fix; one seen in GSV alone must stay unmarked.
        EXPECT_EQ(s.in_fix, c.line.starts_with("GPGSA")) << c.line;
        EXPECT_EQ(s.elevation, c.elevation) << c.line;
        EXPECT_EQ(s.azimuth, c.azimuth) << c.line;
        EXPECT_EQ(s.snr, c.snr) << c.line;
    }
}

TEST(NmeaParser, HostTimeOfEachLineWhenPrefixesRepeatAndChange) {
    // A prefix seen on the line before is not read again: one that differs in a digit, or
    // stops matching, must still be read.
    const std::string gga0 = sentence("GPGGA,120000,0100.0,N,00100.0,E,1,08,0.9,0,M,0,M,,");
    const std::string gga1 = sentence("GPGGA,120001,0100.0,N,00100.0,E,1,08,0.9,0,M,0,M,,");
    const std::string gga2 = sentence("GPGGA,120002,0100.0,N,00100.0,E,1,08,0.9,0,M,0,M,,");
    std::string text;
    // The second line repeats the first and joins its epoch. The third has a letter among the
    // digits and is skipped, so the 12:00:01 fix comes from the fourth. The last prefix is the one
    // before it with its final digit missing, so comparing only the leading characters would take
    // it for a repeat.
    for (const auto& [prefix, line] : std::vector<std::pair<std::string, std::string>>{
             {"1700000000123,", gga0},
             {"1700000000123,", gga0},
             {"17000000001x3,", gga1},
             {"1700000001123,", gga1},
             {"170000000112,", gga2},
         }) {
        text += prefix + line + "\n";
    }
    const NmeaTrack track = parse_nmea(text);
    EXPECT_EQ(track.stats.skipped[static_cast<std::size_t>(NmeaSkip::HostTime)].first_lines,
              (std::vector<std::uint64_t>{3}));
    ASSERT_EQ(track.fix_count(), 3u);
    EXPECT_EQ(micros(*track.fixes()[0].sys_time), 1'700'000'000'123'000);
    EXPECT_EQ(micros(*track.fixes()[1].sys_time), 1'700'000'001'123'000);
    // Twelve digits are still read as milliseconds, which puts this fix in 1975 instead of reusing
    // the host time of the line before.
    EXPECT_EQ(micros(*track.fixes()[2].sys_time), 170'000'000'112'000);
}

TEST(NmeaParser, BadLinesAreCountedNamedAndLogged) {
    const std::string good = sentence("GPGGA,120000,0100.0,N,00100.0,E,1,08,0.9,0,M,0,M,,");
    std::string bad_sum = good;
    // Swaps the last hex digit for one that surely differs: 0 becomes 1 and anything else becomes
    // 0.
    bad_sum[bad_sum.size() - 1] = bad_sum.back() == '0' ? '1' : '0';
    const std::string text = "\n" + bad_sum + "\n" +                                  // 2 checksum
                             good.substr(0, 20) + "\n" +                              // 3 truncated
                             sentence("GPGLL,0100.0,N,00100.0,E,120000,A") + "\n" +   // 4 unknown
                             sentence("GPGSV,1,1,01,07,45,090,40") + "\n" +           // 5 no epoch
                             good + "\n" +                                            // 6
                             sentence("GPGGA,1200,0100.0,N,00100.0,E,1,08") + "\n" +  // 7 bad field
                             "garbage\n" +                                            // 8 unknown
                             "12x," + good + "\n" +                                   // 9 host time
                             std::string(2000, 'x') + "\n" +                          // 10 too long
                             bad_sum + "\n" +                                         // 11 checksum
                             sentence("GPRMC,120001,V,,,,,,,010120,,") + "\n" +       // 12 no position
                             good;                                                    // 13, no newline
    // The capture has to exist before the parser runs, or the summary would be logged without
    // being seen.
    LogCapture capture;
    NmeaOptions options;
    options.source = "drive.nmea";
    NmeaParser parser(options);
    parser.feed(text);
    const NmeaTrack track = std::move(parser).finish();
    // The last line has no newline, so finish must still read what feed left pending; otherwise
    // there would be 12 lines and one fix.
    EXPECT_EQ(track.stats.lines, 13u);
    EXPECT_EQ(track.stats.skipped_lines(), 9u);
    EXPECT_EQ(track.stats.epochs_without_position, 1u);
    const auto& checksum = track.stats.skipped[static_cast<std::size_t>(NmeaSkip::Checksum)];
    EXPECT_EQ(checksum.count, 2u);
    EXPECT_EQ(checksum.first_lines, (std::vector<std::uint64_t>{2, 11}));
    const std::vector<std::string> expected = {
        "drive.nmea: 9 line(s) skipped: 2 bad checksum (lines 2, 11), 1 truncated (line 3), "
        "2 unknown sentence (lines 4, 8), 1 bad field (line 7), 1 host time not matching (line 9), "
        "1 too long (line 10), 1 before the first time (line 5); 1 epoch(s) without a valid position left "
        "out"};
    EXPECT_EQ(capture.messages(LOG_CONVERT), expected);
    // Line 12's time came between, so line 13 opens an epoch of its own.
    ASSERT_EQ(track.fix_count(), 2u);
    // Both fixes are at 12:00:00, with 12:00:01 between them. A step back of one second is not a
    // passed midnight, which would put the dates a day apart.
    EXPECT_EQ(track.fixes()[0].gps_time, track.fixes()[1].gps_time);
}

TEST(NmeaParser, FirstLinesNamedAreTheFirstFive) {
    std::string text;
    // Every line fails its checksum. The count goes on to 8 while the list of line numbers stops
    // at 5, and the message shows the rest as dots; this keeps a badly damaged log from filling
    // the summary.
    for (int i = 0; i < 8; ++i) text += "$GPGGA,bad*00\n";
    LogCapture capture;
    const NmeaTrack track = parse_nmea(text);
    const auto& checksum = track.stats.skipped[static_cast<std::size_t>(NmeaSkip::Checksum)];
    EXPECT_EQ(checksum.count, 8u);
    EXPECT_EQ(checksum.first_lines, (std::vector<std::uint64_t>{1, 2, 3, 4, 5}));
    EXPECT_EQ(
        capture.messages(LOG_CONVERT),
        std::vector<std::string>{"<nmea>: 8 line(s) skipped: 8 bad checksum (lines 1, 2, 3, 4, 5, ...)"});
}

TEST(NmeaParser, AnySplitIntoBlocksReadsTheSame) {
    // The line of 1500 characters is too long to be read. In small blocks it arrives in many
    // pieces, and it must still count as one line and one skip.
    std::string text =
        log_of(MULTI_EPOCH, "1700000000123,") + std::string(1500, 'y') + "\n" + log_of(MULTI_EPOCH);
    const NmeaTrack whole = parse_nmea(text);
    // A block of one byte cuts at every possible place, between CR and LF included; 1000 is
    // shorter than the long line, so even the largest block splits it.
    for (const std::size_t block : {1u, 2u, 7u, 64u, 1000u}) {
        NmeaParser parser;
        for (std::size_t at = 0; at < text.size(); at += block)
            parser.feed(std::string_view(text).substr(at, block));
        const NmeaTrack split = std::move(parser).finish();
        EXPECT_EQ(split.fixes(), whole.fixes()) << block;
        EXPECT_EQ(split.reports(), whole.reports()) << block;
        EXPECT_EQ(split.stats.lines, whole.stats.lines) << block;
        EXPECT_EQ(split.stats.skipped_lines(), 1u) << block;
    }
}

TEST(NmeaParser, TrackFinishesIntoAFileWithReportsOnTheirFixes) {
    // In time order the columns are the content; out of it the builder sorts them.
    const std::string twice =
        log_of(MULTI_EPOCH) + log_of({"GNGGA,123518,4807.0,N,01131.0,E,1,08,0.9,545.4,M,46.9,M,,"});
    for (const std::string& text : {log_of(MULTI_EPOCH), twice}) {
        NmeaTrack track = parse_nmea(text);
        // The added GGA is 1.5 seconds earlier than the epoch before it, so only the first text is
        // in order. The two texts are told apart by their size.
        EXPECT_EQ(track.in_time_order, text.size() != twice.size());
        NavFileBuilder builder;
        // Both add_to and finish consume the track they are called on, so each route needs its
        // own.
        NmeaTrack copy = track;
        std::move(copy).add_to(builder);
        const auto built = std::move(builder).finish();
        Meta meta;
        meta.title = "drive";
        const auto file = std::move(track).finish(meta);
        ASSERT_TRUE(file && built);
        // Only the points are compared, since the builder was given no title and the contents'
        // metadata differ.
        EXPECT_EQ(file->rows().points, built->rows().points);
        EXPECT_EQ(file->meta().title, "drive");
        EXPECT_TRUE(file->meta().sdk_version);
        // Once sorted, the late 12:35:18 epoch, which has no satellites, stands first, so the last
        // point is the one with eight in both texts.
        EXPECT_EQ(file->point(file->point_count() - 1).satellites->tracked.size(), 8u);
    }
}

// The fuzzer's seeds and findings: the first byte is the block size, the rest the log.
TEST(NmeaParser, FuzzInputsReadAlikeInBlocksAndFinish) {
    namespace fs = std::filesystem;
    int replayed = 0;
    for (const char* dir : {NAVOLITH_NMEA_SEEDS_DIR, NAVOLITH_NMEA_REGRESSIONS_DIR}) {
        for (const auto& entry : fs::directory_iterator(fs::path(dir))) {
            if (entry.path().extension() == ".md") continue;
            SCOPED_TRACE(entry.path().string());
            std::ifstream in(entry.path(), std::ios::binary);
            const std::string bytes{std::istreambuf_iterator<char>(in), {}};
            // An empty file has no first byte to take the block size from.
            if (bytes.empty()) continue;
            // The result lies between 1 and 64; a size of 0 would keep the loop below from
            // advancing. The cast keeps bytes from 0x80 up from turning negative where char is
            // signed: 0xFF gives 255 % 64 + 1 = 64.
            const std::size_t block = 1 + static_cast<unsigned char>(bytes[0]) % 64;
            const std::string_view text = std::string_view(bytes).substr(1);
            NmeaTrack whole = parse_nmea(text);
            NmeaParser parser;
            for (std::size_t at = 0; at < text.size(); at += block) parser.feed(text.substr(at, block));
            const NmeaTrack pieces = std::move(parser).finish();
            EXPECT_EQ(pieces.fixes(), whole.fixes());
            EXPECT_EQ(pieces.reports(), whole.reports());
            // Finishing consumes the track, so the comparisons with it come first. Any input has
            // to finish into a file, even one without a single fix.
            const auto file = std::move(whole).finish(std::nullopt);
            ASSERT_TRUE(file);
            EXPECT_EQ(fix_quality(*file).size(), file->point_count());
            ++replayed;
        }
    }
    // Without this floor the test would pass without checking anything if the directories held no
    // inputs.
    EXPECT_GE(replayed, 3);
}

}  // namespace
}  // namespace navolith
