#pragma once
// What the agent keeps for its Twitch media operations, and what one of them
// holds from its registration to its end: its registry entry, the busy lock
// that lets one run at a time, and its work folder. Whatever the way out, the
// folder goes first, then the lock, then the entry.

#include "core/json_text.hpp"
#include "core/result.hpp"
#include "core/settings.hpp"
#include "twitch/operation_registry.hpp"
#include "twitch/work_dir.hpp"

#include <atomic>
#include <filesystem>
#include <optional>
#include <string_view>
#include <utility>

namespace varnet {

// One process-wide lock without data, only ever tried, never waited for.
class TwitchBusyLock {
 public:
  class Hold {
   public:
    explicit Hold(std::atomic<bool>& held) : held_(&held) {}
    Hold(Hold&& other) noexcept : held_(std::exchange(other.held_, nullptr)) {}
    Hold& operator=(Hold&&) = delete;
    Hold(const Hold&) = delete;
    ~Hold() {
      if (held_) held_->store(false);
    }

   private:
    std::atomic<bool>* held_;
  };

  // The lock until the hold goes, or none while another operation holds it.
  std::optional<Hold> try_take() {
    bool expected = false;
    if (!held_.compare_exchange_strong(expected, true)) return std::nullopt;
    return Hold(held_);
  }

 private:
  std::atomic<bool> held_{false};
};

// Kept for the life of the process by whoever serves the Twitch routes.
struct TwitchState {
  explicit TwitchState(const Settings& settings) : registry(settings) {}
  TwitchOperationRegistry registry;
  TwitchBusyLock busy;
};

// (429, "Outra operação Twitch está em andamento.").
Failure twitch_busy();

// yt-dlp and then ffmpeg present as files in the media-tools folder;
// otherwise (503, "media tools unavailable").
Result<void> twitch_tools_present(const std::filesystem::path& tools);

class TwitchOperationScope {
 public:
  const TwitchWorkDir& work_dir() const { return work_dir_; }
  const CancelFlag& cancel_flag() const { return work_dir_.cancel_flag(); }

  friend Result<TwitchOperationScope> open_twitch_operation(const Settings& settings, TwitchState& state,
                                                            const Json& body, std::string_view origin);

 private:
  TwitchOperationScope(TwitchOperationGuard guard, TwitchBusyLock::Hold busy, TwitchWorkDir work_dir)
      : guard_(std::move(guard)), busy_(std::move(busy)), work_dir_(std::move(work_dir)) {}

  // Destroyed in the reverse order: folder, lock, entry.
  TwitchOperationGuard guard_;
  TwitchBusyLock::Hold busy_;
  TwitchWorkDir work_dir_;
};

// Registers the operation under the body's `requestId` (none: unregistered),
// takes the busy lock and creates the work folder carrying the operation's
// cancel flag; the failure of whichever step refused, with what was taken
// before it given back.
Result<TwitchOperationScope> open_twitch_operation(const Settings& settings, TwitchState& state, const Json& body,
                                                   std::string_view origin);

}  // namespace varnet
