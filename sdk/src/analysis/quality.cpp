// Fix quality from the satellite reports; the rules are in navolith/quality.hpp.
//
// The reports are taken in batches of a few thousand satellites:
//   1. what each satellite gives (used, counted for C/N0, a geometry row), decided for the
//      whole batch at once;
//   2. each report's counts and C/N0;
//   3. the used directions gathered into one sky, turned into rows two at a time;
//   4. each report's dilutions of precision from its run of rows.
#include "navolith/quality.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "analysis/sky_geometry.hpp"

namespace navolith {

namespace {

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

// The satellite columns the quality reads. Absent values hold NaN, which every test
// refuses, so the presence masks are not read.
struct SatelliteInputs {
    const std::uint8_t* constellation;
    const std::uint8_t* in_fix;
    const float* snr;
    const float* elevation;
    const float* azimuth;
};

// What a satellite gives.
enum SatelliteFlag : std::uint8_t {
    USED = 1,       // in the fix
    COUNTED = 2,    // used, with a C/N0 measurement
    GIVES_ROW = 4,  // used, of a known constellation, with an elevation and an azimuth
};

// The flags of a batch of satellites, and their C/N0 where counted: where not, 0, +inf and
// -inf, which leave a sum, a minimum and a maximum as they are, so that the tallies add
// every satellite without a jump that the values decide.
struct SatelliteTraits {
    std::vector<std::uint8_t> flags;
    std::vector<float> snr_or_zero;
    std::vector<float> snr_or_high;
    std::vector<float> snr_or_low;
    void reserve(std::size_t n) {
        if (n <= flags.size()) return;
        flags.resize(n);
        for (auto* column : {&snr_or_zero, &snr_or_high, &snr_or_low}) column->resize(n);
    }
};

bool is_finite(float x) {
    return (std::bit_cast<std::uint32_t>(x) & 0x7f800000u) != 0x7f800000u;
}

// The traits of satellite i at place k.
void set_traits(const SatelliteInputs& in, std::size_t i, SatelliteTraits& traits, std::size_t k) {
    const bool used = in.in_fix[i] != 0;
    const float snr = in.snr[i];
    const bool counted = used && is_snr_measurement(snr);
    const bool gives_row = used && in.constellation[i] < CONSTELLATION_COUNT && is_finite(in.elevation[i]) &&
                           is_finite(in.azimuth[i]);
    traits.flags[k] =
        static_cast<std::uint8_t>((used ? USED : 0) | (counted ? COUNTED : 0) | (gives_row ? GIVES_ROW : 0));
    traits.snr_or_zero[k] = counted ? snr : 0.0f;
    traits.snr_or_high[k] = counted ? snr : std::numeric_limits<float>::infinity();
    traits.snr_or_low[k] = counted ? snr : -std::numeric_limits<float>::infinity();
}

#if defined(__SSE2__)
// All ones in the lanes of finite values.
__m128i finite_lanes(__m128 x) {
    const __m128i exponent = _mm_set1_epi32(0x7f800000);
    const __m128i bits = _mm_and_si128(_mm_castps_si128(x), exponent);
    return _mm_xor_si128(_mm_cmpeq_epi32(bits, exponent), _mm_set1_epi32(-1));
}

// All ones in the lanes of C/N0 measurements (is_snr_measurement; NaN is not one).
__m128i measurement_lanes(__m128 snr) {
    const __m128 distance = _mm_andnot_ps(_mm_set1_ps(-0.0f), _mm_sub_ps(snr, _mm_set1_ps(SNR_NO_DATA)));
    return _mm_castps_si128(_mm_cmpge_ps(distance, _mm_set1_ps(SNR_NO_DATA_TOLERANCE)));
}

// Four masks of four 32-bit lanes as one mask of 16 bytes.
__m128i byte_lanes(const __m128i (&masks)[4]) {
    return _mm_packs_epi16(_mm_packs_epi32(masks[0], masks[1]), _mm_packs_epi32(masks[2], masks[3]));
}

// The traits of the 16 satellites from i, at places k ..: set_traits for each, in lanes.
void set_traits_of_16(const SatelliteInputs& in, std::size_t i, SatelliteTraits& traits, std::size_t k) {
    const auto bytes = [](const std::uint8_t* p) {
        return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    };
    const __m128i used =
        _mm_xor_si128(_mm_cmpeq_epi8(bytes(in.in_fix + i), _mm_setzero_si128()), _mm_set1_epi8(-1));
    const __m128i code = bytes(in.constellation + i);
    const __m128i known = _mm_cmpeq_epi8(_mm_min_epu8(code, _mm_set1_epi8(CONSTELLATION_COUNT - 1)), code);
    __m128 snr[4];
    __m128i measured[4], directed[4];
    for (std::size_t q = 0; q < 4; ++q) {
        snr[q] = _mm_loadu_ps(in.snr + i + 4 * q);
        measured[q] = measurement_lanes(snr[q]);
        directed[q] = _mm_and_si128(finite_lanes(_mm_loadu_ps(in.elevation + i + 4 * q)),
                                    finite_lanes(_mm_loadu_ps(in.azimuth + i + 4 * q)));
    }
    const __m128i counted = _mm_and_si128(used, byte_lanes(measured));
    const __m128i gives_row = _mm_and_si128(used, _mm_and_si128(known, byte_lanes(directed)));
    const __m128i flags = _mm_or_si128(_mm_and_si128(used, _mm_set1_epi8(USED)),
                                       _mm_or_si128(_mm_and_si128(counted, _mm_set1_epi8(COUNTED)),
                                                    _mm_and_si128(gives_row, _mm_set1_epi8(GIVES_ROW))));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(traits.flags.data() + k), flags);
    // The used bytes widened to the C/N0 values' lanes.
    const __m128i first8 = _mm_unpacklo_epi8(used, used), last8 = _mm_unpackhi_epi8(used, used);
    const __m128i used_lanes[4] = {_mm_unpacklo_epi16(first8, first8), _mm_unpackhi_epi16(first8, first8),
                                   _mm_unpacklo_epi16(last8, last8), _mm_unpackhi_epi16(last8, last8)};
    const __m128 high = _mm_set1_ps(std::numeric_limits<float>::infinity());
    const __m128 low = _mm_set1_ps(-std::numeric_limits<float>::infinity());
    for (std::size_t q = 0; q < 4; ++q) {
        const __m128 counted_lanes = _mm_castsi128_ps(_mm_and_si128(used_lanes[q], measured[q]));
        const __m128 kept = _mm_and_ps(counted_lanes, snr[q]);
        const std::size_t at = k + 4 * q;
        _mm_storeu_ps(traits.snr_or_zero.data() + at, kept);
        _mm_storeu_ps(traits.snr_or_high.data() + at, _mm_or_ps(kept, _mm_andnot_ps(counted_lanes, high)));
        _mm_storeu_ps(traits.snr_or_low.data() + at, _mm_or_ps(kept, _mm_andnot_ps(counted_lanes, low)));
    }
}
#endif

// The traits of satellites [first, first + n), at places [0, n).
void satellite_traits(const SatelliteInputs& in, std::size_t first, std::size_t n, SatelliteTraits& traits) {
    traits.reserve(n);
    std::size_t k = 0;
#if defined(__SSE2__)
    for (; k + 16 <= n; k += 16) set_traits_of_16(in, first + k, traits, k);
#endif
    for (; k < n; ++k) set_traits(in, first + k, traits, k);
}

// Satellites counted per constellation in one word, a byte per constellation (an unknown
// code in the last): a register where an array in memory would cost each satellite a
// load and a store. The bytes hold this many.
constexpr std::size_t PACKED_COUNT_LIMIT = 255;
static_assert(CONSTELLATION_COUNT + 1 <= sizeof(std::uint64_t));

// One satellite's packed count, by constellation code.
const std::array<std::uint64_t, 256> PACKED_ONE = [] {
    std::array<std::uint64_t, 256> table{};
    for (std::size_t code = 0; code < table.size(); ++code) {
        table[code] = std::uint64_t{1} << (8 * std::min(code, CONSTELLATION_COUNT));
    }
    return table;
}();

// Row p of every column but the dilutions of precision, from satellites [first, last),
// whose traits start at place first - `base`.
void tally_report(const SatelliteInputs& in, const SatelliteTraits& traits, std::size_t base,
                  std::size_t first, std::size_t last, QualityColumns& out, std::size_t p) {
    const std::uint8_t* flags = traits.flags.data() - base;
    const float* snr_or_zero = traits.snr_or_zero.data() - base;
    const float* snr_or_high = traits.snr_or_high.data() - base;
    const float* snr_or_low = traits.snr_or_low.data() - base;
    double snr_sum = 0.0;
    float snr_min = std::numeric_limits<float>::infinity();  // the values are floats: exact
    float snr_max = -std::numeric_limits<float>::infinity();
    std::uint32_t snr_count = 0;
    std::array<std::uint32_t, CONSTELLATION_COUNT + 1> tracked_by{}, used_by{};
    for (std::size_t chunk = first; chunk < last; chunk += PACKED_COUNT_LIMIT) {
        const std::size_t chunk_end = std::min(last, chunk + PACKED_COUNT_LIMIT);
        std::uint64_t tracked_packed = 0;
        std::uint64_t used_packed = 0;
        for (std::size_t i = chunk; i < chunk_end; ++i) {
            const std::uint8_t f = flags[i];
            const std::uint64_t one = PACKED_ONE[in.constellation[i]];
            tracked_packed += one;
            used_packed += one & (0 - static_cast<std::uint64_t>(f & USED));
            snr_sum += static_cast<double>(snr_or_zero[i]);
            snr_min = std::min(snr_min, snr_or_high[i]);
            snr_max = std::max(snr_max, snr_or_low[i]);
            snr_count += (f & COUNTED) != 0 ? 1 : 0;
        }
        for (std::size_t c = 0; c <= CONSTELLATION_COUNT; ++c) {
            tracked_by[c] += static_cast<std::uint32_t>((tracked_packed >> (8 * c)) & 0xff);
            used_by[c] += static_cast<std::uint32_t>((used_packed >> (8 * c)) & 0xff);
        }
    }
    std::uint32_t used = used_by[CONSTELLATION_COUNT];
    for (std::size_t c = 0; c < CONSTELLATION_COUNT; ++c) {
        out.tracked_by[c][p] = tracked_by[c];
        out.used_by[c][p] = used_by[c];
        used += used_by[c];
    }
    out.has_report[p] = 1;
    out.tracked[p] = static_cast<std::uint32_t>(last - first);
    out.used[p] = used;
    if (snr_count > 0) {
        out.cn0_mean[p] = snr_sum / static_cast<double>(snr_count);
        out.cn0_min[p] = snr_min;
        out.cn0_max[p] = snr_max;
    }
}

// The directions of satellites [first, first + n) that give a row, written to the first
// places of `sky`; rows_before[k] the number before satellite first + k (n + 1 entries).
void gather_directions(const SatelliteInputs& in, const SatelliteTraits& traits, std::size_t first,
                       std::size_t n, analysis::detail::SkyRows& sky,
                       std::vector<std::uint32_t>& rows_before) {
    sky.reserve(n);
    rows_before.resize(std::max(rows_before.size(), n + 1));
    double* elevation = sky.elevation.data();
    double* azimuth = sky.azimuth.data();
    std::uint8_t* constellation = sky.constellation.data();
    std::uint32_t directions = 0;
    // Every satellite is written and only one that gives a row keeps its place.
    for (std::size_t k = 0; k < n; ++k) {
        rows_before[k] = directions;
        elevation[directions] = in.elevation[first + k];
        azimuth[directions] = in.azimuth[first + k];
        constellation[directions] = in.constellation[first + k];
        directions += (traits.flags[k] & GIVES_ROW) != 0 ? 1 : 0;
    }
    rows_before[n] = directions;
}

// Every column grown to `rows` rows, the new ones those of a point without a report.
void grow(QualityColumns& out, std::size_t rows) {
    out.has_report.resize(rows, 0);
    out.tracked.resize(rows, 0);
    out.used.resize(rows, 0);
    for (auto& column : out.tracked_by) column.resize(rows, 0);
    for (auto& column : out.used_by) column.resize(rows, 0);
    for (auto* column :
         {&out.cn0_mean, &out.cn0_min, &out.cn0_max, &out.hdop, &out.vdop, &out.pdop, &out.gdop, &out.tdop}) {
        column->resize(rows, NaN);
    }
}

// Points whose rows are grown at a time: the defaults are still in the cache when a
// report's values replace them, so that each row goes out to memory once.
constexpr std::size_t POINT_BLOCK = 1024;
// Satellites taken at a time (a larger report alone), their scratch within the cache.
constexpr std::size_t SATELLITE_BATCH = 2048;

// The scratch of one batch, reused from batch to batch.
struct BatchScratch {
    SatelliteTraits traits;
    analysis::detail::SkyRows sky;
    std::vector<std::uint32_t> rows_before;
};

// Reports [first, end) (their satellites from `satellites_first`): every column of their rows.
void quality_of_batch(const SatelliteInputs& in, const ReportColumns& reports, std::size_t first,
                      std::size_t end, BatchScratch& scratch, QualityColumns& out) {
    const std::size_t satellites_first = reports.first_satellite[first];
    const std::size_t satellites = reports.first_satellite[end] - satellites_first;
    satellite_traits(in, satellites_first, satellites, scratch.traits);
    for (std::size_t r = first; r < end; ++r) {
        tally_report(in, scratch.traits, satellites_first, reports.first_satellite[r],
                     reports.first_satellite[r + 1], out, reports.nav_point_idx[r]);
    }
    gather_directions(in, scratch.traits, satellites_first, satellites, scratch.sky, scratch.rows_before);
    scratch.sky.turn_to_rows(scratch.rows_before[satellites]);
    for (std::size_t r = first; r < end; ++r) {
        const Dops d = analysis::detail::dops_of_rows(
            scratch.sky, scratch.rows_before[reports.first_satellite[r] - satellites_first],
            scratch.rows_before[reports.first_satellite[r + 1] - satellites_first]);
        const std::size_t p = reports.nav_point_idx[r];
        out.hdop[p] = d.hdop;
        out.vdop[p] = d.vdop;
        out.pdop[p] = d.pdop;
        out.gdop[p] = d.gdop;
        out.tdop[p] = d.tdop;
    }
}

}  // namespace

