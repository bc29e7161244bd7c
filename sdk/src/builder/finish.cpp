#include <optional>
#include <string>

#include "builder/association.hpp"
#include "builder/channel_order.hpp"
#include "builder/clock_offsets.hpp"
#include "builder/fix_timeline.hpp"
#include "builder/ghosts.hpp"
#include "builder/nav_points.hpp"
#include "builder/placement.hpp"
#include "builder/stable_order.hpp"
#include "model/column_fill.hpp"
#include "navolith/builder.hpp"
#include "navolith/log.hpp"
#include "navolith/provenance.hpp"
#include "navolith/satellite_checks.hpp"
#include "result.hpp"

namespace navolith {
namespace {

using namespace finishing;

// One warning per kind of suspicious satellite data; nothing is counted when no
// warning would be shown.
void log_satellite_findings(std::span<const SatelliteReport> reports) {
    if (reports.empty() || !log_enabled(LOG_BUILDER, LogLevel::Warning)) return;
    for (const SatelliteFinding& finding : satellite_findings(count_satellite_problems(reports))) {
        NAVOLITH_LOG(LOG_BUILDER, LogLevel::Warning,
                     std::to_string(finding.count) + " " + std::string(finding.summary) + " - " +
                         std::string(finding.hint));
    }
}

// NoNavFix when there are items to place but no fix to place them on.
std::optional<BuildError> missing_nav_fix(std::size_t fixes, std::size_t reports, std::size_t annotations,
                                          std::size_t event_markers) {
    if (fixes != 0 || (reports == 0 && annotations == 0 && event_markers == 0)) return std::nullopt;
    return BuildError{build_error::NoNavFix{reports, annotations, event_markers}};
}

Meta stamped_meta(std::optional<Meta> meta) {
    Meta stamped = std::move(meta).value_or(Meta{});
    stamp_provenance(stamped);
    return stamped;
}

StyleColumns style_columns(const std::vector<EventMarkerStyle>& styles) {
    StyleColumns c;
    for (const EventMarkerStyle& style : styles) columns::append_style(c, style);
    return c;
}

std::vector<ChannelColumns> channel_columns(std::vector<Channel> channels) {
    std::vector<ChannelColumns> c;
    c.reserve(channels.size());
    for (Channel& channel : channels) c.push_back(navolith::channel_columns(std::move(channel)));
    return c;
}

}  // namespace

std::expected<NavFile, BuildError> NavFileBuilder::finish() && {
    // 1. Satellite findings, logged even when a later step fails.
    log_satellite_findings(reports_);

    // 2. Sorting by primary time (annotations by their time), stable.
    sort_stably_by(fixes_, [](const NavFix& fix) { return primary_time(fix); });
    sort_stably_by(reports_, [](const SatelliteReport& report) { return primary_time(report); });
    sort_stably_by(annotations_, [](const Annotation& annotation) { return annotation.time; });

    // 3. Something to place needs a nav fix to place it on.
    if (auto missing =
            missing_nav_fix(fixes_.size(), reports_.size(), annotations_.size(), event_markers_.size())) {
        return std::unexpected(std::move(*missing));
    }

    // 4. Clock offsets and the reports' GPS-domain times.
    const FixTimeline timeline(fixes_);
    const std::int64_t window = window_micros(options_.satellite_window);
    const std::vector<std::int64_t> report_times = gps_domain_times(reports_, ClockOffsetSamples(timeline));

    // 5. Association of reports with fixes.
    const Association association = associate_reports(timeline, reports_, report_times, window);

    // 6. Ghost nav points for the orphaned reports.
    auto ghosts =
        make_ghost_points(timeline, reports_, association.orphans, report_times, options_.satellite_window);
    NAVOLITH_TRY(ghosts);

    // 7. Markers, placed on the track of the real fixes.
    auto markers = place_annotations(std::move(annotations_), make_track(std::span<const NavFix>(fixes_)),
                                     options_.lenient_errors);
    NAVOLITH_TRY(markers);

    // 8. Nav points: fixes with their reports, and the ghosts, gathered into columns.
    NavFileColumns content = gather_nav_points(fixes_, reports_, association, std::move(*ghosts));
    content.markers = std::move(*markers);

    // 9. Event marker points, placed on the track of all nav points.
    auto event_markers =
        place_event_markers(std::move(event_markers_), make_track(content.points), options_.lenient_errors);
    NAVOLITH_TRY(event_markers);

    // 10. Channels by name, each name once.
    NAVOLITH_TRY(order_channels(channels_));

    // 11. Metadata with provenance, and the styles in path order.
    // 12. The file.
    content.event_markers = std::move(*event_markers);
    content.styles = style_columns(std::move(styles_).into_list());
    content.channels = channel_columns(std::move(channels_));
    content.meta = stamped_meta(std::move(options_.meta));
    return NavFile(std::move(content));
}

}  // namespace navolith
