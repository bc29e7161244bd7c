/*
 * Builds repr fragments with snprintf into fixed buffers, handling apart the values printf would
 * spell differently.
 */
#include "convert/repr_text.hpp"

#include <cmath>
#include <cstdio>

#include "navolith/quote.hpp"

namespace navolith::py {
std::string fixed6(double value) {
    // Handled before printf, which writes "nan" in lower case and may add a sign.
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
    // printf renders the exact binary value, rounding ties to even in the default mode.
    // The largest double has 309 integer digits.
    char buffer[400];
    std::snprintf(buffer, sizeof buffer, "%.6f", value);
    return buffer;
}

std::string optional_repr(const std::optional<std::string>& text) {
    if (!text) return "None";
    return "Some(" + quoted(*text) + ")";
}

std::string render_utc(Timestamp timestamp) {
    const CivilTime civil = to_civil(timestamp);
    const long long year = static_cast<long long>(civil.year);
    char buffer[64];
    // The sign is printed apart so that the padding counts digits only: year -5 gives "-0005",
    // where %04lld alone would give "-005".
    std::snprintf(buffer, sizeof buffer, "%s%04lld-%02u-%02uT%02u:%02u:%02u", year < 0 ? "-" : "",
                  year < 0 ? -year : year, civil.month, civil.day, civil.hour, civil.minute, civil.second);
    std::string text = buffer;
    // Nanoseconds below one microsecond are dropped: 120000000 gives ".120", 1500000 gives
    // ".001500", and 999 gives no fraction.
    const unsigned micros = civil.nanos / 1000U;
    if (micros % 1000U == 0 && micros != 0) {
        std::snprintf(buffer, sizeof buffer, ".%03u", micros / 1000U);
        text += buffer;
    } else if (micros != 0) {
        std::snprintf(buffer, sizeof buffer, ".%06u", micros);
        text += buffer;
    }
    return text + "Z";
}

}  // namespace navolith::py
