/*
 * Checks the two stages of satellite validation: count_satellite_problems tallies problems over a
 * list of reports, and satellite_findings turns the tallies into texts with hints. Small helpers
 * build satellites and reports directly, then reduce the tallies to a map of non-zero checks.
 * Comparing whole maps proves both that the expected check fired and that no other did. Check
 * numbers start at 1 and follow the order of the tally array, which is also the order of the
 * findings, so inserting a check in the middle shifts the numbers used throughout.
 */
#include "navolith/satellite_checks.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <string>
#include <vector>

namespace navolith {
namespace {

constexpr float NaN = std::numeric_limits<float>::quiet_NaN();

// Leaves all three measurements absent, so only the PRN and duplicate checks can fire.
Satellite sat(Constellation c, std::uint32_t prn) {
    return Satellite{c, prn, false, {}, {}, {}};
}

// GPS PRN 7 passes the PRN checks, so a count from this satellite alone comes from its
// measurements.
Satellite gps7_with(std::optional<float> elevation, std::optional<float> azimuth, std::optional<float> snr) {
    return Satellite{Constellation::Gps, 7, true, elevation, azimuth, snr};
}

SatelliteReport report(std::vector<Satellite> tracked) {
    return SatelliteReport{std::move(tracked), Timestamp{}, std::nullopt};
}

// The counts of one report, as {check number: count} for the non-zero ones.
std::map<int, std::uint64_t> counts_of(const std::vector<SatelliteReport>& reports) {
    const SatelliteCheckCounts counts = count_satellite_problems(reports);
    std::map<int, std::uint64_t> nonzero;
    for (std::size_t i = 0; i < counts.counts.size(); ++i) {
        // Slot i holds check i + 1, so slot 15 becomes key 16.
        if (counts.counts[i] != 0) nonzero[static_cast<int>(i + 1)] = counts.counts[i];
    }
    return nonzero;
}

std::map<int, std::uint64_t> counts_of_one(Satellite s) {
    return counts_of({report({s})});
}

TEST(SatelliteChecks, PrnRangesByConstellation) {
    using C = Constellation;
    struct Case {
        C constellation;
        std::uint32_t prn;
        int check;  // 0: passes
    };
    // Values sit on both sides of each limit. GLONASS has two failing kinds: 65-96 gives check 4,
    // and anything else above 32 gives check 5, so 64 and 97 fall in 5 while 65 and 96 fall in 4.
    // PRN 0 gives check 1 whatever the constellation here.
    const Case cases[] = {
        {C::Gps, 0, 1},      {C::Glonass, 0, 1},  {C::Gps, 1, 0},      {C::Gps, 32, 0},
        {C::Gps, 33, 2},     {C::Gps, 64, 2},     {C::Gps, 65, 3},     {C::Gps, 4294967295u, 3},
        {C::Glonass, 32, 0}, {C::Glonass, 40, 5}, {C::Glonass, 64, 5}, {C::Glonass, 65, 4},
        {C::Glonass, 96, 4}, {C::Glonass, 97, 5}, {C::Galileo, 36, 0}, {C::Galileo, 37, 6},
        {C::BeiDou, 63, 0},  {C::BeiDou, 64, 7},  {C::NavIC, 14, 0},   {C::NavIC, 15, 8},
        {C::Qzss, 10, 0},    {C::Qzss, 11, 9},    {C::Qzss, 200, 9},
    };
    for (const Case& c : cases) {
        const auto counts = counts_of_one(sat(c.constellation, c.prn));
        if (c.check == 0) {
            EXPECT_TRUE(counts.empty()) << constellation_name(c.constellation) << " " << c.prn;
        } else {
            EXPECT_EQ(counts, (std::map<int, std::uint64_t>{{c.check, 1}}))
                << constellation_name(c.constellation) << " " << c.prn;
        }
    }
}

TEST(SatelliteChecks, MeasurementBoundaries) {
    struct Case {
        std::optional<float> elevation, azimuth, snr;
        int check;  // 0: passes
    };
    // NaN passes for elevation and SNR but fails for azimuth, so rewriting a range test in its
    // negated form can change the result. SNR strictly between 98.5 and 99.5 gives check 13 alone,
    // although it is also above 60; the two end points themselves give check 14. An azimuth of 360
    // fails, while an elevation of 90 and an SNR of 60 pass.
    const Case cases[] = {
        {0.0f, {}, {}, 0},   {90.0f, {}, {}, 0},   {-0.5f, {}, {}, 10},
        {90.5f, {}, {}, 11}, {NaN, {}, {}, 0},     {{}, 0.0f, {}, 0},
        {{}, 359.9f, {}, 0}, {{}, 360.0f, {}, 12}, {{}, -1.0f, {}, 12},
        {{}, NaN, {}, 12},   {{}, {}, 0.0f, 0},    {{}, {}, 60.0f, 0},
        {{}, {}, 61.0f, 14}, {{}, {}, 99.0f, 13},  {{}, {}, 98.6f, 13},
        {{}, {}, 99.4f, 13}, {{}, {}, 98.5f, 14},  {{}, {}, 99.5f, 14},
        {{}, {}, -0.1f, 15}, {{}, {}, NaN, 0},     {{}, {}, std::numeric_limits<float>::infinity(), 14},
    };
    for (const Case& c : cases) {
        const auto counts = counts_of_one(gps7_with(c.elevation, c.azimuth, c.snr));
        const auto expected =
            c.check == 0 ? std::map<int, std::uint64_t>{} : std::map<int, std::uint64_t>{{c.check, 1}};
        // -999 only marks an absent measurement in the failure output.
        EXPECT_EQ(counts, expected) << c.elevation.value_or(-999) << " " << c.azimuth.value_or(-999) << " "
                                    << c.snr.value_or(-999);
    }
}

TEST(SatelliteChecks, PrnZeroSkipsTheOtherTestsButNotTheDuplicateTest) {
    // With a non-zero PRN these measurements would give checks 10, 12 and 13. PRN 0 hides them,
    // yet two copies still form a duplicate pair: check 1 counts both satellites, check 16 counts
    // the report once.
    Satellite zero{Constellation::Gps, 0, false, -5.0f, 400.0f, 99.0f};
    EXPECT_EQ(counts_of_one(zero), (std::map<int, std::uint64_t>{{1, 1}}));
    EXPECT_EQ(counts_of({report({zero, zero})}), (std::map<int, std::uint64_t>{{1, 2}, {16, 1}}));
}

TEST(SatelliteChecks, DuplicatesCountOncePerReport) {
    using C = Constellation;
    // Only the first two reports count. The second has two repeated pairs but adds one. PRN 7
    // again in the third is no duplicate because pairs are compared within a report, and the
    // fourth shares a PRN across different constellations.
    const std::vector<SatelliteReport> reports = {
        report({sat(C::Gps, 7), sat(C::Gps, 7), sat(C::Glonass, 7)}),
        report({sat(C::Gps, 7), sat(C::Galileo, 3), sat(C::Gps, 7), sat(C::Galileo, 3)}),
        report({sat(C::Gps, 7)}),
        report({sat(C::Gps, 8), sat(C::Glonass, 8), sat(C::Galileo, 8)}),
        report({}),
    };
    EXPECT_EQ(counts_of(reports), (std::map<int, std::uint64_t>{{16, 2}}));
}

TEST(SatelliteChecks, CountsAddUpAcrossReportsAndSatellites) {
    using C = Constellation;
    // PRNs 40, 41 and 50 add up to 3 for check 2. The QZSS satellite gives checks 9, 11, 12 and 14
    // at once: a bad PRN other than 0 does not stop the measurement tests.
    const std::vector<SatelliteReport> reports = {
        report({sat(C::Gps, 40), sat(C::Gps, 41), gps7_with(-1.0f, 10.0f, 99.0f)}),
        report({sat(C::Gps, 50), Satellite{C::Qzss, 12, false, 95.0f, 360.0f, 70.0f}}),
    };
    EXPECT_EQ(counts_of(reports),
              (std::map<int, std::uint64_t>{{2, 3}, {9, 1}, {10, 1}, {11, 1}, {12, 1}, {13, 1}, {14, 1}}));
    EXPECT_TRUE(counts_of({}).empty());
}

TEST(SatelliteFindings, TableOrderAndVerbatimTexts) {
    SatelliteCheckCounts counts;
    // Gives each check its own non-zero count, from 100 down to 85, so no row is left out and a
    // count paired with the wrong text shows up.
    for (std::size_t i = 0; i < SATELLITE_CHECK_COUNT; ++i) counts.counts[i] = 100 - i;
    const auto findings = satellite_findings(counts);
    ASSERT_EQ(findings.size(), SATELLITE_CHECK_COUNT);
    // The degree and approximation signs are written as UTF-8 bytes. A hex escape takes in every
    // hex digit that follows it, so text starting with a digit or a letter from a to f cannot come
    // straight after one. Adjacent literals join into one string, so the odd line splits do not
    // affect the comparison.
    const std::pair<const char*, const char*> texts[] = {
        {"satellite(s) with PRN 0", "PRN 0 is reserved and undefined in NMEA"},
        {"GPS satellite(s) with PRN 33-64",
         "this range is reserved for SBAS (WAAS, EGNOS, MSAS, GAGAN) per NMEA; if these are SBAS satellites, "
         "tag "
         "them with the GPS constellation (SBAS is treated as a GPS PRN range in the data model)"},
        {"GPS satellite(s) with PRN > 64",
         "outside the valid NMEA GPS/SBAS range (1-64); check the source data"},
        {"GLONASS satellite(s) with PRN 65-96",
         "looks like an un-stripped NMEA 4.11 GNGSV system-PRN (slot + 64); expected format is slot numbers "
         "1-32 - "
         "subtract 64 before reporting"},
        {"GLONASS satellite(s) with PRN outside 1-32",
         "not in the valid range (1-32) or GNGSV offset range (65-96); check the source data"},
        {"Galileo satellite(s) with PRN > 36", "outside the valid range (E01-E36)"},
        {"BeiDou satellite(s) with PRN > 63", "outside the valid range (C01-C63)"},
        {"NavIC satellite(s) with PRN > 14", "outside the valid range (I01-I14)"},
        {"QZSS satellite(s) with PRN > 10", "outside the valid range (J01-J10)"},
        {"satellite(s) with negative elevation",
         "below the horizon; valid NMEA elevation range is [0\xC2\xB0, 90\xC2\xB0]"},
        {"satellite(s) with elevation > 90\xC2\xB0",
         "above the zenith; valid NMEA elevation range is [0\xC2\xB0, 90\xC2\xB0]"},
        {"satellite(s) with azimuth outside [0\xC2\xB0, 360\xC2\xB0)",
         "azimuth must be in [0\xC2\xB0, 360\xC2\xB0) per NMEA"},
        {"satellite(s) with SNR \xE2\x89\x88 99 dB-Hz",
         "common firmware sentinel for unavailable signal strength; omit the SNR field when no measurement "
         "is "
         "available"},
        {"satellite(s) with SNR > 60 dB-Hz",
         "above the physical limit for civil GNSS receivers; check for sentinel values or unit errors"},
        {"satellite(s) with negative SNR", "SNR must be >= 0 dB-Hz"},
        {"satellite report(s) with duplicate (constellation, PRN) pairs",
         "each satellite should appear at most once per report"},
    };
    for (std::size_t i = 0; i < SATELLITE_CHECK_COUNT; ++i) {
        EXPECT_EQ(findings[i].count, 100 - i);
        EXPECT_EQ(findings[i].summary, texts[i].first) << i;
        EXPECT_EQ(findings[i].hint, texts[i].second) << i;
    }
}

TEST(SatelliteFindings, OnlyNonZeroChecksInTableOrder) {
    SatelliteCheckCounts counts;
    // Set out of order, and with counts that rise along the table. The expected 1, 4, 9 rules out
    // sorting by largest count, which the falling counts of the previous test could not tell apart
    // from table order.
    counts.counts[15] = 9;
    counts.counts[0] = 1;
    counts.counts[12] = 4;
    const auto findings = satellite_findings(counts);
    ASSERT_EQ(findings.size(), 3u);
    EXPECT_EQ(findings[0].count, 1u);
    EXPECT_EQ(findings[1].count, 4u);
    EXPECT_EQ(findings[2].count, 9u);
    EXPECT_TRUE(satellite_findings(SatelliteCheckCounts{}).empty());
}

}  // namespace
}  // namespace navolith
