/*
 * Routes log records through one receiver to whichever LogCapture g_active points at, with g_mutex
 * guarding the hand-over between captures and the receiver's access to them.
 */
#include "support/log_capture.hpp"

#include <mutex>

namespace navolith::testing {

namespace {
LogCapture* g_active = nullptr;
std::mutex g_mutex;
}  // namespace

class CaptureReceiver final : public LogReceiver {
  public:
    bool enabled(std::string_view, LogLevel level) override {
        std::lock_guard lock(g_mutex);
        if (!g_active) return false;
        // Counted before the level is compared, so queries answered with false count too.
        ++g_active->enabled_queries_;
        return level >= g_active->min_level_;
    }
    void emit(const LogRecord& record) override {
        std::lock_guard lock(g_mutex);
        if (g_active && record.level >= g_active->min_level_) {
            g_active->records_.push_back(
                {std::string(record.target), record.level, std::string(record.message)});
        }
    }
};

LogCapture::LogCapture(LogLevel min_level) : min_level_(min_level) {
    // The static runs the installation on the first construction only; later captures just
    // redirect g_active.
    static const bool installed = install_log_receiver(std::make_unique<CaptureReceiver>()).has_value();
    (void)installed;
    std::lock_guard lock(g_mutex);
    g_active = this;
}

LogCapture::~LogCapture() {
    std::lock_guard lock(g_mutex);
    // A capture built later may have taken over, and its pointer must then stay.
    if (g_active == this) g_active = nullptr;
}

std::vector<std::string> LogCapture::messages(std::string_view target) const {
    std::vector<std::string> out;
    for (const auto& r : records_) {
        if (r.target == target) out.push_back(r.message);
    }
    return out;
}

}  // namespace navolith::testing
