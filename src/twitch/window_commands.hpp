#pragma once
// The command lines of the Twitch window pipelines: the clip window of a
// video cut, and the arguments of TwitchDownloaderCLI and of FFmpeg's two
// conversions.

#include "core/result.hpp"

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace varnet {

// FFmpeg's "-fs" limits, and the caps of reading what it wrote.
inline constexpr std::uint64_t kTwitchClipMaxBytes = 268435456;
// 300 s of 16 kHz mono 16-bit samples and 4,096 bytes of headers.
inline constexpr std::uint64_t kTwitchAudioMaxBytes = 9604096;

// The clip of a video cut, in seconds: TwitchDownloaderCLI fetches from
// `seek` of the VOD, and the window lies at `offset` of what it wrote.
struct ClipWindow {
  double seek = 0;
  double offset = 0;
  double duration = 0;
  bool operator==(const ClipWindow&) const = default;
};

// The bounds rounded to whole milliseconds (halves away from zero), and a
// pre-roll of up to 10 s; (422, "O corte Twitch deve ter pelo menos um
// milissegundo.") when nothing is left between them.
Result<ClipWindow> check_min_window(double start, double end);

// Seconds as whole milliseconds, rounded to the nearest, then "ms".
std::string milliseconds_text(double seconds);

// The 22 arguments of the clip download into "source.mp4" of the work folder.
std::vector<std::string> twitchdl_args(std::string_view id, const std::filesystem::path& tools,
                                       const std::filesystem::path& work_dir, double beginning, double ending);

// The 43 arguments of the re-encode to H.264 and AAC; "-ss" after "-i", so
// FFmpeg decodes from the start of the input and drops what lies before.
std::vector<std::string> ffmpeg_video_args(const std::filesystem::path& input, const std::filesystem::path& output,
                                           double seek, double duration);

// The 25 arguments of the 16 kHz mono 16-bit WAV extraction; "-ss" before
// "-i", so FFmpeg seeks in the input.
std::vector<std::string> ffmpeg_audio_args(const std::filesystem::path& input, const std::filesystem::path& output,
                                           double seek, double duration);

}  // namespace varnet
