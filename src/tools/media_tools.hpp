#pragma once
// The media-tools folder: where the outside programs live and whether they
// are ready. Every test here is silent: what cannot be read is not present.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace varnet {

namespace fs = std::filesystem;

// "media-tools" in the agent's data folder; nothing is created.
std::variant<fs::path, std::string> media_tools_dir(const fs::path& data_folder, std::string_view folder_name);

fs::path ytdlp_path(const fs::path& tools);
fs::path ffmpeg_path(const fs::path& tools);
fs::path ffprobe_path(const fs::path& tools);

// Exists (links followed) and is not a folder.
bool is_tool_file(const fs::path& path);

// yt-dlp and ffmpeg both present: what every clip cut needs first.
bool cut_tools_present(const fs::path& tools);
bool ytdlp_cut_ready(const fs::path& tools);
// An empty ffmpeg counts as present; an empty or unreadable ffprobe does not.
bool ffmpeg_tools_missing(const fs::path& tools);
bool twitch_cut_ready(const fs::path& tools, std::string_view twitchdl_digest);

// Depth first, in listing order; folder links are followed, cycles cut.
std::optional<fs::path> find_file_recursive(const fs::path& folder, std::string_view name);

// "<pid>-<nanoseconds since 1970>": names temporary files and folders of one run.
std::string unique_suffix();

}  // namespace varnet
