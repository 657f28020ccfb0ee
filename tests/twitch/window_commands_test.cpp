/*
 * Checks the arithmetic, argument lists and probe rules behind cutting a Twitch window. A
 * requested range becomes a seek point, an offset from it and a duration. The examples share one
 * window: 15 s to 45 s gives seek 5, offset 10 and duration 30, which return as the downloader's
 * 5000ms and 45000ms, as ffmpeg's -ss 10.000 and -t 30.000, and as the range sought in the probe.
 * No tool runs here; the expectations compare plain values, argument vectors and hand-written
 * JSON.
 */
#include "twitch/window_commands.hpp"
#include "twitch/window_probe.hpp"

#include <gtest/gtest.h>

namespace varnet {
namespace {

// The seek is the rounded start less 10 s, held at 0: 15.0004 becomes 15.000, so seek 5 and offset
// 10, while a start of 4 gives seek 0 and offset 4. In each row seek plus offset gives back the
// rounded start.
TEST(CheckMinWindow, RoundsToMillisecondsAndTakesUpToTenSecondsBefore) {
  const struct {
    double start;
    double end;
    ClipWindow window;
  } cases[] = {
      {15.0004, 45, {5, 10, 30}},
      {4, 9.5, {0, 4, 5.5}},
      {10, 10.001, {0, 10, 0.001}},
      {0.0005, 1, {0, 0.001, 0.999}},  // halves away from zero
  };
  for (const auto& c : cases) {
    const auto window = check_min_window(c.start, c.end);
    // Ends the test here, before an empty result could be dereferenced below.
    ASSERT_TRUE(window) << c.start;
    EXPECT_DOUBLE_EQ(window->seek, c.window.seek) << c.start;
    EXPECT_DOUBLE_EQ(window->offset, c.window.offset) << c.start;
    // A duration is a difference, and 10.001 - 10 in doubles can miss 0.001 by more than the few
    // last-place units EXPECT_DOUBLE_EQ allows.
    EXPECT_NEAR(window->duration, c.window.duration, 1e-9) << c.start;
  }
  // Both ends round to 1.000 s, so the window is empty although the raw end lies after the raw
  // start: length is judged after rounding.
  EXPECT_EQ(check_min_window(1.0001, 1.0004).failure(),
            (Failure{"O corte Twitch deve ter pelo menos um milissegundo.", 422}));
}

TEST(WindowCommands, TwitchdlGetsWholeMillisecondsAndWholePaths) {
  EXPECT_EQ(milliseconds_text(1234.5), "1234500ms");
  // 0.4 ms rounds down to 0, and no fraction is printed.
  EXPECT_EQ(milliseconds_text(0.0004), "0ms");
  // Every option and value is an element of its own, so the spaces in the folders need no quoting.
  // The last two numbers are both positions, not a position and a length.
  EXPECT_EQ(twitchdl_args("2001", "/tools dir", "/work dir", 5, 45),
            (std::vector<std::string>{"videodownload",
                                      "--id",
                                      "2001",
                                      "--beginning",
                                      "5000ms",
                                      "--ending",
                                      "45000ms",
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
                                      "/tools dir/ffmpeg",
                                      "--temp-path",
                                      "/work dir/cache",
                                      "--output",
                                      "/work dir/source.mp4"}));
}

TEST(WindowCommands, FfmpegSeeksAfterTheInputForClipsAndBeforeItForAudio) {
  // With -ss after -i, ffmpeg decodes from the start of the file and discards frames up to 10 s,
  // so the cut need not fall on a keyframe.
  const auto video = ffmpeg_video_args("/w/source.mp4", "/w/window.mp4", 10, 30);
  // Must be an ASSERT: the slices below take 15 elements from the front and 6 from the back, and
  // would run out of range on a shorter list.
  ASSERT_EQ(video.size(), 43u);
  const std::vector<std::string> head(video.begin(), video.begin() + 15);
  EXPECT_EQ(head,
            (std::vector<std::string>{"-hide_banner", "-nostdin", "-loglevel", "error", "-xerror", "-threads", "2",
                                      "-filter_threads", "1", "-i", "/w/source.mp4", "-ss", "10.000", "-t", "30.000"}));
  const std::vector<std::string> tail(video.end() - 6, video.end());
  // The -fs cap is 256 * 1024 * 1024 bytes, and +faststart puts the MP4 index ahead of the media
  // data.
  EXPECT_EQ(tail, (std::vector<std::string>{"-fs", "268435456", "-movflags", "+faststart", "-y", "/w/window.mp4"}));

  // The size cap follows from the duration: 300 s of 16000 mono samples at 2 bytes each is 9600000
  // bytes, and 4096 more makes 9604096.
  EXPECT_EQ(ffmpeg_audio_args("/w/window.ts", "/w/audio.wav", 0.25, 300),
            (std::vector<std::string>{
                "-hide_banner", "-nostdin", "-loglevel", "error", "-ss", "0.250", "-i",          "/w/window.ts", "-t",
                "300.000",      "-map",     "0:a:0",     "-vn",   "-ac", "1",     "-ar",         "16000",        "-c:a",
                "pcm_s16le",    "-fs",      "9604096",   "-f",    "wav", "-y",    "/w/audio.wav"}));
}

// ffprobe's answer for a file starting at `format_start` with one stream of each kind.
std::string probe(const std::string& format_start, const std::string& video, const std::string& audio) {
  return R"({"format":{"start_time":")" + format_start + R"("},"streams":[)" + video + "," + audio + "]}";
}

// Start and duration are written as JSON strings, as ffprobe does. The sides go into video streams
// only, and a caller can replace them to try other dimensions.
std::string stream(const std::string& type, const std::string& codec, const std::string& start,
                   const std::string& duration, const std::string& sides = R"(,"width":1280,"height":720)") {
  return R"({"codec_type":")" + type + R"(","codec_name":")" + codec + R"(","start_time":")" + start +
         R"(","duration":")" + duration + "\"" + (type == "video" ? sides : "") + "}";
}

// A source is checked for holding 10 s to 40 s, a finished clip for being 30 s long from 0. Small
// drifts pass: audio starting at 0.021, or clip streams of 30.040 and 29.990 s. Gaps of 0.06 s at
// the start or 0.13 s at the end do not.
TEST(WindowProbe, SourceMustCoverTheWindowAndTheClipMustBeIt) {
  const Failure uncovered{
      "O vídeo Twitch não cobre o intervalo solicitado com áudio e imagem sincronizados. Tente outro intervalo.", 502};
  const std::string video = stream("video", "h264", "0.000", "40.000");
  const std::string audio = stream("audio", "aac", "0.021", "40.000");
  const std::string clip_video = stream("video", "h264", "0.000", "30.040");
  const std::string clip_audio = stream("audio", "aac", "0.000", "29.990");
  const struct {
    const char* name;
    std::string output;
    bool final;
    std::optional<Failure> failure;
  } cases[] = {
      {"source covers", probe("0.000", video, audio), false, std::nullopt},
      {"clip is the window", probe("0.000", clip_video, clip_audio), true, std::nullopt},
      {"not JSON", "[ffprobe", false, Failure{"Metadados do corte Twitch inválidos.", 502}},
      {"format starts late", probe("0.060", video, audio), false, uncovered},
      {"format start as a number", R"({"format":{"start_time":0},"streams":[]})", false, uncovered},
      {"no streams list", R"({"format":{"start_time":"0"}})", false, uncovered},
      {"audio starts 0.06 s after the offset", probe("0", video, stream("audio", "aac", "10.060", "30")), false,
       uncovered},
      {"audio ends 0.13 s early", probe("0", video, stream("audio", "aac", "0", "39.870")), false, uncovered},
      {"no audio", R"({"format":{"start_time":"0"},"streams":[)" + video + "]}", false, uncovered},
      {"duration not a number", probe("0", video, stream("audio", "aac", "0", "N/A")), false, uncovered},
      {"clip 0.13 s long", probe("0", stream("video", "h264", "0", "30.130"), clip_audio), true, uncovered},
      {"clip not H.264", probe("0", stream("video", "hevc", "0", "30"), clip_audio), true, uncovered},
      {"clip audio not AAC", probe("0", clip_video, stream("audio", "opus", "0", "30")), true, uncovered},
      {"clip too wide", probe("0", stream("video", "h264", "0", "30", R"(,"width":1922,"height":1080)"), clip_audio),
       true, uncovered},
      {"clip side as text",
       probe("0", stream("video", "h264", "0", "30", R"(,"width":"1280","height":720)"), clip_audio), true, uncovered},
  };
  for (const auto& c : cases) {
    // A finished clip has already lost its lead-in, so its window begins at 0 instead of at the 10
    // s offset.
    const auto checked = check_window_probe(c.output, c.final ? 0 : 10, 30, c.final);
    if (c.failure) {
      EXPECT_EQ(checked.failure(), *c.failure) << c.name;
    } else {
      EXPECT_TRUE(checked) << c.name << ": " << checked.failure().text;
    }
  }
}

}  // namespace
}  // namespace varnet
