#pragma once
// A streaming reader of FIT activity files: fed the file in blocks of any size, it checks
// every header, size and CRC as the bytes arrive and decodes the records it needs: record
// messages into fixes and channels (developer fields with a description too, named by
// the field), laps, sessions and timer events into segments and event markers, the
// devices and the sport into a few texts.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "navolith/errors.hpp"
#include "navolith/imported.hpp"

namespace navolith {

// A moment the recording marks: "timer/start", "timer/stop", "lap", "session" and the like.
struct FitEvent {
    std::int64_t time_us = 0;
    std::string variant_path;
};

struct FitImport {
    // Fixes of the records with a position; channels (with their own sample times) of
    // every other value the records carry; segments by laps (tracks) and timer pauses.
    ImportedColumns columns;
    std::vector<FitEvent> events;
    std::optional<std::string> device;  // manufacturer, product and serial number of the creating device
    std::vector<std::string> devices;   // the others, such as "device 1: garmin product 2697 serial 42"
    std::optional<std::string> sport;   // the sport's name, such as "cycling"
};

// A file being read. Move-only; after an error or close() it takes nothing more.
class FitReader {
  public:
    FitReader();
    FitReader(FitReader&&) noexcept;
    FitReader& operator=(FitReader&&) noexcept;
    ~FitReader();

    // Takes the next block. Fails with the first problem of the file.
    [[nodiscard]] std::expected<void, FitError> feed(std::span<const std::uint8_t> block);
    // Ends the file (it must end after a whole FIT file's CRC) and gives what it holds.
    [[nodiscard]] std::expected<FitImport, FitError> close();

    struct State;

  private:
    std::unique_ptr<State> state_;
};

}  // namespace navolith
