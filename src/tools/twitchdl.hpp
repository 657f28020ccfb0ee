#pragma once
// TwitchDownloaderCLI: a pinned release installed by a fixed installer
// script into a fresh work folder, verified, then published by one rename.
// A receipt ("ready.txt") with the archive digest and each file's size marks
// a verified installation.

#include "core/guarded.hpp"
#include "core/result.hpp"
#include "core/settings.hpp"

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace varnet {

inline constexpr std::string_view kTwitchdlVersion = "1.56.5";

std::filesystem::path twitchdl_folder(const std::filesystem::path& tools);    // tools/twitchdownloader-1.56.5
std::filesystem::path twitchdl_exe_path(const std::filesystem::path& tools);  // ... /TwitchDownloaderCLI

// True only for a folder (not a link) whose receipt matches the digest and
// the size of each file, and whose program starts like a program.
bool twitchdl_ready(const std::filesystem::path& tools, std::string_view expected_digest);

// Removes an installer's work folder, unless its installer may still run.
void remove_install_temp(const std::filesystem::path& canonical_tools, const std::filesystem::path& work);

class TwitchdlInstaller {
 public:
  explicit TwitchdlInstaller(Settings settings);

  // The program's path, or the failure text. One installation at a time: a
  // second caller fails at once with the busy text.
  Result<std::filesystem::path> install_twitchdl(const std::filesystem::path& tools);
  std::optional<std::string> last_twitchdl_install_error();

 private:
  Result<std::filesystem::path> install_locked(const std::filesystem::path& tools);
  // The inner failure text, without the wrapping every failure gets.
  Result<void> run_twitchdl_installer(const std::filesystem::path& canonical_tools, const std::filesystem::path& work,
                                      const std::string& suffix);

  Settings settings_;
  std::mutex install_lock_;
  Guarded<std::optional<std::string>> last_error_;
};

}  // namespace varnet
