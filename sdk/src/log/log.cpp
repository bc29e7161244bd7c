/*
 * Keeps one log receiver and a minimum level for the whole process and forwards messages to that
 * receiver. Both log_enabled and log_emit compare the level first and load the receiver pointer
 * second, so a message below the threshold costs one relaxed load. Until a receiver is installed,
 * messages are dropped.
 */
#include "navolith/log.hpp"

#include <atomic>

namespace navolith {
namespace {

// The process-wide receiver: set once, never replaced or freed.
std::atomic<LogReceiver*> g_receiver{nullptr};
std::atomic<int> g_threshold{static_cast<int>(LogLevel::Trace)};

}  // namespace

std::string LogInstallError::message() const {
    return "attempted to set a logger after the logging system was already initialized";
}

std::expected<void, LogInstallError> install_log_receiver(std::unique_ptr<LogReceiver> receiver) {
    LogReceiver* expected = nullptr;
    // The release half of this exchange pairs with the acquire loads below: a thread that sees the
    // pointer also sees the finished receiver.
    if (!g_receiver.compare_exchange_strong(expected, receiver.get(), std::memory_order_acq_rel)) {
        // The unique_ptr still owns the refused receiver and frees it on return.
        return std::unexpected(LogInstallError{});
    }
    receiver.release();  // lives until the process ends
    return {};
}

void set_log_threshold(LogLevel level) {
    g_threshold.store(static_cast<int>(level), std::memory_order_relaxed);
}

bool log_enabled(std::string_view target, LogLevel level) {
    if (static_cast<int>(level) < g_threshold.load(std::memory_order_relaxed)) return false;
    LogReceiver* receiver = g_receiver.load(std::memory_order_acquire);
    return receiver != nullptr && receiver->enabled(target, level);
}

void log_emit(std::string_view target, LogLevel level, const char* file, int line, std::string_view message) {
    if (static_cast<int>(level) < g_threshold.load(std::memory_order_relaxed)) return;
    if (LogReceiver* receiver = g_receiver.load(std::memory_order_acquire)) {
        receiver->emit(LogRecord{target, level, file, line, message});
    }
}

}  // namespace navolith
