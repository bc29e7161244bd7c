// Feeds arbitrary bytes to the NMEA parser: every input must give a track (whatever it
// skips, counted) without a crash, a hang or an allocation the input does not pay for,
// and the same track whatever blocks the bytes arrive in. The track is then finished
// into a file and its fix quality computed, as an import does.
//
// A checksum stops almost every mutation at the line it touches, so each input is also
// parsed with the checksum of every line made right: that copy reaches the sentence
// decoders.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "navolith/nmea.hpp"
#include "navolith/quality.hpp"

namespace {

// The text with "*HH" after every '$' sentence set to the sentence's checksum.
std::string with_checksums_repaired(std::string_view text) {
    std::string out(text);
    std::size_t start = 0;
    while ((start = out.find('$', start)) != std::string::npos) {
        const std::size_t end = out.find_first_of("*\n", start);
        if (end == std::string::npos || out[end] != '*' || end + 2 >= out.size()) break;
        char hex[3];
        std::snprintf(hex, sizeof hex, "%02X",
                      navolith::nmea_checksum(std::string_view(out).substr(start + 1, end - start - 1)));
        out[end + 1] = hex[0];
        out[end + 2] = hex[1];
        start = end;
    }
    return out;
}

void parse_and_finish(std::string_view text, std::size_t block) {
    navolith::NmeaParser whole;
    whole.feed(text);
    navolith::NmeaTrack track = std::move(whole).finish();

    navolith::NmeaParser pieces;
    for (std::size_t at = 0; at < text.size(); at += block) pieces.feed(text.substr(at, block));
    const navolith::NmeaTrack again = std::move(pieces).finish();
    if (again.fixes() != track.fixes() || again.reports() != track.reports() ||
        again.stats.lines != track.stats.lines) {
        std::abort();  // the blocks changed what was read
    }

    auto file = std::move(track).finish(std::nullopt);
    if (!file) {
        (void)file.error().message();
        return;
    }
    (void)navolith::fix_quality(*file);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::size_t block = 1 + data[0] % 64;
    const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
    parse_and_finish(text, block);
    parse_and_finish(with_checksums_repaired(text), block);
    return 0;
}
