#pragma once
// Where the agent keeps its files. On Linux the roaming and the local data
// folder are one folder, $XDG_DATA_HOME/<identifier> (see docs/platform.md).

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace varnet::platform {

struct Environment {
  std::string xdg_data_home;  // ignored unless absolute, as XDG says
  std::string home;
  std::string tmpdir;  // ignored unless absolute
};

struct Folders {
  std::filesystem::path data_home;  // $XDG_DATA_HOME or ~/.local/share
  std::filesystem::path roaming;    // data_home/<identifier>
  std::filesystem::path local;      // website data and logs live here
  std::filesystem::path logs;       // local/logs
  std::filesystem::path web_view;   // local/webview: the web view's data and cache
  std::filesystem::path web_temp;   // web_view/tmp: the web view's temporary folders, on the store's disk
  std::filesystem::path temp;       // $TMPDIR or /tmp
  std::filesystem::path resources;  // the executable's folder
};

// This process's environment; HOME falls back to the user database.
Environment current_environment();

// $TMPDIR when absolute, else /tmp: Folders::temp of this process.
std::filesystem::path system_temp_folder();

// Points this process's TMPDIR at `folder`, so that the web processes it
// starts from then on keep their temporary files there. The agent's own
// temporary folder stays the user's (system_temp_folder), and the programs
// it starts get the user's TMPDIR back (user_environment). Call it while no
// other thread reads the environment: it is not safe to change beside readers.
void hand_temp_folder_to_web_processes(const std::filesystem::path& folder);
// The temporary folder that web processes started now get: the one handed to
// them, else the system's.
std::filesystem::path web_processes_temp_folder();

// The user's TMPDIR, or none when it was unset.
std::optional<std::string> user_tmpdir();

// This process's environment as "NAME=value" entries with the user's TMPDIR
// in place of the web processes' one: what the programs it starts inherit.
std::vector<std::string> user_environment();

// The running executable, resolved through /proc/self/exe.
std::filesystem::path executable_path();

Folders resolve_folders(const Environment& env, std::string_view identifier, const std::filesystem::path& executable);

}  // namespace varnet::platform
