/*
 * Builds the yt-dlp command lines, runs them inside the operation's work folder and turns their
 * raw output into checked values. Each run has a pure half, a command builder and an output
 * parser, and a thin function that joins the two through run_twitch_tool under its own output and
 * folder caps. A failed run is passed on unchanged, and the parser sees only the output of a run
 * that succeeded.
 */
#include "twitch/ytdlp_runs.hpp"

#include "core/text.hpp"
#include "core/unicode_text.hpp"
#include "tools/media_tools.hpp"
#include "tools/tool_output.hpp"

#include <cmath>

namespace varnet {

namespace {

constexpr double kLongestVodSeconds = 86400;
constexpr std::uint64_t kLargestSide = 16384;

// Puts the shared arguments first, then those of the run, then the URL. The "--" ends the options,
// so a URL that began with a dash would still be read as an address.
ToolCommand ytdlp_command(const std::filesystem::path& tools, std::vector<std::string> own,
                          std::string_view canonical_url) {
  ToolCommand command{ytdlp_path(tools), ytdlp_common_arguments()};
  command.arguments.insert(command.arguments.end(), own.begin(), own.end());
  command.arguments.emplace_back("--");
  command.arguments.emplace_back(canonical_url);
  return command;
}

std::string text_or_empty(const Json& object, std::string_view key) { return text_member_or_empty(object, key); }

// Every condition must hold, and a missing id, live_status or duration refuses the VOD. A missing
// is_live or availability does not, since live_status already has to name a finished or never-live
// video.
bool is_playable(const Json& vod, std::string_view external_id) {
  std::string_view id = text_member_or_empty(vod, "id");
  // yt-dlp may write the id with a leading "v": "v123" matches the external id "123".
  if (id.starts_with('v')) id.remove_prefix(1);
  const std::string* live_status = text_member(vod, "live_status");
  const Json* is_live = json_member(vod, "is_live");
  const std::string* availability = text_member(vod, "availability");
  const Json* duration = json_member(vod, "duration");
  return id == external_id && live_status && (*live_status == "was_live" || *live_status == "not_live") &&
         !(is_live && is_live->is_boolean() && is_live->get<bool>()) && (!availability || *availability == "public") &&
         duration && duration->is_number() && std::isfinite(duration->get<double>()) && duration->get<double>() > 0 &&
         duration->get<double>() <= kLongestVodSeconds;
}

// Leaves the key out of the answer when the side is missing, negative, fractional, 0 or above the
// limit, so a bad size never costs the caller the rest of the metadata.
void copy_side(const Json& vod, const char* key, Json& answer) {
  const Json* side = json_member(vod, key);
  if (!side || !side->is_number_unsigned()) return;
  const auto value = side->get<std::uint64_t>();
  if (value >= 1 && value <= kLargestSide) answer[key] = value;
}

}  // namespace

// The value after --use-extractors is a regular expression, anchored at both ends so that no other
// extractor whose name merely contains it is let in. Options and their values are separate
// elements, so their order matters.
std::vector<std::string> ytdlp_common_arguments() {
  return {"--ignore-config",
          "--no-plugin-dirs",
          "--no-playlist",
          "--no-cache-dir",
          "--no-progress",
          "--no-warnings",
          "--socket-timeout",
          "20",
          "--retries",
          "2",
          "--fragment-retries",
          "2",
          "--extractor-retries",
          "2",
          "--concurrent-fragments",
          "1",
          "--use-extractors",
          "^twitch:vod$"};
}

ToolCommand twitch_metadata_command(const std::filesystem::path& tools, std::string_view canonical_url) {
  return ytdlp_command(tools, {"--skip-download", "--dump-single-json"}, canonical_url);
}

ToolCommand twitch_playlist_url_command(const std::filesystem::path& tools, std::string_view canonical_url) {
  // The slashes are fallbacks tried from left to right: an audio-only format, then the best one of
  // at most 360 lines, then the worst there is.
  return ytdlp_command(tools, {"--get-url", "-f", "bestaudio/best[height<=360]/worst"}, canonical_url);
}

Result<Json> twitch_metadata_answer(std::string_view output, std::string_view external_id) {
  const auto vod = parse_json(output);
  if (!vod) return Failure{"Metadados Twitch inválidos.", 502};
  if (!is_playable(*vod, external_id))
    return Failure{"VOD Twitch indisponível, privado, ao vivo ou incompatível.", 422};
  // The uploader stands in when the channel is missing or empty; with neither, channelName is an
  // empty string.
  std::string channel = text_or_empty(*vod, "channel");
  if (channel.empty()) channel = text_or_empty(*vod, "uploader");
  Json answer = Json::object();
  answer["title"] = first_characters(text_or_empty(*vod, "title"), 1000);
  answer["channelName"] = first_characters(channel, 300);
  // The pointer needs no check here, because is_playable has already refused a VOD without a
  // numeric duration.
  answer["durationSec"] = json_member(*vod, "duration")->get<double>();
  answer["thumbnailUrl"] = first_characters(text_or_empty(*vod, "thumbnail"), 4096);
  copy_side(*vod, "width", answer);
  copy_side(*vod, "height", answer);
  return answer;
}

Result<std::string> first_https_line(std::string_view output) {
  // Invalid UTF-8 is replaced first, so the splitting and trimming below work on valid text. The
  // lines refer to this string, which is why the match is returned as a copy.
  const std::string text = utf8_lossy(output);
  for (const auto& line : split_lines(text)) {
    const auto trimmed = trim_unicode_space(line.content);
    if (trimmed.starts_with("https://")) return std::string(trimmed);
  }
  return Failure{"A Twitch não retornou uma playlist HLS válida.", 502};
}

Result<Json> fetch_twitch_metadata(const Settings& settings, const std::filesystem::path& tools,
                                   std::string_view external_id, std::string_view canonical_url,
                                   const TwitchWorkDir& work_dir) {
  const ToolLimits limits{static_cast<std::uint64_t>(settings.twitch_ytdlp_time_limit_s),
                          settings.twitch_metadata_stdout_cap, settings.twitch_metadata_work_dir_cap};
  const auto output = run_twitch_tool(settings, twitch_metadata_command(tools, canonical_url), work_dir, limits);
  if (!output) return output.failure();
  return twitch_metadata_answer(*output, external_id);
}

Result<std::string> resolve_twitch_hls_url(const Settings& settings, const std::filesystem::path& tools,
                                           std::string_view canonical_url, const TwitchWorkDir& work_dir) {
  // An operation cancelled during an earlier step ends here, before another process is started.
  if (work_dir.cancelled()) return twitch_cancelled();
  const ToolLimits limits{static_cast<std::uint64_t>(settings.twitch_ytdlp_time_limit_s),
                          settings.twitch_playlist_url_stdout_cap, settings.twitch_playlist_url_work_dir_cap};
  const auto output = run_twitch_tool(settings, twitch_playlist_url_command(tools, canonical_url), work_dir, limits);
  if (!output) return output.failure();
  return first_https_line(*output);
}

}  // namespace varnet
