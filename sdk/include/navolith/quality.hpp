#pragma once
// Fix quality from the satellite reports: per fix, the satellites tracked and used (in
// total and per constellation), the C/N0 of the used ones, and the dilutions of precision
// of their geometry.
//
// Geometry. Each used satellite with an elevation and an azimuth gives a row of the
// geometry matrix G: the negated unit vector from the receiver to the satellite in the
// local east-north-up frame, (-cos el sin az, -cos el cos az, -sin el), then one clock
// column per constellation among those satellites, 1 in its own constellation's column.
// With Q = (G^T G)^-1:
//   HDOP = sqrt(Q_ee + Q_nn)   VDOP = sqrt(Q_uu)   PDOP = sqrt(Q_ee + Q_nn + Q_uu)
//   TDOP = sqrt(sum of the clock terms' Q_cc)     GDOP = sqrt(trace Q) = sqrt(PDOP^2 + TDOP^2)
// (with one constellation these are the usual single-clock figures). The five are NaN for
// a fix without a report, with fewer such satellites than 3 + the number of clocks, or
// whose geometry leaves Q undefined (all satellites on one cone around the vertical,
// for example). The clock columns are eliminated first: Q's position block is S^-1 for
// S = A^T A, A the rows less the mean row of their constellation, and a clock's
// Q_cc = 1/n_c + m_c^T S^-1 m_c (n_c satellites, mean row m_c). S is formed from A itself
// (the means first, then the rows less them) and inverted from its adjugate, one 3 x 3
// inverse per fix whatever the constellations; an ill-conditioned one from A's QR factors.
// A geometry with det S <= 1e-12 (trace S / 3)^3 counts as fixing no position.
//
// C/N0: the mean, minimum and maximum SNR of the used satellites that carry one, leaving
// out the no-data sentinel (99 dB-Hz); NaN when none does.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "navolith/arrow_tables.hpp"
#include "navolith/enums.hpp"
#include "navolith/nav_file.hpp"

namespace navolith {

inline constexpr std::size_t CONSTELLATION_COUNT = ALL_CONSTELLATIONS.size();

// The five dilutions of precision of one geometry; NaN when it has none.
struct Dops {
    double gdop;
    double pdop;
    double hdop;
    double vdop;
    double tdop;
};

// One used satellite's direction: degrees, and its constellation's code.
struct SkyDirection {
    double elevation_deg;
    double azimuth_deg;
    std::uint8_t constellation;
};

// The dilutions of precision of `sky` (never fails: NaN where undefined).
Dops dilution_of_precision(std::span<const SkyDirection> sky);

// One row per point of the content, in its order.
struct QualityColumns {
    std::vector<std::uint8_t> has_report;  // 1 when the point carries a satellite report
    std::vector<std::uint32_t> tracked;
    std::vector<std::uint32_t> used;
    std::array<std::vector<std::uint32_t>, CONSTELLATION_COUNT> tracked_by;  // by Constellation code
    std::array<std::vector<std::uint32_t>, CONSTELLATION_COUNT> used_by;
    std::vector<double> cn0_mean;
    std::vector<double> cn0_min;
    std::vector<double> cn0_max;
    std::vector<double> hdop;
    std::vector<double> vdop;
    std::vector<double> pdop;
    std::vector<double> gdop;
    std::vector<double> tdop;
    std::size_t size() const { return tracked.size(); }
};

// The quality of every point of `file` (never fails; counts are 0 and the figures NaN for
// a point without a report).
QualityColumns fix_quality(const NavFile& file);

// The names of the columns, in table order: has_report, tracked, used, tracked_gps ...
// tracked_qzss, used_gps ... used_qzss, cn0_mean, cn0_min, cn0_max, hdop, vdop, pdop,
// gdop, tdop.
struct QualityColumnView {
    std::string name;
    const void* data;
    char kind;  // '?' bool (one byte, 0 or 1), 'I' uint32, 'd' float64: struct-module formats
};
std::vector<QualityColumnView> quality_column_views(const QualityColumns& columns);

namespace arrow {
// The columns as one record batch (has_report bool, the counts uint32, the rest float64),
// pointing into `columns`, which the export keeps alive.
Table quality_table(std::shared_ptr<const QualityColumns> columns);
}  // namespace arrow

}  // namespace navolith
