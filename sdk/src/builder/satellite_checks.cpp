/*
 * Counts implausible satellite data and turns the counts into readable findings. There are two
 * counting routes, one over report records and one straight over a nav file's columns, and both
 * apply the same rules: PRN range by constellation, then elevation, azimuth and SNR, then repeated
 * satellites within a report. Counts are kept by check number in a `CheckCounter`, and
 * `satellite_findings` pairs each nonzero count with its text. One satellite can add to several
 * counts, but one with PRN 0 skips the range and measurement tests.
 */
#include "navolith/satellite_checks.hpp"

#include <algorithm>
#include <bitset>
#include <cmath>
#include <optional>

#include "navolith/enums.hpp"

namespace navolith {
namespace {

// Check numbers, 1-based as in the table below.
enum Check : std::size_t {
    // Check n has its counter and its text at index n - 1, so adding or moving a check means
    // changing this list, `CHECK_TEXTS` and, for a new one, `SATELLITE_CHECK_COUNT` together.
    PrnZero = 1,
    GpsSbasRange,
    GpsBeyondSbas,
    GlonassOffsetRange,
    GlonassOutside,
    GalileoRange,
    BeiDouRange,
    NavIcRange,
    QzssRange,
    NegativeElevation,
    ElevationAboveZenith,
    AzimuthOutside,
    SnrSentinel,
    SnrTooHigh,
    SnrNegative,
    DuplicatePair,
};

struct CheckText {
    std::string_view summary;
    std::string_view hint;
};

// The rows must follow the order of `Check`. A surplus row fails to compile, but a lacking one
// does not: the last entries would just have empty texts.
constexpr std::array<CheckText, SATELLITE_CHECK_COUNT> CHECK_TEXTS = {{
    {"satellite(s) with PRN 0", "PRN 0 is reserved and undefined in NMEA"},
    {"GPS satellite(s) with PRN 33-64",
     "this range is reserved for SBAS (WAAS, EGNOS, MSAS, GAGAN) per NMEA; if these are SBAS satellites, tag "
     "them with the GPS constellation (SBAS is treated as a GPS PRN range in the data model)"},
    {"GPS satellite(s) with PRN > 64", "outside the valid NMEA GPS/SBAS range (1-64); check the source data"},
    {"GLONASS satellite(s) with PRN 65-96",
     "looks like an un-stripped NMEA 4.11 GNGSV system-PRN (slot + 64); expected format is slot numbers 1-32 "
     "- "
     "subtract 64 before reporting"},
    {"GLONASS satellite(s) with PRN outside 1-32",
     "not in the valid range (1-32) or GNGSV offset range (65-96); check the source data"},
    {"Galileo satellite(s) with PRN > 36", "outside the valid range (E01-E36)"},
    {"BeiDou satellite(s) with PRN > 63", "outside the valid range (C01-C63)"},
    {"NavIC satellite(s) with PRN > 14", "outside the valid range (I01-I14)"},
    {"QZSS satellite(s) with PRN > 10", "outside the valid range (J01-J10)"},
    {"satellite(s) with negative elevation",
     "below the horizon; valid NMEA elevation range is [0\u00b0, 90\u00b0]"},
    {"satellite(s) with elevation > 90\u00b0",
     "above the zenith; valid NMEA elevation range is [0\u00b0, 90\u00b0]"},
    {"satellite(s) with azimuth outside [0\u00b0, 360\u00b0)",
     "azimuth must be in [0\u00b0, 360\u00b0) per NMEA"},
    {"satellite(s) with SNR \u2248 99 dB-Hz",
     "common firmware sentinel for unavailable signal strength; omit the SNR field when no measurement is "
     "available"},
    {"satellite(s) with SNR > 60 dB-Hz",
     "above the physical limit for civil GNSS receivers; check for sentinel values or unit errors"},
    {"satellite(s) with negative SNR", "SNR must be >= 0 dB-Hz"},
    {"satellite report(s) with duplicate (constellation, PRN) pairs",
     "each satellite should appear at most once per report"},
}};

// Turns the 1-based check numbers into array positions. `count` adds a single hit, `add` a total
// that a loop has summed up by itself.
class CheckCounter {
  public:
    void count(Check check) { ++counts_.counts[check - 1]; }
    void add(Check check, std::uint64_t times) { counts_.counts[check - 1] += times; }
    const SatelliteCheckCounts& counts() const { return counts_; }

