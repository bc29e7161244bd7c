// Channel groups: attributes, then the time and value datasets; ordered by name.

#include <algorithm>

#include "navolith/units.hpp"
#include "read/steps.hpp"
#include "result.hpp"
#include "storage/layout.hpp"

namespace navolith::read {
namespace {

namespace L = layout;

Status read_channel_attributes(const GroupReader& g, ChannelColumns& channel) {
    auto components = g.text_list_attribute(L::COMPONENTS);
    if (!components) return std::unexpected(components.error());
    // An empty list names no component: the channel reads as a scalar one.
    if (*components && !(*components)->empty()) channel.components = std::move(**components);
    auto unit = g.text_attribute(L::UNIT);
    if (!unit) return std::unexpected(unit.error());
    if (*unit) channel.unit = channel_unit_from_stored_label(**unit);
    auto period = g.float_attribute(L::PERIOD_DEG);
    if (!period) return std::unexpected(period.error());
    channel.period_deg = *period;
    auto description = g.text_attribute(L::DESCRIPTION);
    if (!description) return std::unexpected(description.error());
    channel.description = std::move(*description);
    return {};
}

Result<ChannelColumns> read_channel(const Source& source, const hdf5::Group& channels,
                                    const std::string& name) {
    auto group = hdf5::open_group(channels, name, source.image);
    NAVOLITH_TRY(group);
    const GroupReader g(std::move(*group), std::string(L::CHANNELS) + "/" + name, source.image,
                        source.budget);
    ChannelColumns channel;
    channel.name = name;
    NAVOLITH_TRY(read_channel_attributes(g, channel));
    auto time = g.read(L::channel::time);
    NAVOLITH_TRY(time);
    auto values = g.read(L::channel::value);
    NAVOLITH_TRY(values);
    const unsigned __int128 expected = static_cast<unsigned __int128>(time->size()) * channel.column_count();
    if (expected != values->size()) {
        const auto shown = static_cast<std::uint64_t>(std::min<unsigned __int128>(expected, UINT64_MAX));
        return std::unexpected(FileError{file_error::RowCountMismatch{
            std::string(L::VALUE), std::string(L::CHANNELS), shown, values->size()}});
    }
    // Only the first count out of range needs a closer look: it is the error.
    const auto out_of_range =
        std::ranges::find_if(*time, [](std::int64_t t) { return t < MIN_MICROS || t > MAX_MICROS; });
    if (out_of_range != time->end()) {
        const auto i = static_cast<std::uint64_t>(out_of_range - time->begin());
        NAVOLITH_TRY(stored_time(*out_of_range, L::CHANNELS, L::TIME, i));
    }
    channel.time_us = std::move(*time);
    channel.values = std::move(*values);
    return channel;
}

}  // namespace

Result<std::vector<ChannelColumns>> read_channels(const Source& source) {
    auto group = optional_group(source, L::CHANNELS);
    NAVOLITH_TRY(group);
    std::vector<ChannelColumns> channels;
    if (!*group) return channels;
    auto names = hdf5::member_names((*group)->group());
    if (!names) return std::unexpected(names.error());
    for (const std::string& name : *names) {
        auto channel = read_channel(source, (*group)->group(), name);
        if (!channel) return std::unexpected(channel.error());
        channels.push_back(std::move(*channel));
    }
    std::stable_sort(channels.begin(), channels.end(),
                     [](const ChannelColumns& a, const ChannelColumns& b) { return a.name < b.name; });
    return channels;
}

}  // namespace navolith::read
