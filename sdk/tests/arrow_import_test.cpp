// Arrow import: record batches described by hand into fixes and satellite reports, and
// the refusals of bad types and bad rows with their kinds, texts and notes.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "navolith/arrow.hpp"
#include "navolith/arrow_import.hpp"
#include "navolith/timestamp.hpp"

namespace {

namespace arrow = navolith::arrow;
using arrow::ArrayView;
using arrow::ImportErrorKind;

// Microseconds since the epoch, to match the "tsu" columns: one second later is 1'000'000 more.
constexpr std::int64_t T0_US = 1'700'000'000'000'000;

// Describes a column with one values buffer and copies no data, so the values and the bitmap must
// outlive the view. The null count is taken on trust and must equal the number of cleared bits. A
// text column needs a third buffer, which the caller appends.
ArrayView column(std::string format, std::string name, std::int64_t length, const void* values,
                 const std::uint8_t* validity = nullptr, std::int64_t nulls = 0) {
    ArrayView view;
    view.format = std::move(format);
    view.name = std::move(name);
    view.length = length;
    view.null_count = nulls;
    view.buffers = {validity, values};
    return view;
}

// A record batch exported into the C structures, released at the end of the test.
struct ExportedBatch {
    // Value-initialised, so release starts out null until the exports below fill it in.
    ArrowSchema schema{};
    ArrowArray array{};
    explicit ExportedBatch(std::vector<ArrayView> columns) {
        // Read before the columns are moved away on the next line; an empty list gives a batch of
        // zero rows.
        const std::int64_t rows = columns.empty() ? 0 : columns[0].length;
        const ArrayView batch = arrow::record_batch(std::move(columns), rows);
        arrow::export_schema(batch, &schema);
        // With no keep-alive nothing owns the buffers behind the views. They must outlive this
        // object, so the data is either global, static or declared earlier in the test.
        arrow::export_array(batch, nullptr, &array);
    }
    // A copy would share the same exported structures, and both destructors would release them.
    ExportedBatch(const ExportedBatch&) = delete;
    ExportedBatch& operator=(const ExportedBatch&) = delete;
    ~ExportedBatch() {
        schema.release(&schema);
        array.release(&array);
    }
};

const std::vector<double> LATS{48.1, 48.2, 48.3};
const std::vector<float> LONS{11.5F, 11.6F, 11.7F};
const std::vector<std::int64_t> TIMES{T0_US, T0_US + 1'000'000, T0_US + 2'000'000};
const std::vector<std::int16_t> HEADINGS{90, 0, 270};
// Bits 0 and 2 are set and bit 1 is clear, so row 1 of three is null.
const std::uint8_t SECOND_NULL = 0b101;

// Other tests depend on this order: 0 is the latitude, 2 the time, the last is the heading, and
// index 4 is one past the end. The formats differ on purpose (double, float, microsecond
// timestamp, 16-bit integer), so one import covers several conversions.
std::vector<ArrayView> fix_columns() {
    return {column("g", "lat", 3, LATS.data()), column("f", "lon", 3, LONS.data()),
            column("tsu:UTC", "gps_time", 3, TIMES.data()),
            column("s", "heading", 3, HEADINGS.data(), &SECOND_NULL, 1)};
}

TEST(ArrowImport, BatchColumnsBecomeFixes) {
    ExportedBatch batch(fix_columns());
    auto imported = arrow::import_fixes(batch.schema, batch.array);
    ASSERT_TRUE(imported) << imported.error().message();
    ASSERT_EQ(imported->fixes.size(), 3U);
    // Without a satellites column the list is empty, rather than one absent report per row.
    EXPECT_TRUE(imported->reports.empty());
    const navolith::NavFix& second = imported->fixes[1];
    EXPECT_EQ(second.lat, 48.2);
    // The column holds floats, and 11.6F widened to double is not 11.6, so the expectation takes
    // the same path.
    EXPECT_EQ(second.lon, static_cast<double>(11.6F));
    EXPECT_EQ(second.gps_time, navolith::from_unix_micros(T0_US + 1'000'000));
    EXPECT_FALSE(second.sys_time);
    // The buffer holds 0 in this row, a valid heading; only the bitmap makes it absent.
    EXPECT_FALSE(second.heading);  // a null is absent
    EXPECT_EQ(imported->fixes[2].heading, 270.0);
}

TEST(ArrowImport, StreamBatchesFollowEachOther) {
    std::vector<ArrayView> batches;
    for (int i = 0; i < 2; ++i) {
        std::vector<ArrayView> columns = fix_columns();
        // Drops the heading, the one column with a null.
        columns.pop_back();
        batches.push_back(arrow::record_batch(std::move(columns), 3));
    }
    ArrowArrayStream stream{};
    arrow::export_stream(std::move(batches), nullptr, &stream);
    auto imported = arrow::import_fixes(stream);
    // Released before the assertions, since a failing ASSERT leaves the test at once. The imported
    // rows are read afterwards, so they cannot lean on the stream.
    stream.release(&stream);
    ASSERT_TRUE(imported) << imported.error().message();
    ASSERT_EQ(imported->fixes.size(), 6U);
    // Row 3 is the first row of the second batch, after the three rows of the first.
    EXPECT_EQ(imported->fixes[3].lat, 48.1);
}

// A list column of satellite structs: row 0 two satellites, row 1 none (null), row 2 one.
struct SatelliteColumn {
    // Row r owns the items from offset r up to offset r + 1: 0 to 2, 2 to 2 and 2 to 3.
    std::vector<std::int32_t> offsets{0, 2, 2, 3};
    // Bit 1 is clear. The empty range alone would describe an empty list; this makes row 1 a null
    // one.
    std::uint8_t rows_valid = 0b101;
    // Cuts the run of names at 3 and 10, giving "gps", "galileo" and "gps".
    std::vector<std::int32_t> name_offsets{0, 3, 10, 13};
    std::string names = "gpsgalileogps";
    std::vector<std::int64_t> prns;
    std::vector<double> snrs{41.0, 35.5, 20.0};

