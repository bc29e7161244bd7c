#pragma once
// A streaming GPX 1.0/1.1 reader: fed the document in blocks of any size, it parses them
// with libexpat and puts the track and route points straight into whole columns, with
// the tracks and segments they belong to and every other value a point carries as a
// channel. Waypoints are handed to the caller as they are read.

#include <array>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "navolith/errors.hpp"
#include "navolith/hook.hpp"
#include "navolith/imported.hpp"

namespace navolith {

// A waypoint with a time: its position, its time, its line, and the texts it carries.
struct GpxWaypoint {
    double lat = 0.0;
    double lon = 0.0;
    std::int64_t time_us = 0;
    std::uint64_t line = 0;
    std::optional<std::string> name, desc, sym, type;
};

// The readings a caller may put in place of the reader's own. Each is optional; without
// it the reader uses its own: numbers and times in their plain spellings (a decimal;
// RFC 3339, a time without an offset taken as UTC), a text shown in single quotes, no
// encodings besides libexpat's, waypoints kept in the result.
struct GpxHooks {
    // The value of a number text the reader does not read itself; none when it is no number.
    std::function<HookResult<std::optional<double>>(std::string_view text)> number;
    // The instant (microseconds) of a time text the reader does not read itself; none
    // when it is no time.
    std::function<HookResult<std::optional<std::int64_t>>(std::string_view text)> time;
    // How a refused text (already stripped) is shown in a message.
    std::function<HookResult<std::string>(std::string_view text)> show_text;
    // Each waypoint with a time, as it is read.
    std::function<HookResult<void>(const GpxWaypoint&)> waypoint;
    // The code point of each byte of a single-byte encoding libexpat does not know (-1
    // for a byte it cannot hold); none when the encoding is not taken.
    std::function<HookResult<std::optional<std::array<int, 256>>>(std::string_view name)> encoding;
};

struct GpxOptions {
    // Numeric extension elements the reader does not know become channels named by
    // their element; without it they are counted as left out.
    bool keep_unknown = false;
};

// A document being read. Move-only; after an error or close() it takes nothing more.
class GpxReader {
  public:
    explicit GpxReader(GpxOptions options = {}, GpxHooks hooks = {});
    GpxReader(GpxReader&&) noexcept;
    GpxReader& operator=(GpxReader&&) noexcept;
    ~GpxReader();

    // Parses the next block. Fails with the first problem of the document.
    [[nodiscard]] std::expected<void, GpxError> feed(std::span<const char> block);
    // Ends the document and gives what it holds; waypoints without a hook are in `waypoints`.
    [[nodiscard]] std::expected<ImportedColumns, GpxError> close();
    // The waypoints read so far when no waypoint hook is given.
    const std::vector<GpxWaypoint>& waypoints() const;
    // Whether the reader takes more (no error so far and not closed).
    bool usable() const;

    struct State;

  private:
    std::unique_ptr<State> state_;
};

}  // namespace navolith
