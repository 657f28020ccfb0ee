#pragma once
// The process-wide registry of cancellable Twitch operations: what an
// operation registers under (origin, request id) while it runs, what a cancel
// leaves for one that has not started yet, and the guard that releases the
// registration on every path out of the operation.

#include "core/guarded.hpp"
#include "core/json_text.hpp"
#include "core/result.hpp"
#include "core/settings.hpp"
#include "twitch/cancel_flag.hpp"

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace varnet {

struct TwitchOperation {
  std::string origin;
  std::string request_id;
  std::chrono::steady_clock::time_point deadline;  // only inactive entries expire by it
  bool active = false;                             // false: a cancelled marker
  CancelFlag cancel;
};

class TwitchOperationGuard;

class TwitchOperationRegistry {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;

  TwitchOperationRegistry(std::size_t capacity, std::chrono::seconds marker_lifetime,
                          Clock clock = &std::chrono::steady_clock::now);
  explicit TwitchOperationRegistry(const Settings& settings);

  // Entries in insertion order; empty when the lock is broken.
  std::vector<TwitchOperation> entries();
  // The lock itself, for tests that break it as a failed holder would.
  Guarded<std::vector<TwitchOperation>>& guarded_entries() { return entries_; }

 private:
  friend Result<TwitchOperationGuard> register_twitch_operation(TwitchOperationRegistry&, const Json&,
                                                                std::string_view);
  friend void release_twitch_operation(TwitchOperationGuard& guard);
  friend Result<void> cancel_twitch_operation(TwitchOperationRegistry&, std::string_view, std::string_view);

  // Drops markers whose deadline is at or before now; gives now.
  std::chrono::steady_clock::time_point prune(std::vector<TwitchOperation>& entries) const;

  std::size_t capacity_;
  std::chrono::seconds marker_lifetime_;
  Clock clock_;
  Guarded<std::vector<TwitchOperation>> entries_;
};

// Held by an operation from its registration to its end; releases its entry
// once, when destroyed or released, whatever the way out.
class TwitchOperationGuard {
 public:
  TwitchOperationGuard(TwitchOperationGuard&& other) noexcept;
  TwitchOperationGuard& operator=(TwitchOperationGuard&&) = delete;
  TwitchOperationGuard(const TwitchOperationGuard&) = delete;
  ~TwitchOperationGuard();

  bool registered() const { return registry_ != nullptr; }
  const CancelFlag& cancel_flag() const { return cancel_; }

 private:
  friend Result<TwitchOperationGuard> register_twitch_operation(TwitchOperationRegistry&, const Json&,
                                                                std::string_view);
  friend void release_twitch_operation(TwitchOperationGuard& guard);
  TwitchOperationGuard(TwitchOperationRegistry* registry, std::string origin, std::string request_id,
                       CancelFlag cancel);

  TwitchOperationRegistry* registry_;  // null: unregistered, or released already
  std::string origin_;
  std::string request_id_;
  CancelFlag cancel_;
};

// A body without a `requestId` member runs unregistered. Otherwise
// check_twitch_request's failure, 500 on a broken lock, 499 for a cancelled
// key, 409 for a running one, 429 for a new key in a full registry.
Result<TwitchOperationGuard> register_twitch_operation(TwitchOperationRegistry& registry, const Json& body,
                                                       std::string_view origin);

// Removes the guard's entry, or keeps it as a marker when it was cancelled;
// later calls and the destructor do nothing more.
void release_twitch_operation(TwitchOperationGuard& guard);

// Sets the flag of the key's entry, or leaves a marker for it; 500 on a
// broken lock, 429 for a new key in a full registry.
Result<void> cancel_twitch_operation(TwitchOperationRegistry& registry, std::string_view origin,
                                     std::string_view request_id);

}  // namespace varnet
