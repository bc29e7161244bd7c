#pragma once
// The core builder: collects items in any order; finish() turns them into a NavFile.

#include <algorithm>
#include <cstddef>
#include <expected>
#include <optional>
#include <utility>
#include <vector>

#include "navolith/channel.hpp"
#include "navolith/errors.hpp"
#include "navolith/event_marker.hpp"
#include "navolith/nav_file.hpp"
#include "navolith/records.hpp"
#include "navolith/timestamp.hpp"

namespace navolith {

inline constexpr Duration DEFAULT_SATELLITE_WINDOW{0, 500'000'000};

// Everything that tells finish() how to build, as a journal also records it.
struct BuilderOptions {
    Duration satellite_window = DEFAULT_SATELLITE_WINDOW;
    std::optional<Meta> meta;  // the provenance fields are not recorded (finish stamps them)
    bool lenient_errors = false;
    friend bool operator==(const BuilderOptions&, const BuilderOptions&) = default;
};

class NavFileBuilder {
  public:
    NavFileBuilder() = default;
    explicit NavFileBuilder(BuilderOptions options) : options_(std::move(options)) {}

    const BuilderOptions& options() const { return options_; }
    void set_options(BuilderOptions options) { options_ = std::move(options); }
    void set_satellite_window(Duration window) { options_.satellite_window = window; }
    void set_meta(Meta meta) { options_.meta = std::move(meta); }
    void set_lenient_errors(bool lenient = true) { options_.lenient_errors = lenient; }

    // Whether any item was added.
    bool has_items() const {
        return !fixes_.empty() || !reports_.empty() || !annotations_.empty() || !event_markers_.empty() ||
               !channels_.empty() || styles_.size() != 0;
    }

    void add_fix(NavFix fix) { fixes_.push_back(std::move(fix)); }
    // Room for `count` more fixes (a caller about to add many), growing geometrically.
    void reserve_fixes(std::size_t count) {
        const std::size_t needed = fixes_.size() + count;
        if (needed > fixes_.capacity()) fixes_.reserve(std::max(needed, 2 * fixes_.capacity()));
    }
    void add_report(SatelliteReport report) { reports_.push_back(std::move(report)); }
    void add_annotation(Annotation annotation) { annotations_.push_back(std::move(annotation)); }
    // A skipped marker is dropped.
    void add_event_marker(EventMarker marker) {
        if (!marker.is_skipped()) event_markers_.push_back(std::move(marker));
    }
    void add_channel(Channel channel) { channels_.push_back(std::move(channel)); }
    void add_style(EventMarkerStyle style) { styles_.insert(std::move(style)); }

    // Orders, associates, makes ghost fixes, places annotations and event markers,
    // checks channel names and stamps provenance. Consumes the builder.
    [[nodiscard]] std::expected<NavFile, BuildError> finish() &&;

  private:
    BuilderOptions options_;
    std::vector<NavFix> fixes_;
    std::vector<SatelliteReport> reports_;
    std::vector<Annotation> annotations_;
    std::vector<EventMarker> event_markers_;
    std::vector<Channel> channels_;
    StyleMap styles_;
};

}  // namespace navolith
