#pragma once
// A value behind its own mutex that remembers when a holder failed inside the
// critical section. Once broken it stays broken; each caller decides what a
// broken lock means for its own step.

#include <atomic>
#include <mutex>
#include <utility>

namespace varnet {

template <class T>
class Guarded {
 public:
  Guarded() = default;
  explicit Guarded(T initial) : value_(std::move(initial)) {}
  Guarded(const Guarded&) = delete;
  Guarded& operator=(const Guarded&) = delete;

  // Runs `fn(value)` under the lock. Returns false, without running it, when
  // the lock is broken. If `fn` throws, the lock is marked broken and the
  // exception goes on to the caller.
  template <class Fn>
  [[nodiscard]] bool with(Fn&& fn) {
    std::lock_guard lock(mutex_);
    if (broken_.load(std::memory_order_relaxed)) return false;
    try {
      std::forward<Fn>(fn)(value_);
    } catch (...) {
      broken_.store(true, std::memory_order_relaxed);
      throw;
    }
    return true;
  }

  bool broken() const { return broken_.load(std::memory_order_relaxed); }

 private:
  std::mutex mutex_;
  std::atomic<bool> broken_{false};
  T value_{};
};

}  // namespace varnet
