#pragma once
// The two yt-dlp runs of every Twitch operation: the VOD's metadata, checked
// and reduced to the answer the interface reads, and the URL of its HLS
// media playlist.

#include "core/json_text.hpp"
#include "core/result.hpp"
#include "core/settings.hpp"
#include "twitch/tool_run.hpp"
#include "twitch/work_dir.hpp"

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace varnet {

// The 18 arguments both runs begin with: no configuration, plugin or cache
// of the user, the Twitch VOD extractor only.
std::vector<std::string> ytdlp_common_arguments();

ToolCommand twitch_metadata_command(const std::filesystem::path& tools, std::string_view canonical_url);
ToolCommand twitch_playlist_url_command(const std::filesystem::path& tools, std::string_view canonical_url);

// yt-dlp's JSON checked as a finished public VOD of `external_id` lasting at
// most a day, as {channelName, durationSec, height?, thumbnailUrl, title,
// width?}; 502 "Metadados Twitch inválidos." or 422 "VOD Twitch indisponível,
// privado, ao vivo ou incompatível.".
Result<Json> twitch_metadata_answer(std::string_view output, std::string_view external_id);

// The first line of yt-dlp's output beginning with "https://", trimmed; or
// 502 "A Twitch não retornou uma playlist HLS válida.".
Result<std::string> first_https_line(std::string_view output);

Result<Json> fetch_twitch_metadata(const Settings& settings, const std::filesystem::path& tools,
                                   std::string_view external_id, std::string_view canonical_url,
                                   const TwitchWorkDir& work_dir);

Result<std::string> resolve_twitch_hls_url(const Settings& settings, const std::filesystem::path& tools,
                                           std::string_view canonical_url, const TwitchWorkDir& work_dir);

}  // namespace varnet
