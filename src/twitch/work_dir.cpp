/*
 * Creates, moves and deletes the temporary folder of one operation. An empty path marks a folder
 * that was already dealt with or now belongs to another object. Explicit removal and the
 * destructor both go through the same function, and this mark keeps them from working on one
 * folder twice.
 */
#include "twitch/work_dir.hpp"

#include "platform/files.hpp"
#include "platform/paths.hpp"
#include "twitch/twitch_log.hpp"

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <utility>

namespace varnet {

namespace {

// Keeps names apart when the clock gives the same nanosecond twice.
std::atomic<std::uint64_t> created_count{0};

}  // namespace

Result<TwitchWorkDir> create_twitch_work_dir(const Settings& settings) {
  const std::string name =
      std::string(kTwitchWorkDirPrefix) + platform::unique_suffix() + "-" + std::to_string(created_count.fetch_add(1));
  auto path = platform::system_temp_folder() / name;
  const Failure failed{"Não foi possível criar a pasta temporária Twitch.", 500};
  if (!platform::create_new_folder(path)) return failed;
  auto hold = platform::FolderHold::take_new(path);
  if (!hold) return failed;
  return TwitchWorkDir(std::move(path), std::move(hold).value(), settings.twitch_work_dir_remove_attempts,
                       std::chrono::milliseconds(settings.twitch_work_dir_remove_pause_ms));
}

TwitchWorkDir::TwitchWorkDir(std::filesystem::path path, platform::FolderHold hold, int attempts,
                             std::chrono::milliseconds pause)
    : path_(std::move(path)),
      hold_(std::move(hold)),
      cancel_(new_cancel_flag()),
      remove_attempts_(attempts),
      remove_pause_(pause) {}

// A moved-from std::filesystem::path need not be empty, so exchange clears it; otherwise the
// source's destructor could delete the folder its new owner is using.
TwitchWorkDir::TwitchWorkDir(TwitchWorkDir&& other) noexcept
    : path_(std::exchange(other.path_, {})),
      hold_(std::move(other.hold_)),
      cancel_(std::move(other.cancel_)),
      remove_attempts_(other.remove_attempts_),
      remove_pause_(other.remove_pause_) {}

TwitchWorkDir::~TwitchWorkDir() { remove_twitch_work_dir(*this); }

void remove_twitch_work_dir(TwitchWorkDir& work_dir) {
  // Cleared before the first attempt, so a removal that gave up is not started again by the
  // destructor.
  const auto path = std::exchange(work_dir.path_, {});
  if (path.empty()) return;
  for (int attempt = 1; attempt <= work_dir.remove_attempts_; ++attempt) {
    // A folder that is no longer there counts as removed, even when remove_tree reports failure.
    if (platform::remove_tree(path) || !platform::entry_info(path)) return;
    // No pause follows the last attempt: 3 attempts sleep twice.
    if (attempt < work_dir.remove_attempts_) std::this_thread::sleep_for(work_dir.remove_pause_);
  }
  log_twitch_warning("Não foi possível remover uma pasta temporária Twitch após encerrar os processos.");
}

}  // namespace varnet
