#pragma once
// TwitchDownloaderCLI: a pinned release installed by a fixed installer
// script into a fresh work folder, verified, then published by one rename.
// A receipt ("ready.txt") with the archive digest and each file's size marks
// a verified installation.

#include "core/settings.hpp"
#include "core/guarded.hpp"

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace varnet {

namespace fs = std::filesystem;

inline constexpr std::string_view kTwitchdlVersion = "1.56.5";

fs::path twitchdl_folder(const fs::path& tools);    // tools/twitchdownloader-1.56.5
fs::path twitchdl_exe_path(const fs::path& tools);  // ... /TwitchDownloaderCLI

// True only for a folder (not a link) whose receipt matches the digest and
// the size of each file, and whose program starts like a program.
bool twitchdl_ready(const fs::path& tools, std::string_view expected_digest);

// Removes an installer's work folder, unless its installer may still run.
void remove_install_temp(const fs::path& canonical_tools, const fs::path& work);

class TwitchdlInstaller {
 public:
  explicit TwitchdlInstaller(Settings settings);

  // The program's path, or the failure text. One installation at a time: a
  // second caller fails at once with the busy text.
  std::variant<fs::path, std::string> install_twitchdl(const fs::path& tools);
  std::optional<std::string> last_twitchdl_install_error();

 private:
  std::variant<fs::path, std::string> install_locked(const fs::path& tools);
  // The inner failure text, or nothing on success.
  std::optional<std::string> run_twitchdl_installer(const fs::path& canonical_tools, const fs::path& work,
                                                    const std::string& suffix);

  Settings settings_;
  std::mutex install_lock_;
  Guarded<std::optional<std::string>> last_error_;
};

}  // namespace varnet