  private:
    SatelliteCheckCounts counts_;
};

// The PRN check a satellite fails for its constellation, if any. PRN 0 is handled before.
std::optional<Check> prn_range_check(Constellation constellation, std::uint32_t prn) {
    switch (constellation) {
        case Constellation::Gps:
            if (prn <= 32) return std::nullopt;
            // 1 to 32 passes, 33 to 64 is the SBAS range, and anything higher belongs to neither.
            return prn <= 64 ? GpsSbasRange : GpsBeyondSbas;
        case Constellation::Glonass:
            if (prn <= 32) return std::nullopt;
            // PRN 70 gives `GlonassOffsetRange`, since 70 - 64 = 6 is a valid slot, while 40 and
            // 97 both give `GlonassOutside`.
            return (prn >= 65 && prn <= 96) ? GlonassOffsetRange : GlonassOutside;
        case Constellation::Galileo:
            return prn >= 37 ? std::optional(GalileoRange) : std::nullopt;
        case Constellation::BeiDou:
            return prn >= 64 ? std::optional(BeiDouRange) : std::nullopt;
        case Constellation::NavIC:
            return prn >= 15 ? std::optional(NavIcRange) : std::nullopt;
        case Constellation::Qzss:
            return prn >= 11 ? std::optional(QzssRange) : std::nullopt;
    }
    // Reached by a value that matches no case, which is possible because the column route casts
    // stored numbers to the enum. Such a satellite has no range to fail.
    return std::nullopt;
}

void check_measurements(const Satellite& satellite, CheckCounter& counter) {
    if (satellite.elevation) {
        // Exactly 0 and exactly 90 pass. NaN fails both comparisons and is not counted, unlike a
        // NaN azimuth.
        if (*satellite.elevation < 0.0f) {
            counter.count(NegativeElevation);
        } else if (*satellite.elevation > 90.0f) {
            counter.count(ElevationAboveZenith);
        }
    }
    // Written so that NaN falls outside the range.
    if (satellite.azimuth && !(*satellite.azimuth >= 0.0f && *satellite.azimuth < 360.0f)) {
        // Exactly 0 passes, exactly 360 is counted.
        counter.count(AzimuthOutside);
    }
    if (satellite.snr) {
        const float snr = *satellite.snr;
        // The sentinel lies above 60: the call is made only for values that could be it.
        if (snr < 0.0f) {
            counter.count(SnrNegative);
        } else if (snr > 60.0f) {
            counter.count(is_snr_no_data_sentinel(snr) ? SnrSentinel : SnrTooHigh);
        }
    }
}

void check_satellite(const Satellite& satellite, CheckCounter& counter) {
    // PRN 0 is counted for this alone, but it still takes part in the pair check: two of them in
    // one constellation make the report a duplicate.
    if (satellite.prn == 0) {
        counter.count(PrnZero);
        return;
    }
    // A PRN out of range does not end the checks: GPS 40 with elevation 95 adds to two counts.
    if (const auto check = prn_range_check(satellite.constellation, satellite.prn)) counter.count(*check);
    check_measurements(satellite, counter);
}

using SatelliteKey = std::uint64_t;

// The constellation sits above the 32 bits of the PRN, so different pairs cannot share a key.
// Constellation value 2 with PRN 5 gives 0x200000005.
SatelliteKey key_of(const Satellite& satellite) {
    return (static_cast<SatelliteKey>(satellite.constellation) << 32) | satellite.prn;
}

// Whether a report lists one (constellation, PRN) pair twice. `scratch` is reused across
// reports so that long reports cost a sort instead of a quadratic scan.
bool has_duplicate_pair(const SatelliteReport& report, std::vector<SatelliteKey>& scratch) {
    scratch.clear();
    for (const Satellite& satellite : report.tracked) scratch.push_back(key_of(satellite));
    // Sorting makes equal keys neighbours, so a single pass over adjacent entries finds a repeat.
    std::sort(scratch.begin(), scratch.end());
    return std::adjacent_find(scratch.begin(), scratch.end()) != scratch.end();
}

}  // namespace

SatelliteCheckCounts count_satellite_problems(std::span<const SatelliteReport> reports) {
    CheckCounter counter;
    std::vector<SatelliteKey> scratch;
    for (const SatelliteReport& report : reports) {
        for (const Satellite& satellite : report.tracked) check_satellite(satellite, counter);
        // Counted once per report however many pairs repeat, whereas the other checks count
        // satellites.
        if (has_duplicate_pair(report, scratch)) counter.count(DuplicatePair);
    }
    return counter.counts();
}

// The rules of `check_satellite` and `has_duplicate_pair` are written out again here for columns,
// so a change to one route has to be made in the other too.
SatelliteCheckCounts count_satellite_problems(const NavFile& file) {
    // Straight from the columns: building each report first would cost more than the
    // checks. Every satellite, then each report's pairs: those of the usual PRNs in a
    // table of bits, the rest sorted.
    CheckCounter counter;
    const ReportColumns& reports = file.reports();
    const SatelliteColumns& sats = file.satellites();
    // The measurements are read without their presence masks where an absent value (NaN)
    // fails the test, as check_satellite skips it; only the azimuth's test passes NaN. A
    // satellite with PRN 0 is counted for that alone, as there.
    std::uint64_t below_horizon = 0, above_zenith = 0, azimuth_outside = 0, negative_snr = 0;
    const float* elevation = sats.elevation.values.data();
    const float* azimuth = sats.azimuth.values.data();
    const float* snr = sats.snr.values.data();
    for (std::size_t i = 0; i < sats.size(); ++i) {
        const std::uint32_t prn = sats.prn[i];
        if (prn == 0) {
            counter.count(PrnZero);
            continue;
        }
        if (const auto check = prn_range_check(static_cast<Constellation>(sats.constellation[i]), prn)) {
            counter.count(*check);
        }
        // Summed as 0 or 1 in local totals and handed to the counter after the loop.
        below_horizon += elevation[i] < 0.0f ? 1 : 0;
        above_zenith += elevation[i] > 90.0f ? 1 : 0;
        azimuth_outside +=
            sats.azimuth.presence.has(i) && !(azimuth[i] >= 0.0f && azimuth[i] < 360.0f) ? 1 : 0;
        negative_snr += snr[i] < 0.0f ? 1 : 0;
        if (snr[i] > 60.0f) counter.count(is_snr_no_data_sentinel(snr[i]) ? SnrSentinel : SnrTooHigh);
    }
    counter.add(NegativeElevation, below_horizon);
    counter.add(ElevationAboveZenith, above_zenith);
    counter.add(AzimuthOutside, azimuth_outside);
    counter.add(SnrNegative, negative_snr);
    // Each constellation has a row of 256 bits: value 2 with PRN 5 is bit 2 * 256 + 5 = 517.
    constexpr std::size_t TABLE_PRNS = 256;
    // Shared by all reports, so it has to be all zero again before the next report starts.
    std::bitset<ALL_CONSTELLATIONS.size() * TABLE_PRNS> seen;
    std::vector<SatelliteKey> scratch;
    for (std::size_t r = 0; r < reports.size(); ++r) {
        const std::size_t first = reports.first_satellite[r];
        const std::size_t last = reports.first_satellite[r + 1];
        bool duplicate = false;
        std::size_t i = first;
        // When the loop ends, the entries from `first` up to `i` are exactly those whose bits were
        // set. A duplicate is still stepped over before the condition stops the loop, while
        // `break` leaves `i` on the entry that does not fit the table.
        for (; i < last && !duplicate; ++i) {
            const std::size_t constellation = sats.constellation[i];
            if (constellation >= ALL_CONSTELLATIONS.size() || sats.prn[i] >= TABLE_PRNS) break;
            const std::size_t bit = constellation * TABLE_PRNS + sats.prn[i];
            duplicate = seen.test(bit);
            seen.set(bit);
        }
        // Only the `break` leads here. The whole report is sorted, not just the rest, because a
        // later entry may repeat one already seen: with PRNs 5, 300, 5 the loop stops at 300
        // having met a single 5.
        if (!duplicate && i < last) {
            scratch.clear();
            for (std::size_t j = first; j < last; ++j) {
                scratch.push_back(static_cast<SatelliteKey>(sats.constellation[j]) << 32 | sats.prn[j]);
            }
            std::sort(scratch.begin(), scratch.end());
            duplicate = std::adjacent_find(scratch.begin(), scratch.end()) != scratch.end();
        }
        // Undoes only this report's bits, which is cheaper than clearing the table. It must stop
        // before `i`: an entry that did not fit could map to another constellation's bit or past
        // the end, where `reset` throws.
        for (std::size_t j = first; j < i; ++j) seen.reset(sats.constellation[j] * TABLE_PRNS + sats.prn[j]);
        if (duplicate) counter.count(DuplicatePair);
    }
    return counter.counts();
}

std::vector<SatelliteFinding> satellite_findings(const SatelliteCheckCounts& counts) {
    std::vector<SatelliteFinding> findings;
    for (std::size_t i = 0; i < SATELLITE_CHECK_COUNT; ++i) {
        // Checks that found nothing are left out, so an empty result means all counts were zero;
        // the rest stay in check order.
        if (counts.counts[i] != 0)
            findings.push_back({counts.counts[i], CHECK_TEXTS[i].summary, CHECK_TEXTS[i].hint});
    }
    return findings;
}

}  // namespace navolith
