#pragma once
// Reading the outside programs' output: progress lines, the failure line,
// and addresses kept out of answers.

#include <optional>
#include <string>
#include <string_view>

namespace varnet {

// The last line (split at LF, a CR before it dropped) that is not blank
// after trimming, untrimmed; absent when every line is blank.
std::optional<std::string> last_output_line(std::string_view text);

// At most `count` characters of UTF-8 text, never cutting one in half.
std::string first_characters(std::string_view text, std::size_t count);

// Every word that contains "://" becomes "[url]"; words are rejoined with
// single spaces.
std::string redact_urls(std::string_view text);

// yt-dlp's own progress, "[download]  42.7% of ...", as 0 to 100.
std::optional<int> ytdlp_download_percent(std::string_view line);

// An "out_time_ms=" line of FFmpeg's -progress as a cut percent, 12 to 95.
std::optional<int> ffmpeg_cut_percent(std::string_view line, double window_seconds);

// The last "time=HH:MM:SS.ss" of FFmpeg's stats lines in a stretch of its
// log, in seconds; absent when there is none or it is not a time ("N/A").
std::optional<double> ffmpeg_stats_seconds(std::string_view log);

// A "key=value" line of FFmpeg's -progress, which says nothing about a failure.
bool is_ffmpeg_progress_field(std::string_view line);

}  // namespace varnet
