#include "tools/media_tools.hpp"

#include "platform/process.hpp"
#include "tools/twitchdl.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <set>
#include <utility>

namespace varnet {

std::variant<fs::path, std::string> media_tools_dir(const fs::path& data_folder, std::string_view folder_name) {
  if (!data_folder.is_absolute()) {
    return std::string("não foi possível localizar a pasta de dados do Varnet: a pasta pessoal do usuário não é conhecida");
  }
  return data_folder / folder_name;
}

fs::path ytdlp_path(const fs::path& tools) { return tools / platform::executable_name("yt-dlp"); }
fs::path ffmpeg_path(const fs::path& tools) { return tools / platform::executable_name("ffmpeg"); }
fs::path ffprobe_path(const fs::path& tools) { return tools / platform::executable_name("ffprobe"); }

bool is_tool_file(const fs::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && !S_ISDIR(info.st_mode);
}

bool cut_tools_present(const fs::path& tools) {
  return is_tool_file(ytdlp_path(tools)) && is_tool_file(ffmpeg_path(tools));
}

bool ytdlp_cut_ready(const fs::path& tools) { return cut_tools_present(tools); }

bool ffmpeg_tools_missing(const fs::path& tools) {
  if (!is_tool_file(ffmpeg_path(tools))) return true;
  struct stat info {};
  return ::stat(ffprobe_path(tools).c_str(), &info) != 0 || S_ISDIR(info.st_mode) || info.st_size == 0;
}

bool twitch_cut_ready(const fs::path& tools, std::string_view twitchdl_digest) {
  return !ffmpeg_tools_missing(tools) && twitchdl_ready(tools, twitchdl_digest);
}

namespace {

std::optional<fs::path> search(const fs::path& folder, std::string_view name,
                               std::set<std::pair<dev_t, ino_t>>& visited) {
  struct stat info {};
  if (::stat(folder.c_str(), &info) != 0 || !visited.emplace(info.st_dev, info.st_ino).second) return std::nullopt;
  std::error_code error;
  fs::directory_iterator listing(folder, error);
  if (error) return std::nullopt;
  for (const fs::directory_iterator end; listing != end; listing.increment(error)) {
    if (error) break;
    const fs::path entry = listing->path();
    struct stat entry_info {};
    if (::stat(entry.c_str(), &entry_info) != 0) continue;  // unreadable entries are skipped
    if (!S_ISDIR(entry_info.st_mode)) {
      if (entry.filename() == name) return entry;
    } else if (auto found = search(entry, name, visited)) {
      return found;
    }
  }
  return std::nullopt;
}

}  // namespace

std::optional<fs::path> find_file_recursive(const fs::path& folder, std::string_view name) {
  std::set<std::pair<dev_t, ino_t>> visited;
  return search(folder, name, visited);
}

std::string unique_suffix() {
  const auto nanos =
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  return std::to_string(::getpid()) + "-" + std::to_string(nanos > 0 ? nanos : 0);
}

}  // namespace varnet
