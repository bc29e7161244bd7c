#include "support/journal_round_trip.hpp"

#include <variant>

#include "navolith/journal.hpp"
#include "navolith/storage.hpp"

namespace navolith::testing {

std::string journal_round_trip(std::span<const std::uint8_t> bytes) {
    auto replay = replay_journal(bytes);
    if (!replay) return "not a journal: " + replay.error().message();
    if (replay->cut) (void)replay->cut->message();
    auto file = std::move(replay->builder).finish();
    if (!file) return "does not finish: " + file.error().message();
    auto image = serialize_nav_file(*file);
    // A time at the instant the file reserves for "absent" is taken by NavFix and the
    // builder alike, and refused, with its own error, by the writer.
    if (!image && std::holds_alternative<file_error::ReservedTimestamp>(image.error().detail))
        return "refused by the writer: " + image.error().message();
    if (!image) return "FAULT: the finished file does not write: " + image.error().message();
    auto read = read_nav_file_bytes(*image);
    if (!read) return "FAULT: the written file does not read back: " + read.error().message();
    // Compared as images: a NaN reads back as the same bits, which == on values would miss.
    auto again = serialize_nav_file(*read);
    if (!again) return "FAULT: the file read back does not write: " + again.error().message();
    if (*again != *image) return "FAULT: the file reads back different";
    return "reads back equal";
}

}  // namespace navolith::testing
