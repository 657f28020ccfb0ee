/*
 * Decides from ffprobe's JSON whether a file can serve a Twitch window, both for the downloaded
 * source and for the re-encoded clip. The run's output goes straight to the check, which looks at
 * the container's start and then at the first video and the first audio stream. The helpers turn a
 * missing or malformed member into a plain no, so incomplete output is refused just like a window
 * that is not covered. Nothing is kept between calls.
 */
#include "twitch/window_probe.hpp"

#include "core/json_text.hpp"
#include "tools/media_tools.hpp"
#include "twitch/tool_run.hpp"

#include <charconv>
#include <cmath>
#include <optional>

namespace varnet {

namespace {

// Both slacks are in seconds: the first for where a stream starts, the second for its end or
// length.
constexpr double kStartSlack = 0.05;
constexpr double kLengthSlack = 0.12;

Failure not_covered() {
  return Failure{
      "O vídeo Twitch não cobre o intervalo solicitado com áudio e imagem sincronizados. Tente outro intervalo.", 502};
}

// A member that is text holding a finite decimal number, as ffprobe writes its times.
std::optional<double> time_member(const Json& object, std::string_view key) {
  // The number must use up the whole text: "12.480000" gives 12.48, while "N/A" or "12s" gives
  // nothing.
  const std::string* text = text_member(object, key);
  if (!text || text->empty()) return std::nullopt;
  double value = 0;
  const auto [end, error] = std::from_chars(text->data(), text->data() + text->size(), value);
  if (error != std::errc{} || end != text->data() + text->size() || !std::isfinite(value)) return std::nullopt;
  return value;
}

bool side_within(const Json& stream, std::string_view key, std::int64_t largest) {
  const Json* side = json_member(stream, key);
  // A side written as text or as 1920.0 is no JSON integer and is refused.
  if (!side || !side->is_number_integer()) return false;
  const auto value = side->get<std::int64_t>();
  return value >= 1 && value <= largest;
}

bool stream_fits(const Json& stream, std::string_view type, double offset, double duration, bool final) {
  const auto start = time_member(stream, "start_time");
  const auto length = time_member(stream, "duration");
  if (!start || !length) return false;
  const double d = *start;
  const double f = *length;
  // For offset 5 and duration 30, a stream must start between -0.05 and 5.05 and end at 34.88 or
  // later: a start of 0.04 with a length of 34.9 ends at 34.94 and passes.
  if (d > offset + kStartSlack || d < -kStartSlack || f <= 0 || d + f < offset + duration - kLengthSlack) return false;
  if (!final) return true;
  // The clip may not run long either: for 30 s, at most 30.12. Together with the end rule above,
  // this can hold only for an offset near 0.
  if (std::abs(d) > kStartSlack || std::abs(f - duration) > kLengthSlack) return false;
  const std::string* codec = text_member(stream, "codec_name");
  if (type == "audio") return codec && *codec == "aac";
  return codec && *codec == "h264" && side_within(stream, "width", 1920) && side_within(stream, "height", 1080);
}

}  // namespace

Result<void> check_window_probe(std::string_view output, double offset, double duration, bool final) {
  const auto probe = parse_json(output);
  if (!probe) return Failure{"Metadados do corte Twitch inválidos.", 502};
  const Json* format = json_member(*probe, "format");
  const auto format_start = format ? time_member(*format, "start_time") : std::nullopt;
  if (!format_start || std::abs(*format_start) > kStartSlack) return not_covered();
  const Json* streams = json_member(*probe, "streams");
  if (!streams || !streams->is_array()) return not_covered();
  for (const std::string_view type : {"video", "audio"}) {
    // Only the first stream of each type is judged; a later one that fits does not make up for it.
    const Json* first = nullptr;
    for (const Json& stream : *streams) {
      const std::string* codec_type = text_member(stream, "codec_type");
      if (codec_type && *codec_type == type) {
        first = &stream;
        break;
      }
    }
    if (!first || !stream_fits(*first, type, offset, duration, final)) return not_covered();
  }
  return {};
}

Result<void> probe_twitch_window(const Settings& settings, const std::filesystem::path& tools,
                                 const std::filesystem::path& file, const TwitchWorkDir& work_dir, double offset,
                                 double duration, bool final) {
  const ToolCommand command{ffprobe_path(tools),
                            {"-v", "error", "-show_entries",
                             "format=start_time:stream=codec_type,codec_name,start_time,duration,width,height", "-of",
                             "json", file.string()}};
  const ToolLimits limits{static_cast<std::uint64_t>(settings.twitch_probe_time_limit_s),
                          settings.twitch_media_stdout_cap, settings.twitch_clip_work_dir_cap};
  const auto output = run_twitch_tool(settings, command, work_dir, limits);
  if (!output) return output.failure();
  return check_window_probe(*output, offset, duration, final);
}

}  // namespace varnet
