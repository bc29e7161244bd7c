/*
 * Passes the core's log records on to Python's logging module. Installing the bridge lowers the
 * core's threshold to debug, and from then on the levels set in Python decide what is logged. For
 * each query or record, the bridge takes the interpreter lock, sets aside a pending exception,
 * finds the logger named by the target and asks it about the level. Python errors raised on the
 * way are reported as unraisable, so they do not reach the code that logged.
 */
#include "log_bridge.hpp"

#include <Python.h>

#include <map>
#include <memory>
#include <string>

#include "navolith/log.hpp"
#include "toolkit/errors.hpp"
#include "toolkit/ref.hpp"

namespace navolith::py {
namespace {

// Holds the interpreter lock and keeps any exception already being raised aside.
class PythonCallScope {
  public:
    // Members are initialised in declaration order, so gil_ must stay declared before pending_:
    // the exception may be fetched only with the lock held.
    PythonCallScope() : gil_(PyGILState_Ensure()), pending_(PyErr_GetRaisedException()) {}
    ~PythonCallScope() {
        // Restoring comes before the release, since it needs the lock. It hands the reference
        // back, and a null pending_ leaves no exception set.
        PyErr_SetRaisedException(pending_);
        PyGILState_Release(gil_);
    }
    // A copy would release the lock and the exception twice.
    PythonCallScope(const PythonCallScope&) = delete;
    PythonCallScope& operator=(const PythonCallScope&) = delete;

  private:
    PyGILState_STATE gil_;
    PyObject* pending_;
};

class PythonLogBridge final : public LogReceiver {
  public:
    explicit PythonLogBridge(Ref logging) : logging_(std::move(logging)) {}

    bool enabled(std::string_view target, LogLevel level) override {
        PythonCallScope scope;
        PyObject* logger = logger_for(target);
        return logger && is_enabled_for(logger, level);
    }

    void emit(const LogRecord& record) override {
        PythonCallScope scope;
        PyObject* logger = logger_for(record.target);
        // The level is asked again because Logger.handle does not check it.
        if (!logger || !is_enabled_for(logger, record.level)) return;
        if (!hand_over(logger, record)) PyErr_WriteUnraisable(logger);
    }

  private:
    // Logger objects are cached by name; the map only changes under the interpreter lock.
    PyObject* logger_for(std::string_view target) {
        // The map's transparent comparison finds a string_view without building a string.
        auto found = loggers_.find(target);
        if (found != loggers_.end()) return found->second.get();
        Ref name =
            Ref::steal(PyUnicode_FromStringAndSize(target.data(), static_cast<Py_ssize_t>(target.size())));
        // If the name could not be made, its exception is still set and is the one reported below.
        Ref logger =
            name ? Ref::steal(PyObject_CallMethod(logging_.get(), "getLogger", "O", name.get())) : Ref();
        if (!logger) {
            PyErr_WriteUnraisable(logging_.get());
            return nullptr;
        }
        // Only successful lookups are stored, so a failed one is tried again at the next record.
        return loggers_.emplace(std::string(target), std::move(logger)).first->second.get();
    }

    // Asked anew for every record: a level changed in Python applies at the next record.
    static bool is_enabled_for(PyObject* logger, LogLevel level) {
        // The level is passed as a bare number, so the values of LogLevel have to be on the scale
        // of Python's logging.
        Ref answer = Ref::steal(PyObject_CallMethod(logger, "isEnabledFor", "i", static_cast<int>(level)));
        if (!answer) {
            PyErr_WriteUnraisable(logger);
            return false;
        }
        const int truth = PyObject_IsTrue(answer.get());
        if (truth < 0) PyErr_WriteUnraisable(logger);
        return truth == 1;
    }

    static bool hand_over(PyObject* logger, const LogRecord& record) {
        Ref name = Ref::steal(PyObject_GetAttrString(logger, "name"));
        if (!name) return false;
        Ref message = Ref::steal(PyUnicode_FromStringAndSize(record.message.data(),
                                                             static_cast<Py_ssize_t>(record.message.size())));
        if (!message) return false;
        // The empty tuple stands for the message arguments: logging then skips % formatting, and a
        // message such as "100%" stays as it is.
        Ref log_record = Ref::steal(PyObject_CallMethod(logger, "makeRecord", "OisiO()O", name.get(),
                                                        static_cast<int>(record.level), record.file,
                                                        record.line, message.get(), Py_None));
        if (!log_record) return false;
        Ref handled = Ref::steal(PyObject_CallMethod(logger, "handle", "O", log_record.get()));
        return static_cast<bool>(handled);
    }

    Ref logging_;
    std::map<std::string, Ref, std::less<>> loggers_;
};

}  // namespace

void connect_core_log() {
    std::string reason;
    Ref logging = Ref::steal(PyImport_ImportModule("logging"));
    if (!logging) {
        reason = take_error_text();
    } else {
        auto installed = install_log_receiver(std::make_unique<PythonLogBridge>(std::move(logging)));
        if (installed) {
            // Set only after the install succeeded, so a failed attempt leaves the current
            // threshold alone.
            set_log_threshold(LogLevel::Debug);
            return;
        }
        reason = installed.error().message();
    }
    NAVOLITH_LOG(LOG_MODULE, LogLevel::Warning, "the sdk's log records stay off python's logging: " + reason);
}

}  // namespace navolith::py
