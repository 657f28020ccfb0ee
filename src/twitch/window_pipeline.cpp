/*
 * Cuts a window out of a Twitch VOD and returns the bytes of the media. cut_twitch_window checks
 * the request and opens the operation, which supplies the work folder and the cancel flag.
 * make_window then reads the VOD's metadata, fits the window to its length and takes one of two
 * paths: video is downloaded, probed, encoded and probed again, while audio comes from HLS
 * segments that are converted. Either path leaves a file in the work folder, which is read under a
 * cap. The first failure ends the chain.
 */
#include "twitch/window_pipeline.hpp"

#include "tools/media_tools.hpp"
#include "tools/twitchdl.hpp"
#include "twitch/hls_window.hpp"
#include "twitch/tool_files.hpp"
#include "twitch/tool_run.hpp"
#include "twitch/twitch_urls.hpp"
#include "twitch/window_commands.hpp"
#include "twitch/window_probe.hpp"
#include "twitch/ytdlp_runs.hpp"

#include <cmath>
#include <limits>

namespace varnet {

namespace fs = std::filesystem;

namespace {

constexpr double kLongestWindowSeconds = 300;

Failure invalid_media() { return Failure{"A ferramenta local produziu mídia Twitch inválida.", 502}; }

// NaN stands for a missing or non-numeric bound, so cut_twitch_window refuses it with the same
// finite test as any other unusable number.
double number_or_nan(const Json& body, std::string_view key) {
  const Json* value = json_member(body, key);
  return value && value->is_number() ? value->get<double>() : std::numeric_limits<double>::quiet_NaN();
}

ToolLimits limits_of(int time_limit_s, std::uint64_t stdout_cap, std::uint64_t work_dir_cap) {
  return {static_cast<std::uint64_t>(time_limit_s), stdout_cap, work_dir_cap};
}

struct Window {
  double start = 0;
  double end = 0;
};

// The result file of the video kind, once it is the clip asked for.
Result<fs::path> make_clip(const Settings& settings, const fs::path& tools, const TwitchWorkDir& work_dir,
                           std::string_view id, Window window) {
  // Needed although the request was checked: within_duration may have moved the end, and rounding
  // may leave less than a millisecond.
  const auto clip = check_min_window(window.start, window.end);
  if (!clip) return clip.failure();
  const fs::path source = work_dir.path() / "source.mp4";
  const fs::path output = work_dir.path() / "window.mp4";
  const ToolLimits download_limits = limits_of(settings.twitch_clip_download_time_limit_s,
                                               settings.twitch_media_stdout_cap, settings.twitch_clip_work_dir_cap);
  // The end passed on is the clip's end in VOD time: seek 90, offset 10 and duration 30 give 130.
  const ToolCommand download{twitchdl_exe_path(tools), twitchdl_args(id, tools, work_dir.path(), clip->seek,
                                                                     clip->seek + clip->offset + clip->duration)};
  if (auto ran = run_twitch_tool(settings, download, work_dir, download_limits); !ran) return ran.failure();
  // The download is probed at the clip's offset before time is spent on encoding it. The encoded
  // file is probed below at offset 0, as the pre-roll is gone by then.
  if (auto covered = probe_twitch_window(settings, tools, source, work_dir, clip->offset, clip->duration, false);
      !covered) {
    return covered.failure();
  }
  // FFmpeg gets the offset and not the seek, because source.mp4 begins at the pre-roll and not at
  // the start of the VOD.
  const ToolCommand encode{ffmpeg_path(tools), ffmpeg_video_args(source, output, clip->offset, clip->duration)};
  const ToolLimits encode_limits = limits_of(settings.twitch_encode_time_limit_s, settings.twitch_media_stdout_cap,
                                             settings.twitch_clip_work_dir_cap);
  if (auto ran = run_twitch_tool(settings, encode, work_dir, encode_limits); !ran) return ran.failure();
  if (auto made = probe_twitch_window(settings, tools, output, work_dir, 0, clip->duration, true); !made) {
    return made.failure();
  }
  return output;
}

// The result file of the audio kind: the window's HLS segments, converted.
Result<fs::path> make_audio(const Settings& settings, const fs::path& tools, const TwitchWorkDir& work_dir,
                            std::string_view canonical_url, Window window) {
  const auto playlist = resolve_twitch_hls_url(settings, tools, canonical_url, work_dir);
  if (!playlist) return playlist.failure();
  const fs::path segments = work_dir.path() / "window.ts";
  const fs::path output = work_dir.path() / "audio.wav";
  const auto t0 = download_twitch_hls_window(settings, *playlist, segments, window.start, window.end,
                                             *work_dir.cancel_flag(), settings.twitch_audio_window_budget_bytes);
  if (!t0) return t0.failure();
  // The start is made relative to t0 because the conversion seeks within window.ts. With t0 at 596
  // and a window from 600 to 630, it seeks 4 and takes 30.
  const ToolCommand extract{ffmpeg_path(tools),
                            ffmpeg_audio_args(segments, output, window.start - *t0, window.end - window.start)};
  const ToolLimits limits = limits_of(settings.twitch_encode_time_limit_s, settings.twitch_media_stdout_cap,
                                      settings.twitch_audio_work_dir_cap);
  if (auto ran = run_twitch_tool(settings, extract, work_dir, limits); !ran) return ran.failure();
  return output;
}

bool is_wav(std::string_view bytes) {
  // The length test must come first, since substr throws when its start lies past the end. A plain
  // PCM WAV header takes 44 bytes; bytes 4 to 7, not compared here, hold the RIFF size.
  return bytes.size() >= 44 && bytes.substr(0, 4) == "RIFF" && bytes.substr(8, 4) == "WAVE";
}

// The window within the VOD: one that passes its end by less than the slack ends at it.
Result<Window> within_duration(const Settings& settings, Window window, const Json& metadata) {
  const Json* duration = json_member(metadata, "durationSec");
  // A missing or non-numeric duration counts as 0, which refuses the window, since its start can't
  // be below 0.
  const double length = duration && duration->is_number() ? duration->get<double>() : 0;
  if (window.end > length) {
    // For a VOD of 100 s and a slack of 2, a window from 90 to 101 becomes 90 to 100, and one from
    // 90 to 102 is refused. The test of the start keeps the shortened window from being empty or
    // reversed.
    if (window.end - length >= settings.twitch_duration_slack_s || window.start >= length) {
      return Failure{"A janela ultrapassa a duração do VOD Twitch.", 422};
    }
    window.end = length;
  }
  return window;
}

// Everything from the media checks on, inside the operation's scope.
Result<std::string> make_window(const Settings& settings, const fs::path& tools, const TwitchWorkDir& work_dir,
                                TwitchWindowKind kind, std::string_view id, std::string_view canonical_url,
                                Window asked) {
  // Asked for video only, so audio can be cut without these tools. Testing before the metadata is
  // fetched gives the answer before any work on the VOD begins.
  if (kind == TwitchWindowKind::video &&
      (!twitchdl_ready(tools, settings.twitchdl_archive_sha256) || !is_tool_file(ffprobe_path(tools)))) {
    return Failure{
        "A ferramenta local de vídeo Twitch ainda não está pronta. No Varnet, prepare as ferramentas de download e "
        "tente novamente. Não é necessário login na Twitch.",
        503};
  }
  const auto metadata = fetch_twitch_metadata(settings, tools, id, canonical_url, work_dir);
  if (!metadata) return metadata.failure();
  const auto window = within_duration(settings, asked, *metadata);
  if (!window) return window.failure();

  const bool audio = kind == TwitchWindowKind::audio;
  const auto result = audio ? make_audio(settings, tools, work_dir, canonical_url, *window)
                            : make_clip(settings, tools, work_dir, id, *window);
  if (!result) return result.failure();
  auto bytes = read_tool_output(*result, audio ? kTwitchAudioMaxBytes : kTwitchClipMaxBytes);
  if (!bytes) return bytes.failure();
  // Catches a cancellation that came after the last tool's final poll, so a cancelled operation
  // isn't answered with media.
  if (work_dir.cancelled()) return twitch_cancelled();
  if (bytes->empty() || (audio && !is_wav(*bytes))) return invalid_media();
  return std::move(bytes).value();
}

}  // namespace

Result<std::string> cut_twitch_window(const Settings& settings, TwitchState& state, const fs::path& tools,
                                      const Json& body, TwitchWindowKind kind, const TwitchCaller& caller) {
  const std::string id = text_member_or_empty(body, "externalId");
  const auto canonical_url = check_twitch_vod(settings, id, text_member_or_empty(body, "canonicalUrl"));
  if (!canonical_url) return canonical_url.failure();
  const Window asked{number_or_nan(body, "startSec"), number_or_nan(body, "endSec")};
  // The finite test isn't covered by the comparisons: 0 to infinity would satisfy both of them.
  if (!std::isfinite(asked.start) || !std::isfinite(asked.end) || !(asked.start >= 0) || !(asked.start < asked.end)) {
    return Failure{"Janela Twitch inválida.", 400};
  }
  // Measured on the bounds as sent, before they are rounded or fitted to the VOD; exactly 300
  // passes.
  if (asked.end - asked.start > kLongestWindowSeconds) {
    return Failure{"A janela Twitch não pode exceder 300s.", 422};
  }
  if (auto present = twitch_tools_present(tools); !present) return present.failure();

  // Opened only once the request and the tools have passed, so a request refused above opens no
  // operation. It must stay declared before the watch, as locals are destroyed in reverse order.
  const auto scope = open_twitch_operation(settings, state, body, caller.origin);
  if (!scope) return scope.failure();
  // Stopped before the scope goes, so nothing touches the operation after its end.
  const HangUpWatch watch(caller.gone, scope->cancel_flag(), std::chrono::milliseconds(settings.twitch_tool_poll_ms));
  return make_window(settings, tools, scope->work_dir(), kind, id, *canonical_url, asked);
}

}  // namespace varnet
