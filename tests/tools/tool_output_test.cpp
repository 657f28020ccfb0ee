// Reading the outside programs' output: the failure line, redaction, progress.

#include "tools/tool_output.hpp"

#include <gtest/gtest.h>

#include <optional>

namespace varnet {
namespace {

TEST(ToolOutput, LastLineAndRedaction) {
  EXPECT_EQ(last_output_line("one\n  two  \r\n \n\t\n"), "  two  ");
  EXPECT_EQ(last_output_line("only"), "only");
  EXPECT_FALSE(last_output_line(" \n\r\n\t"));
  EXPECT_FALSE(last_output_line(""));

  EXPECT_EQ(redact_urls("  https://a.example/x: Server returned 404\t\n"), "[url] Server returned 404");
  EXPECT_EQ(redact_urls("open 'http://127.0.0.1:1/v1/kick/hls?url=x' failed"), "open [url] failed");
  EXPECT_EQ(redact_urls("tcp://127.0.0.1:1 ftp://h (rtmp://x)"), "[url] [url] [url]");
  EXPECT_EQ(redact_urls("HTTPS is fine, http: too"), "HTTPS is fine, http: too");

  EXPECT_EQ(first_characters("abc", 5), "abc");
  EXPECT_EQ(first_characters("aéé", 2), "aé");
  EXPECT_EQ(first_characters(std::string(400, 'x'), 300), std::string(300, 'x'));
}

TEST(ToolOutput, YtdlpProgressIsItsOwnDownloadLine) {
  const struct {
    const char* line;
    std::optional<int> percent;
  } cases[] = {
      {"[download]  42.7% of 1.00MiB at 2.00MiB/s ETA 00:01", 42},
      {"[download] 100% of 86.14KiB in 00:00:00", 100},
      {"[download] 150% of ?", 100},
      {"  [download]   0.0% of ~ 3MiB", 0},
      {"[download] Destination: /tmp/x/clip.mp4", std::nullopt},
      {"[download]% of", std::nullopt},
      {"[download] nan% of", std::nullopt},
      {"[libx264 @ 0x55] i16 v,h,dc,p: 59% 25%  2% 15%", std::nullopt},
      {"[aac @ 0x55] Qavg: 364.340", std::nullopt},
      {"12", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(ytdlp_download_percent(c.line), c.percent) << c.line;
}

TEST(ToolOutput, FfmpegProgress) {
  const struct {
    const char* line;
    std::optional<int> percent;
  } cases[] = {
      {"out_time_ms=29750000", 52},
      {"out_time_ms=0", 12},
      {"out_time_ms=-300000", 12},
      {"out_time_ms=99000000", 95},
      {"out_time_ms=N/A", std::nullopt},
      {"out_time_ms=", std::nullopt},
      {"out_time_us=29750000", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(ffmpeg_cut_percent(c.line, 59.5), c.percent) << c.line;

  for (const char* field : {"frame=50", "progress=end", "out_time=00:00:02.020136", "stream_0_0_q=-1.0"}) {
    EXPECT_TRUE(is_ffmpeg_progress_field(field)) << field;
  }
  for (const char* error : {"[hls @ 0x5] Failed to open segment 3", "https://h/x: Server returned 404 Not Found",
                            "Error opening input file x=y", "=x"}) {
    EXPECT_FALSE(is_ffmpeg_progress_field(error)) << error;
  }
}

}  // namespace
}  // namespace varnet
