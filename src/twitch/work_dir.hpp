#pragma once
// The work folder of one Twitch operation: created empty and private under
// the system temporary folder, removed with everything in it when its owner
// goes, retried while the system holds a file in it.

#include "core/result.hpp"
#include "core/settings.hpp"
#include "platform/private_folder.hpp"
#include "twitch/cancel_flag.hpp"

#include <chrono>
#include <filesystem>

namespace varnet {

class TwitchWorkDir;

// What every work folder's name starts with.
inline constexpr std::string_view kTwitchWorkDirPrefix = "ol-twitch-";

// "ol-twitch-<pid>-<nanoseconds>-<counter>", mode 0700, held while it lives,
// with a fresh cancel flag; or (500, "Não foi possível criar a pasta
// temporária Twitch.").
Result<TwitchWorkDir> create_twitch_work_dir(const Settings& settings);

// Removes the folder with everything in it, trying again while something
// stays, then warns and leaves it; later calls, and the destructor, do nothing.
void remove_twitch_work_dir(TwitchWorkDir& work_dir);

class TwitchWorkDir {
 public:
  TwitchWorkDir(TwitchWorkDir&& other) noexcept;
  TwitchWorkDir& operator=(TwitchWorkDir&&) = delete;
  TwitchWorkDir(const TwitchWorkDir&) = delete;
  ~TwitchWorkDir();

  const std::filesystem::path& path() const { return path_; }
  const CancelFlag& cancel_flag() const { return cancel_; }
  bool cancelled() const { return cancel_->load(); }
  // The operation's own flag in place of the fresh one, so cancels reach its runs.
  void use_cancel_flag(CancelFlag flag) { cancel_ = std::move(flag); }

  friend Result<TwitchWorkDir> create_twitch_work_dir(const Settings& settings);
  friend void remove_twitch_work_dir(TwitchWorkDir& work_dir);

 private:
  TwitchWorkDir(std::filesystem::path path, platform::FolderHold hold, int attempts, std::chrono::milliseconds pause);
  std::filesystem::path path_;  // empty once removed
  platform::FolderHold hold_;
  CancelFlag cancel_;
  int remove_attempts_;
  std::chrono::milliseconds remove_pause_;
};

}  // namespace varnet
