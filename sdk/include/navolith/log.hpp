#pragma once
// The core's log: records with a target (the Python logger name), a level, the
// emitting source location and a message, handed to one process-wide receiver.

#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

namespace navolith {

enum class LogLevel : int { Trace = 5, Debug = 10, Info = 20, Warning = 30, Error = 40 };

// Logger names of the emitting components.
inline constexpr std::string_view LOG_BUILDER = "navolith_sdk.builder";
inline constexpr std::string_view LOG_READ = "navolith_sdk.read";
inline constexpr std::string_view LOG_PROVENANCE = "navolith_sdk.provenance";
inline constexpr std::string_view LOG_MODULE = "_navolith_sdk";

struct LogRecord {
    std::string_view target;
    LogLevel level;
    const char* file;
    int line;
    std::string_view message;
};

// Where records go. Both calls may come from any thread.
class LogReceiver {
  public:
    virtual ~LogReceiver() = default;
    // Asked before a record's message is built; false drops the record.
    virtual bool enabled(std::string_view target, LogLevel level) = 0;
    virtual void emit(const LogRecord& record) = 0;
};

// "attempted to set a logger after the logging system was already initialized"
struct LogInstallError {
    std::string message() const;
};

// Installs the process-wide receiver; fails when one is installed already.
// The receiver lives until the process ends.
[[nodiscard]] std::expected<void, LogInstallError> install_log_receiver(
    std::unique_ptr<LogReceiver> receiver);

// Records below the threshold never reach the receiver (default: Trace, all records).
void set_log_threshold(LogLevel level);

// Whether a record of `level` for `target` would reach a receiver.
bool log_enabled(std::string_view target, LogLevel level);

// Hands a record to the receiver (no check of log_enabled here).
void log_emit(std::string_view target, LogLevel level, const char* file, int line, std::string_view message);

// Builds the message only when the record will be emitted.
template <class MakeMessage>
void log_lazy(std::string_view target, LogLevel level, const char* file, int line,
              MakeMessage&& make_message) {
    if (log_enabled(target, level)) {
        const std::string message = std::forward<MakeMessage>(make_message)();
        log_emit(target, level, file, line, message);
    }
}

}  // namespace navolith

// NAVOLITH_LOG(LOG_BUILDER, LogLevel::Warning, expression yielding std::string)
#define NAVOLITH_LOG(target, level, ...) \
    ::navolith::log_lazy((target), (level), __FILE__, __LINE__, [&]() -> std::string { return __VA_ARGS__; })
