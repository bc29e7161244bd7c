#pragma once
// Borrow counter of every instance: 0 free, n > 0 shared accesses, -1 one exclusive access.
// Accesses never wait; a conflict fails at once with RuntimeError.

#include <Python.h>

#include <atomic>
#include <cstdint>
#include <optional>
#include <utility>

namespace navolith::py {

using BorrowCounter = std::atomic<std::int32_t>;

// A running read of an object; released when it goes out of scope.
class SharedAccess {
  public:
    // Fails with RuntimeError "Already mutably borrowed" while an exclusive access runs.
    static std::optional<SharedAccess> acquire(BorrowCounter& counter);
    SharedAccess(SharedAccess&& other) noexcept : counter_(std::exchange(other.counter_, nullptr)) {}
    SharedAccess(const SharedAccess&) = delete;
    SharedAccess& operator=(const SharedAccess&) = delete;
    SharedAccess& operator=(SharedAccess&&) = delete;
    ~SharedAccess() {
        if (counter_) counter_->fetch_sub(1, std::memory_order_acq_rel);
    }

  private:
    explicit SharedAccess(BorrowCounter& counter) : counter_(&counter) {}
    BorrowCounter* counter_;
};

// A running change of an object; released when it goes out of scope.
class ExclusiveAccess {
  public:
    // Fails with RuntimeError "Already borrowed" unless the object is free.
    static std::optional<ExclusiveAccess> acquire(BorrowCounter& counter);
    ExclusiveAccess(ExclusiveAccess&& other) noexcept : counter_(std::exchange(other.counter_, nullptr)) {}
    ExclusiveAccess(const ExclusiveAccess&) = delete;
    ExclusiveAccess& operator=(const ExclusiveAccess&) = delete;
    ExclusiveAccess& operator=(ExclusiveAccess&&) = delete;
    ~ExclusiveAccess() {
        if (counter_) counter_->store(0, std::memory_order_release);
    }

  private:
    explicit ExclusiveAccess(BorrowCounter& counter) : counter_(&counter) {}
    BorrowCounter* counter_;
};

inline std::optional<SharedAccess> SharedAccess::acquire(BorrowCounter& counter) {
    std::int32_t current = counter.load(std::memory_order_acquire);
    do {
        if (current == -1) {
            PyErr_SetString(PyExc_RuntimeError, "Already mutably borrowed");
            return std::nullopt;
        }
    } while (!counter.compare_exchange_weak(current, current + 1, std::memory_order_acq_rel));
    return SharedAccess(counter);
}

inline std::optional<ExclusiveAccess> ExclusiveAccess::acquire(BorrowCounter& counter) {
    std::int32_t expected = 0;
    if (!counter.compare_exchange_strong(expected, -1, std::memory_order_acq_rel)) {
        PyErr_SetString(PyExc_RuntimeError, "Already borrowed");
        return std::nullopt;
    }
    return ExclusiveAccess(counter);
}

}  // namespace navolith::py
