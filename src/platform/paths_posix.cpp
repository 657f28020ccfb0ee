#include "platform/paths.hpp"

#include <glib.h>

#include <cstdlib>
#include <system_error>

namespace varnet::platform {
namespace {

std::string env_or_empty(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

bool is_absolute(const std::string& path) { return !path.empty() && path.front() == '/'; }

std::filesystem::path temp_of(const Environment& env) {
  return is_absolute(env.tmpdir) ? std::filesystem::path(env.tmpdir) : "/tmp";
}

}  // namespace

Environment current_environment() {
  Environment env{env_or_empty("XDG_DATA_HOME"), env_or_empty("HOME"), env_or_empty("TMPDIR")};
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
  folders.temp = temp_of(env);
  folders.resources = executable.parent_path();
  return folders;
}

}  // namespace varnet::platform