    // The numbers are signed here so that a test can pass a negative one and see it refused.
    explicit SatelliteColumn(std::vector<std::int64_t> prn_values) : prns(std::move(prn_values)) {}

    // Builds the nesting from the inside out: three plain columns, a struct over them, a list over
    // the struct. The struct has just a validity buffer and the list adds offsets, since their
    // values live in the children. The pointers lead into this object, which must stay in place
    // and alive as long as the view is used.
    ArrayView view() const {
        ArrayView constellation;
        constellation.format = "u";
        constellation.name = "constellation";
        constellation.length = 3;
        constellation.buffers = {nullptr, name_offsets.data(), names.data()};
        ArrayView item;
        item.format = "+s";
        item.length = 3;
        item.buffers = {nullptr};
        item.children = {constellation, column("l", "prn", 3, prns.data()),
                         column("g", "snr", 3, snrs.data())};
        ArrayView list;
        list.format = "+l";
        list.name = "satellites";
        list.length = 3;
        list.null_count = 1;
        list.buffers = {&rows_valid, offsets.data()};
        list.children = {item};
        return list;
    }
};

TEST(ArrowImport, SatelliteListsBecomeReports) {
    // Declared before the batch, so it is destroyed after the batch has been released.
    const SatelliteColumn satellites({5, 11, 7});
    std::vector<ArrayView> columns = fix_columns();
    columns.push_back(satellites.view());
    ExportedBatch batch(std::move(columns));
    auto imported = arrow::import_fixes(batch.schema, batch.array);
    ASSERT_TRUE(imported) << imported.error().message();
    // Reports run parallel to the fixes, one entry per row, and a row without a list gets an empty
    // entry.
    ASSERT_EQ(imported->reports.size(), 3U);
    ASSERT_TRUE(imported->reports[0]);
    EXPECT_EQ(imported->reports[0]->tracked,
              (std::vector<navolith::Satellite>{
                  navolith::make_satellite(navolith::Constellation::Gps, 5, false, std::nullopt, std::nullopt,
                                           41.0),
                  navolith::make_satellite(navolith::Constellation::Galileo, 11, false, std::nullopt,
                                           std::nullopt, 35.5)}));
    // The satellite column carries no time of its own; the report takes that of the fix in its
    // row.
    EXPECT_EQ(imported->reports[0]->gps_time, imported->fixes[0].gps_time);
    EXPECT_FALSE(imported->reports[1]);  // a null list: no report
    EXPECT_EQ(imported->reports[2]->tracked.size(), 1U);
}

// One bad batch and the error it must give. An empty text means that the message is not compared;
// kind and notes are compared in each case.
struct Refusal {
    const char* what;
    std::vector<ArrayView> columns;
    ImportErrorKind kind;
    std::string text;
    std::vector<std::string> notes;
};

TEST(ArrowImport, RefusalsSayWhatAndWhere) {
    // The middle value is read as milliseconds. Turned into microseconds it would be ten times
    // INT64_MAX, so the import has to notice the range without overflowing.
    static const std::vector<std::int64_t> FAR{T0_US, INT64_MAX / 100, T0_US};
    // Item 1 is the bad one. The offsets give items 0 and 1 to row 0, hence "satellite 1" and "row
    // 0" in the notes.
    static const SatelliteColumn NEGATIVE_PRN({5, -1, 7});
    static const std::string TEXT = "abc";
    static const std::vector<std::int32_t> TEXT_OFFSETS{0, 1, 2, 3};
    // Replaces the column at an index, or appends when the index is past the end: with four fix
    // columns, 0 and 2 replace and 4 adds a fifth.
    auto with = [](std::vector<ArrayView> columns, std::size_t at, ArrayView replacement) {
        if (at < columns.size())
            columns[at] = std::move(replacement);
        else
            columns.push_back(std::move(replacement));
        return columns;
    };
    ArrayView text_lat = column("u", "lat", 3, TEXT_OFFSETS.data());
    // Text needs validity, offsets and bytes, and the helper supplied the first two.
    text_lat.buffers.push_back(TEXT.data());
    const std::vector<Refusal> cases = {
        {"a naive timestamp",
         with(fix_columns(), 2, column("tsu:", "gps_time", 3, TIMES.data())),
         ImportErrorKind::Type,
         "column 'gps_time': a timestamp column without a time zone is not accepted; times must be "
         "timezone-aware",
         {}},
        {"text for numbers",
         with(fix_columns(), 0, text_lat),
         ImportErrorKind::Type,
         "column 'lat': a number column cannot hold the Arrow type 'u'",
         {}},
        {"an unknown column",
         with(fix_columns(), 4, column("g", "alt", 3, LATS.data())),
         ImportErrorKind::Value,
         "unknown fix column 'alt'; the columns are lat, lon, gps_time, sys_time, heading, speed_mps, eph_m "
         "and satellites",
         {}},
        {"no lon",
         {column("g", "lat", 3, LATS.data()), column("tsu:UTC", "gps_time", 3, TIMES.data())},
         ImportErrorKind::Value,
         "the fix columns need 'lon'",
         {}},
        {"no time",
         {column("g", "lat", 3, LATS.data()), column("f", "lon", 3, LONS.data())},
         ImportErrorKind::Value,
         "",
         {"while processing row 0 of the columns 'gps_time' and 'sys_time'"}},
        {"a time out of range",
         with(fix_columns(), 2, column("tsm:UTC", "gps_time", 3, FAR.data())),
         ImportErrorKind::Value,
         std::to_string(INT64_MAX / 100) + " ms since the epoch is outside the supported range of times",
         {"while processing row 1 of the column 'gps_time'"}},
        {"a null lat",
         with(fix_columns(), 0, column("g", "lat", 3, LATS.data(), &SECOND_NULL, 1)),
         ImportErrorKind::Type,
         "must be real number, not NoneType",
         {"while processing row 1 of the column 'lat'"}},
        {"a negative prn",
         with(fix_columns(), 4, NEGATIVE_PRN.view()),
         ImportErrorKind::Overflow,
         "can't convert negative int to unsigned",
         {"while processing the field 'prn'", "while processing satellite 1",
          "while processing row 0 of the column 'satellites'"}},
    };
    for (const Refusal& refusal : cases) {
        SCOPED_TRACE(refusal.what);
        ExportedBatch batch(refusal.columns);
        auto imported = arrow::import_fixes(batch.schema, batch.array);
        ASSERT_FALSE(imported);
        EXPECT_EQ(imported.error().kind, refusal.kind);
        if (!refusal.text.empty()) {
            EXPECT_EQ(imported.error().text, refusal.text);
        }
        // The order counts too: notes run from the innermost place outwards, from field to
        // satellite to row.
        EXPECT_EQ(imported.error().notes, refusal.notes);
    }
}

TEST(ArrowImport, NotARecordBatchIsRefused) {
    ArrowSchema schema{};
    ArrowArray array{};
    // A bare column, where the import expects a struct whose children are the columns.
    const ArrayView lats = column("g", "lat", 3, LATS.data());
    arrow::export_schema(lats, &schema);
    arrow::export_array(lats, nullptr, &array);
    auto imported = arrow::import_fixes(schema, array);
    // Released by hand before the assertions, so a failing one cannot leak the two structures.
    schema.release(&schema);
    array.release(&array);
    ASSERT_FALSE(imported);
    EXPECT_EQ(imported.error().kind, ImportErrorKind::Type);
    EXPECT_EQ(imported.error().text,
              "an Arrow column source must be a table or a record batch, not of the type 'g'");
}

}  // namespace
