/*
 * Turns the text that yt-dlp and FFmpeg print into numbers and short messages. The functions keep
 * no state, and the progress readers answer nothing for a line of another shape, so mixed output
 * can be passed through them. Numbers go through `parse_number`, which takes a whole field or
 * nothing.
 */
#include "tools/tool_output.hpp"

#include "core/text.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace varnet {

namespace {

// The whole text as one number; NaN counts as no number.
std::optional<double> parse_number(std::string_view text) {
  // `from_chars` ignores the locale, so "42.7" reads the same where the decimal mark is a comma.
  // Trailing text such as "12x" is refused, and NaN must not reach the casts to int below.
  double value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc{} || end != text.data() + text.size() || std::isnan(value)) return std::nullopt;
  return value;
}

}  // namespace

std::optional<std::string> last_output_line(std::string_view text) {
  std::optional<std::string> last;
  for (const TextLine& line : split_lines(text)) {
    if (!trim_blank(line.content).empty()) last = std::string(line.content);
  }
  return last;
}

std::string first_characters(std::string_view text, std::size_t count) {
  std::size_t end = 0;
  for (std::size_t seen = 0; end < text.size() && seen < count; ++seen) {
    // Takes a lead byte, then its continuation bytes (10xxxxxx): "é" is C3 A9, so a count of 1
    // keeps two bytes.
    ++end;
    while (end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) ++end;
  }
  return std::string(text.substr(0, end));
}

std::string redact_urls(std::string_view text) {
  std::string out;
  while (!text.empty()) {
    const auto start = std::find_if_not(text.begin(), text.end(), is_ascii_blank);
    text.remove_prefix(static_cast<std::size_t>(start - text.begin()));
    if (text.empty()) break;
    const auto stop = std::find_if(text.begin(), text.end(), is_ascii_blank);
    const std::string_view word = text.substr(0, static_cast<std::size_t>(stop - text.begin()));
    text.remove_prefix(word.size());
    if (!out.empty()) out += ' ';
    out += word.find("://") == std::string_view::npos ? word : std::string_view("[url]");
  }
  return out;
}

std::optional<int> ytdlp_download_percent(std::string_view line) {
  line = trim_blank(line);
  const auto percent_sign = line.find('%');
  if (!line.starts_with("[download]") || percent_sign == std::string_view::npos) return std::nullopt;
  const std::string_view before = trim_blank(line.substr(0, percent_sign));
  // The reverse search stops at the last blank and `base()` points just after it, so "[download]
  // 42.7" yields "42.7", reported as 42.
  const auto word_start = std::find_if(before.rbegin(), before.rend(), is_ascii_blank).base();
  const auto value = parse_number(before.substr(static_cast<std::size_t>(word_start - before.begin())));
  if (!value) return std::nullopt;
  return static_cast<int>(std::clamp(*value, 0.0, 100.0));
}

std::optional<int> ffmpeg_cut_percent(std::string_view line, double window_seconds) {
  constexpr std::string_view kKey = "out_time_ms=";
  if (!line.starts_with(kKey)) return std::nullopt;
  const auto microseconds = parse_number(line.substr(kKey.size()));
  if (!microseconds) return std::nullopt;
  // Despite the key's name the value is in microseconds. For a 30-second window, 15000000 gives 12
  // + 80 * 15 / 30 = 52; the full window gives 92. `window_seconds` must be positive, as it
  // divides.
  const double percent = 12 + 80 * (*microseconds / 1'000'000) / window_seconds;
  return static_cast<int>(std::clamp(percent, 12.0, 95.0));
}

std::optional<double> ffmpeg_stats_seconds(std::string_view log) {
  constexpr std::string_view kKey = "time=";
  const auto key = log.rfind(kKey);
  if (key == std::string_view::npos) return std::nullopt;
  std::string_view time = log.substr(key + kKey.size());
  time =
      time.substr(0, static_cast<std::size_t>(std::find_if(time.begin(), time.end(), is_ascii_blank) - time.begin()));
  // HH:MM:SS.ss; a log cut short mid-line gives fewer fields and no time.
  const auto first = time.find(':');
  // Without a first colon the search is skipped, since npos + 1 would wrap to 0.
  const auto second = first == std::string_view::npos ? first : time.find(':', first + 1);
  if (second == std::string_view::npos) return std::nullopt;
  const auto hours = parse_number(time.substr(0, first));
  const auto minutes = parse_number(time.substr(first + 1, second - first - 1));
  const auto seconds = parse_number(time.substr(second + 1));
  if (!hours || !minutes || !seconds || *hours < 0) return std::nullopt;
  // "00:01:02.50" gives 0 + 60 + 2.5 = 62.5.
  return *hours * 3600 + *minutes * 60 + *seconds;
}

bool is_ffmpeg_progress_field(std::string_view line) {
  const auto equals = line.find('=');
  // An empty key does not count, so "=1" is false, while "out_time_ms=1" is true.
  if (equals == 0 || equals == std::string_view::npos) return false;
  return std::all_of(line.begin(), line.begin() + static_cast<std::ptrdiff_t>(equals),
                     [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_'; });
}

}  // namespace varnet
