#include "tools/media_tools.hpp"

#include "platform/files.hpp"
#include "platform/process.hpp"
#include "tools/twitchdl.hpp"

#include <set>
#include <string>

namespace varnet {

namespace fs = std::filesystem;

Result<fs::path> media_tools_dir(const fs::path& data_folder, std::string_view folder_name) {
  if (!data_folder.is_absolute()) {
    return Failure{"não foi possível localizar a pasta de dados do Varnet: a pasta pessoal do usuário não é conhecida"};
  }
  return data_folder / folder_name;
}

fs::path ytdlp_path(const fs::path& tools) { return tools / platform::executable_name("yt-dlp"); }
fs::path ffmpeg_path(const fs::path& tools) { return tools / platform::executable_name("ffmpeg"); }
fs::path ffprobe_path(const fs::path& tools) { return tools / platform::executable_name("ffprobe"); }

bool is_tool_file(const fs::path& path) {
  const auto info = platform::file_info(path);
  return info && info->kind != platform::FileInfo::Kind::folder;
}

bool is_nonempty_tool_file(const fs::path& path) {
  const auto info = platform::file_info(path);
  return info && info->kind != platform::FileInfo::Kind::folder && info->size > 0;
}

bool cut_tools_present(const fs::path& tools) {
  return is_tool_file(ytdlp_path(tools)) && is_tool_file(ffmpeg_path(tools));
}

bool ytdlp_cut_ready(const fs::path& tools) { return cut_tools_present(tools); }

bool ffmpeg_tools_missing(const fs::path& tools) {
  return !is_tool_file(ffmpeg_path(tools)) || !is_nonempty_tool_file(ffprobe_path(tools));
}

bool twitch_cut_ready(const fs::path& tools, std::string_view twitchdl_digest) {
  return !ffmpeg_tools_missing(tools) && twitchdl_ready(tools, twitchdl_digest);
}

namespace {

std::optional<fs::path> search(const fs::path& folder, std::string_view name, std::set<platform::FileId>& visited) {
  const auto info = platform::file_info(folder);
  if (!info || !visited.insert(info->id).second) return std::nullopt;
  std::error_code error;
  fs::directory_iterator listing(folder, error);
  if (error) return std::nullopt;
  for (const fs::directory_iterator end; listing != end; listing.increment(error)) {
    if (error) break;
    const fs::path entry = listing->path();
    const auto entry_info = platform::file_info(entry);
    if (!entry_info) continue;  // unreadable entries are skipped
    if (entry_info->kind != platform::FileInfo::Kind::folder) {
      if (entry.filename() == name) return entry;
    } else if (auto found = search(entry, name, visited)) {
      return found;
    }
  }
  return std::nullopt;
}

}  // namespace

std::optional<fs::path> find_file_recursive(const fs::path& folder, std::string_view name) {
  std::set<platform::FileId> visited;
  return search(folder, name, visited);
}

}  // namespace varnet
