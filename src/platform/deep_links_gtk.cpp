#include "platform/deep_links.hpp"

#include "platform/glib_handles.hpp"
#include "platform/paths.hpp"

#include <glib.h>
#include <glib/gstdio.h>

#include <vector>

namespace varnet::platform {
namespace {

// Exec quoting of the Desktop Entry format: quote the argument, escape inside the
// quotes, double field-code percents, then escape backslashes once more for the value.
std::string exec_argument(std::string_view arg) {
  std::string quoted = "\"";
  for (char c : arg) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    if (c == '%') quoted += '%';
    quoted += c;
  }
  quoted += '"';
  std::string value;
  for (char c : quoted) {
    if (c == '\\') {
      value += "\\\\";
    } else if (c == '\n') {
      value += "\\n";
    } else {
      value += c;
    }
  }
  return value;
}

std::string single_line(std::string_view text) {
  std::string line(text);
  for (char& c : line) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  return line;
}

void make_default_handler(const std::string& desktop_name, std::string_view scheme) {
  GCharHandle xdg_mime(g_find_program_in_path("xdg-mime"));
  if (!xdg_mime) return;
  const std::string mime = "x-scheme-handler/" + std::string(scheme);
  const char* argv[] = {xdg_mime.get(), "default", desktop_name.c_str(), mime.c_str(), nullptr};
  auto environment = user_environment();
  std::vector<char*> envp;
  envp.reserve(environment.size() + 1);
  for (auto& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);
  g_spawn_sync(nullptr, const_cast<char**>(argv), envp.data(),
               static_cast<GSpawnFlags>(G_SPAWN_STDOUT_TO_DEV_NULL | G_SPAWN_STDERR_TO_DEV_NULL), nullptr, nullptr,
               nullptr, nullptr, nullptr, nullptr);
}

}  // namespace

std::vector<std::string> launch_links(int argc, const char* const argv[]) {
  return std::vector<std::string>(argv, argv + argc);
}

std::string scheme_handler_entry(const SchemeHandler& handler, const std::filesystem::path& executable) {
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Name=" +
         single_line(handler.product_name) +
         "\n"
         "Exec=" +
         exec_argument(executable.string()) +
         " %u\n"
         "Terminal=false\n"
         "NoDisplay=true\n"
         "MimeType=x-scheme-handler/" +
         handler.scheme + ";\n";
}

Result<std::filesystem::path> register_scheme_handler(const Folders& folders, const SchemeHandler& handler,
                                                      const std::filesystem::path& executable) {
  const auto dir = folders.data_home / "applications";
  const std::string name = handler.identifier + ".desktop";
  const auto file = dir / name;
  if (g_mkdir_with_parents(dir.c_str(), 0755) != 0) {
    return Failure{"cannot create " + dir.string()};
  }
  const std::string entry = scheme_handler_entry(handler, executable);
  GError* raw_error = nullptr;
  if (!g_file_set_contents(file.c_str(), entry.data(), static_cast<gssize>(entry.size()), &raw_error)) {
    GErrorHandle error(raw_error);
    return Failure{error->message};
  }
  make_default_handler(name, handler.scheme);
  return file;
}

}  // namespace varnet::platform
