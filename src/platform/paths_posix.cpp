#include "platform/paths.hpp"

#include <glib.h>

#include <stdlib.h>

#include <cstdlib>
#include <system_error>

extern char** environ;

namespace varnet::platform {
namespace {

// The user's TMPDIR once the web processes were handed another; written
// before any other thread runs, only read afterwards.
struct HandedTemp {
  bool handed = false;
  std::optional<std::string> user;
};

HandedTemp& handed_temp() {
  static HandedTemp temp;
  return temp;
}

std::string env_or_empty(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

bool is_absolute(const std::string& path) { return !path.empty() && path.front() == '/'; }

std::filesystem::path temp_of(const Environment& env) {
  return is_absolute(env.tmpdir) ? std::filesystem::path(env.tmpdir) : "/tmp";
}

}  // namespace

std::optional<std::string> user_tmpdir() {
  if (handed_temp().handed) return handed_temp().user;
  const char* value = std::getenv("TMPDIR");
  return value ? std::optional<std::string>(value) : std::nullopt;
}

void hand_temp_folder_to_web_processes(const std::filesystem::path& folder) {
  auto& temp = handed_temp();
  if (!temp.handed) temp.user = user_tmpdir();
  temp.handed = true;
  ::setenv("TMPDIR", folder.c_str(), 1);
}

std::filesystem::path web_processes_temp_folder() {
  // The web processes inherit this process's TMPDIR, not the user's that its own children get.
  return temp_of({.xdg_data_home = "", .home = "", .tmpdir = env_or_empty("TMPDIR")});
}

std::vector<std::string> user_environment() {
  std::vector<std::string> entries;
  for (char** entry = environ; entry && *entry; ++entry) {
    if (!std::string_view(*entry).starts_with("TMPDIR=")) entries.emplace_back(*entry);
  }
  if (const auto tmpdir = user_tmpdir()) entries.push_back("TMPDIR=" + *tmpdir);
  return entries;
}

Environment current_environment() {
  Environment env{env_or_empty("XDG_DATA_HOME"), env_or_empty("HOME"), user_tmpdir().value_or("")};
  if (env.home.empty()) env.home = g_get_home_dir();
  return env;
}

std::filesystem::path system_temp_folder() { return temp_of(current_environment()); }

std::filesystem::path executable_path() {
  std::error_code ec;
  auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::filesystem::path() : path;
}

Folders resolve_folders(const Environment& env, std::string_view identifier, const std::filesystem::path& executable) {
  Folders folders;
  folders.data_home = is_absolute(env.xdg_data_home) ? std::filesystem::path(env.xdg_data_home)
                                                     : std::filesystem::path(env.home) / ".local" / "share";
  folders.roaming = folders.data_home / identifier;
  folders.local = folders.roaming;
  folders.logs = folders.local / "logs";
  folders.web_view = folders.local / "webview";
  folders.web_temp = folders.web_view / "tmp";
  folders.temp = temp_of(env);
  folders.resources = executable.parent_path();
  return folders;
}

}  // namespace varnet::platform