QualityColumns fix_quality(const NavFile& file) {
    const std::size_t points = file.point_count();
    QualityColumns out;
    out.has_report.reserve(points);
    for (auto* column : {&out.tracked, &out.used}) column->reserve(points);
    for (auto& column : out.tracked_by) column.reserve(points);
    for (auto& column : out.used_by) column.reserve(points);
    for (auto* column :
         {&out.cn0_mean, &out.cn0_min, &out.cn0_max, &out.hdop, &out.vdop, &out.pdop, &out.gdop, &out.tdop}) {
        column->reserve(points);
    }
    const ReportColumns& reports = file.reports();
    const SatelliteColumns& sats = file.satellites();
    const SatelliteInputs in{sats.constellation.data(), sats.in_fix.data(), sats.snr.values.data(),
                             sats.elevation.values.data(), sats.azimuth.values.data()};
    BatchScratch scratch;
    // The reports' points ascend: each block of points takes the reports that follow, in
    // batches of at most SATELLITE_BATCH satellites or one report.
    std::size_t r = 0;
    for (std::size_t begin = 0; begin < points; begin += POINT_BLOCK) {
        const std::size_t end = std::min(points, begin + POINT_BLOCK);
        grow(out, end);
        while (r < reports.size() && reports.nav_point_idx[r] < end) {
            std::size_t batch_end = r + 1;
            while (batch_end < reports.size() && reports.nav_point_idx[batch_end] < end &&
                   reports.first_satellite[batch_end + 1] - reports.first_satellite[r] <= SATELLITE_BATCH) {
                ++batch_end;
            }
            quality_of_batch(in, reports, r, batch_end, scratch, out);
            r = batch_end;
        }
    }
    return out;
}

