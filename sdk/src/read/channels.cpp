// Channel groups: attributes, then the time and value datasets; ordered by name.

#include <algorithm>

#include "navolith/units.hpp"
#include "read/steps.hpp"
#include "result.hpp"
#include "storage/layout.hpp"
#include "wide_integer.hpp"

namespace navolith::read {
namespace {

namespace L = layout;

// Every attribute is optional. A missing list or unit leaves the channel's default, a missing
// period or description is stored as nothing, and a read that fails ends the channel.
[[nodiscard]] Status read_channel_attributes(const GroupReader& g, ChannelColumns& channel) {
    auto components = g.text_list_attribute(L::COMPONENTS);
    NAVOLITH_TRY(components);
    // An empty list names no component: the channel reads as a scalar one.
    if (*components && !(*components)->empty()) channel.components = std::move(**components);
    auto unit = g.text_attribute(L::UNIT);
    NAVOLITH_TRY(unit);
    if (*unit) channel.unit = channel_unit_from_stored_label(**unit);
    auto period = g.float_attribute(L::PERIOD_DEG);
    NAVOLITH_TRY(period);
    channel.period_deg = *period;
    auto description = g.text_attribute(L::DESCRIPTION);
    NAVOLITH_TRY(description);
    channel.description = std::move(*description);
    return {};
}

[[nodiscard]] Result<ChannelColumns> read_channel(const Source& source, const hdf5::Group& channels,
                                                  const std::string& name) {
    auto group = hdf5::open_group(channels, name, source.image);
    NAVOLITH_TRY(group);
    // The path is more than a label for errors: GroupReader looks up the window's rows for this
    // channel under it, so it must be spelled as the window's keys are.
    const GroupReader g(std::move(*group), std::string(L::CHANNELS) + "/" + name, source.image, source.budget,
                        source.options, source.window, source.stats);
    ChannelColumns channel;
    channel.name = name;
    NAVOLITH_TRY(read_channel_attributes(g, channel));
    auto time = g.read(L::channel::time);
    NAVOLITH_TRY(time);
    auto values = g.read(L::channel::value);
    NAVOLITH_TRY(values);
    // Widened before multiplying, so that a huge row count cannot wrap round to a match. With
    // column_count() 3, 10 times need 30 values.
    const u128 expected = static_cast<u128>(time->size()) * channel.column_count();
    if (expected != values->size()) {
        // The error holds 64-bit counts; a larger expected count is shown as UINT64_MAX instead of
        // being cut to its low bits.
        const auto shown = static_cast<std::uint64_t>(std::min<u128>(expected, UINT64_MAX));
        return std::unexpected(FileError{file_error::RowCountMismatch{
            std::string(L::VALUE), std::string(L::CHANNELS), shown, values->size()}});
    }
    // Only the first count out of range needs a closer look: it is the error.
    const auto out_of_range =
        std::ranges::find_if(*time, [](std::int64_t t) { return t < MIN_MICROS || t > MAX_MICROS; });
    if (out_of_range != time->end()) {
        const auto i = static_cast<std::uint64_t>(out_of_range - time->begin());
        // stored_time builds the error and NAVOLITH_TRY returns it. In a partial read the index is
        // first turned into the file's row: index 2 of a single run starting at row 100 is
        // reported as 102.
        NAVOLITH_TRY(stored_time(*out_of_range, L::CHANNELS, L::TIME, g.rows() ? g.rows()->file_row(i) : i));
    }
    channel.time_us = std::move(*time);
    channel.values = std::move(*values);
    return channel;
}

}  // namespace

// A file without the group gives an empty list, not an error. The first channel that fails ends
// the whole read, and no channels are returned.
Result<std::vector<ChannelColumns>> read_channels(const Source& source) {
    auto group = optional_group(source, L::CHANNELS);
    NAVOLITH_TRY(group);
    std::vector<ChannelColumns> channels;
    if (!*group) return channels;
    auto names = hdf5::member_names((*group)->group());
    NAVOLITH_TRY(names);
    for (const std::string& name : *names) {
        // Checked before the channel is opened, as the name goes into the content and into the
        // paths of later errors.
        NAVOLITH_TRY(check_utf8("name", std::string(L::CHANNELS) + "/" + name, name));
        auto channel = read_channel(source, (*group)->group(), name);
        NAVOLITH_TRY(channel);
        channels.push_back(std::move(*channel));
    }
    // Sorted here so that the result does not depend on the order in which member_names lists the
    // groups.
    std::stable_sort(channels.begin(), channels.end(),
                     [](const ChannelColumns& a, const ChannelColumns& b) { return a.name < b.name; });
    return channels;
}

}  // namespace navolith::read
