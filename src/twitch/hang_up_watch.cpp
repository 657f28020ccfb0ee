/*
 * Runs one thread that waits `poll`, then asks whether the client has left, ending at the first
 * yes, at a stop, or once the flag is set elsewhere.
 */
#include "twitch/hang_up_watch.hpp"

#include <condition_variable>
#include <mutex>
#include <stop_token>
#include <tuple>

namespace varnet {

HangUpWatch::HangUpWatch(ClientGone gone, CancelFlag flag, std::chrono::milliseconds poll) {
  // With nothing to ask, no thread starts.
  if (!gone) return;
  thread_ = std::jthread([gone = std::move(gone), flag = std::move(flag), poll](std::stop_token stop) {
    std::mutex mutex;
    std::condition_variable_any wake;
    std::unique_lock lock(mutex);
    for (;;) {
      // Wakes early only for the stop.
      std::ignore = wake.wait_for(lock, stop, poll, [] { return false; });
      if (stop.stop_requested() || flag->load()) return;
      if (gone()) {
        flag->store(true);
        return;
      }
    }
  });
}

}  // namespace varnet