std::vector<QualityColumnView> quality_column_views(const QualityColumns& c) {
    std::vector<QualityColumnView> views;
    views.push_back({"has_report", c.has_report.data(), '?'});
    views.push_back({"tracked", c.tracked.data(), 'I'});
    views.push_back({"used", c.used.data(), 'I'});
    for (const Constellation constellation : ALL_CONSTELLATIONS) {
        const auto code = static_cast<std::size_t>(constellation);
        views.push_back(
            {"tracked_" + std::string(constellation_name(constellation)), c.tracked_by[code].data(), 'I'});
    }
    for (const Constellation constellation : ALL_CONSTELLATIONS) {
        const auto code = static_cast<std::size_t>(constellation);
        views.push_back(
            {"used_" + std::string(constellation_name(constellation)), c.used_by[code].data(), 'I'});
    }
    views.push_back({"cn0_mean", c.cn0_mean.data(), 'd'});
    views.push_back({"cn0_min", c.cn0_min.data(), 'd'});
    views.push_back({"cn0_max", c.cn0_max.data(), 'd'});
    views.push_back({"hdop", c.hdop.data(), 'd'});
    views.push_back({"vdop", c.vdop.data(), 'd'});
    views.push_back({"pdop", c.pdop.data(), 'd'});
    views.push_back({"gdop", c.gdop.data(), 'd'});
    views.push_back({"tdop", c.tdop.data(), 'd'});
    return views;
}

}  // namespace navolith
