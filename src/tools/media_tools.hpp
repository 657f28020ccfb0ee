#pragma once
// The media-tools folder: where the outside programs live and whether they
// are ready. Every test here is silent: what cannot be read is not present.

#include "core/result.hpp"

#include <filesystem>
#include <optional>
#include <string_view>

namespace varnet {

// "media-tools" in the agent's data folder; nothing is created.
Result<std::filesystem::path> media_tools_dir(const std::filesystem::path& data_folder, std::string_view folder_name);

std::filesystem::path ytdlp_path(const std::filesystem::path& tools);
std::filesystem::path ffmpeg_path(const std::filesystem::path& tools);
std::filesystem::path ffprobe_path(const std::filesystem::path& tools);

// Exists (links followed) and is not a folder.
bool is_tool_file(const std::filesystem::path& path);
// The same, and not empty.
bool is_nonempty_tool_file(const std::filesystem::path& path);

// yt-dlp and ffmpeg both present: what every clip cut needs first.
bool cut_tools_present(const std::filesystem::path& tools);
bool ytdlp_cut_ready(const std::filesystem::path& tools);
// An empty ffmpeg counts as present; an empty or unreadable ffprobe does not.
bool ffmpeg_tools_missing(const std::filesystem::path& tools);
bool twitch_cut_ready(const std::filesystem::path& tools, std::string_view twitchdl_digest);

// Depth first, in listing order; folder links are followed, cycles cut.
std::optional<std::filesystem::path> find_file_recursive(const std::filesystem::path& folder, std::string_view name);

}  // namespace varnet
