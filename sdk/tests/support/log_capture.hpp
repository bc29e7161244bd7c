#pragma once
// Captures the core's log records for the duration of a test.

#include <string>
#include <vector>

#include "navolith/log.hpp"

namespace navolith::testing {

struct CapturedRecord {
    std::string target;
    LogLevel level;
    std::string message;
    friend bool operator==(const CapturedRecord&, const CapturedRecord&) = default;
};

// While alive, every record at or above `min_level` lands in records(). The receiver
// behind it is installed once per test process.
class LogCapture {
  public:
    explicit LogCapture(LogLevel min_level = LogLevel::Debug);
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    const std::vector<CapturedRecord>& records() const { return records_; }
    // The messages of the records for `target` only.
    std::vector<std::string> messages(std::string_view target) const;
    // How many times the receiver was asked whether a level is enabled.
    int enabled_queries() const { return enabled_queries_; }

  private:
    friend class CaptureReceiver;
    LogLevel min_level_;
    std::vector<CapturedRecord> records_;
    int enabled_queries_ = 0;
};

}  // namespace navolith::testing
