#pragma once
// A streaming reader of CSV tables of points: fed UTF-8 text in blocks of any size, it
// reads the rows as Python's csv module does (its default dialect, with the delimiter of
// `,` `;` and tab the first line holds most often), finds the columns by name in the
// header row and puts each row straight into whole fix columns, one set per value of a
// group column when one is named.
//
// Columns are found case-insensitively, any run of other characters taken as "_": a
// latitude (lat_deg, lat, latitude), a longitude (lon_deg, lon, lng, longitude) and at
// least one time (gps_time_utc, gps_time, time_utc, time, timestamp, or sys_time_utc,
// sys_time; epoch seconds or milliseconds by names such as epoch, time_s or time_ms); a
// heading (heading_deg, heading, course), a speed (speed_mps, speed, or one named for
// its unit such as speed_kmh, converted to m/s) and eph_m are optional. A time is an RFC
// 3339 / ISO 8601 text or a number of seconds since the epoch (milliseconds in a column
// named so, or from 10^11 on); a text without an offset is refused unless UTC is assumed.

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "navolith/errors.hpp"
#include "navolith/hook.hpp"
#include "navolith/imported.hpp"

namespace navolith {

// A time read from a text: its instant (taken as UTC when the text has no offset).
struct TextTime {
    std::int64_t micros = 0;
    bool has_offset = true;  // false: a date and time without an offset from UTC
};

// The readings a caller may put in place of the reader's own, as GpxHooks are; without
// them the reader takes only plain spellings (a decimal; "YYYY-MM-DD[T ]HH:MM:SS[.f]"
// with "Z", "+HH:MM" or nothing) and shows a text in single quotes.
struct CsvHooks {
    // The value of a number text the reader does not read itself; none when it is no number.
    std::function<HookResult<std::optional<double>>(std::string_view text)> number;
    // The instant of a time text the reader does not read itself, as seconds since the
    // epoch times `to_micros` (1e6, or 1e3 for milliseconds; 0 when the column names no
    // unit: milliseconds from 10^11 on) or as a date and time; none when it is neither.
    std::function<HookResult<std::optional<TextTime>>(std::string_view text, double to_micros)> time;
    // How a refused text (already stripped) is shown in a message.
    std::function<HookResult<std::string>(std::string_view text)> show_text;
};

struct CsvOptions {
    bool assume_utc = false;           // a time without an offset is UTC rather than refused
    std::optional<std::string> group;  // the column whose values split the rows
};

// The rows of one value of the group column ("" without one), in the order of its first row.
struct CsvGroup {
    std::string value;
    ImportedColumns columns;
};

struct CsvImport {
    std::vector<CsvGroup> groups;             // none when the table has no row
    std::vector<std::string> unused_columns;  // headers of the columns left out
    std::uint64_t rows = 0;                   // rows read into the groups
};

// A table being read. Move-only; after an error or close() it takes nothing more.
class CsvReader {
  public:
    explicit CsvReader(CsvOptions options = {}, CsvHooks hooks = {});
    CsvReader(CsvReader&&) noexcept;
    CsvReader& operator=(CsvReader&&) noexcept;
    ~CsvReader();

    // Reads the next block. Fails with the first problem of the table.
    [[nodiscard]] std::expected<void, CsvError> feed(std::span<const char> block);
    // Ends the table and gives its rows.
    [[nodiscard]] std::expected<CsvImport, CsvError> close();

    struct State;

  private:
    std::unique_ptr<State> state_;
};

}  // namespace navolith
