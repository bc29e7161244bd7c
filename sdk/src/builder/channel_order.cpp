/*
 * Sorts the channels by name so that equal names become neighbours, which lets one pass over
 * adjacent pairs find a repeat.
 */
#include "builder/channel_order.hpp"

#include <algorithm>

namespace navolith::finishing {

std::expected<void, BuildError> order_channels(std::vector<Channel>& channels) {
    // std::string compares as unsigned bytes, a prefix first.
    std::stable_sort(channels.begin(), channels.end(),
                     [](const Channel& a, const Channel& b) { return a.name < b.name; });
    // Names b, a, b sort to a, b, b and report b; the vector stays sorted on failure too.
    const auto repeated =
        std::adjacent_find(channels.begin(), channels.end(),
                           [](const Channel& a, const Channel& b) { return a.name == b.name; });
    if (repeated != channels.end())
        return std::unexpected(BuildError{build_error::DuplicateChannel{repeated->name}});
    return {};
}

}  // namespace navolith::finishing
