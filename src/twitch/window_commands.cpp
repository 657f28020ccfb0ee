/*
 * Computes clip windows and builds argument lists; nothing is run here. check_min_window splits a
 * cut into where the download starts and where the clip lies within it, and the builders turn such
 * numbers into text for the tools. Both FFmpeg lists carry a size limit and end with the output
 * path.
 */
#include "twitch/window_commands.hpp"

#include "core/text.hpp"
#include "tools/media_tools.hpp"

#include <cmath>

namespace varnet {

namespace {

constexpr double kPreRollSeconds = 10;

double whole_milliseconds(double seconds) { return std::round(seconds * 1000) / 1000; }

}  // namespace

Result<ClipWindow> check_min_window(double start, double end) {
  const double s = whole_milliseconds(start);
  const double e = whole_milliseconds(end);
  // Compared after rounding: 1.0001 and 1.0004 both become 1.000, which leaves nothing to cut.
  if (s >= e) return Failure{"O corte Twitch deve ter pelo menos um milissegundo.", 422};
  // For 100 to 130 the seek is 90, the offset 10 and the duration 30. For 3 to 8 a full pre-roll
  // doesn't fit, so they are 0, 3 and 5.
  const double seek = s - kPreRollSeconds > 0 ? s - kPreRollSeconds : 0;
  return ClipWindow{seek, s - seek, e - s};
}

std::string milliseconds_text(double seconds) {
  const auto milliseconds = static_cast<long long>(std::llround(seconds * 1000));
  return std::to_string(milliseconds) + "ms";
}

std::vector<std::string> twitchdl_args(std::string_view id, const std::filesystem::path& tools,
                                       const std::filesystem::path& work_dir, double beginning, double ending) {
  // Both bounds are positions in the VOD; the second is not a length. The cache lies inside the
  // work folder, so run_twitch_tool counts it toward the folder's cap while the download runs.
  return {"videodownload",
          "--id",
          std::string(id),
          "--beginning",
          milliseconds_text(beginning),
          "--ending",
          milliseconds_text(ending),
          "--trim-mode",
          "Exact",
          "--threads",
          "2",
          "--collision",
          "Exit",
          "--banner=false",
          "--log-level",
          "Error,Ffmpeg",
          "--ffmpeg-path",
          ffmpeg_path(tools).string(),
          "--temp-path",
          (work_dir / "cache").string(),
          "--output",
          (work_dir / "source.mp4").string()};
}

std::vector<std::string> ffmpeg_video_args(const std::filesystem::path& input, const std::filesystem::path& output,
                                           double seek, double duration) {
  // The first "-threads" stands before the input and applies to decoding, the second to encoding.
  // The "?" in "0:a:0?" lets a source without sound pass. The scale filter only shrinks: 2560x1440
  // becomes 1920x1080 and 1280x720 stays as it is. Both sides are made even because yuv420p halves
  // the colour planes in each direction.
  return {"-hide_banner",
          "-nostdin",
          "-loglevel",
          "error",
          "-xerror",
          "-threads",
          "2",
          "-filter_threads",
          "1",
          "-i",
          input.string(),
          "-ss",
          seconds_text(seek),
          "-t",
          seconds_text(duration),
          "-map",
          "0:v:0",
          "-map",
          "0:a:0?",
          "-map_chapters",
          "-1",
          "-vf",
          "scale=w='min(1920,iw)':h='min(1080,ih)':force_original_aspect_ratio=decrease:force_divisible_by=2",
          "-c:v",
          "libx264",
          "-preset",
          "veryfast",
          "-crf",
          "23",
          "-threads",
          "2",
          "-pix_fmt",
          "yuv420p",
          "-c:a",
          "aac",
          "-b:a",
          "128k",
          "-fs",
          std::to_string(kTwitchClipMaxBytes),
          "-movflags",
          "+faststart",
          "-y",
          output.string()};
}

std::vector<std::string> ffmpeg_audio_args(const std::filesystem::path& input, const std::filesystem::path& output,
                                           double seek, double duration) {
  // Without a "?" after "0:a:0", an input that has no sound makes FFmpeg fail instead of being
  // accepted.
  return {"-hide_banner",
          "-nostdin",
          "-loglevel",
          "error",
          "-ss",
          seconds_text(seek),
          "-i",
          input.string(),
          "-t",
          seconds_text(duration),
          "-map",
          "0:a:0",
          "-vn",
          "-ac",
          "1",
          "-ar",
          "16000",
          "-c:a",
          "pcm_s16le",
          "-fs",
          std::to_string(kTwitchAudioMaxBytes),
          "-f",
          "wav",
          "-y",
          output.string()};
}

}  // namespace varnet
