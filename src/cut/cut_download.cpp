/*
 * Turns a clip request into the bytes of an MP4 or into a failure with an HTTP status. Bad
 * windows, unusable sources and absent tools are refused before a progress record exists; after
 * that the request takes one of two paths. The YouTube path runs yt-dlp in a private folder, feeds
 * progress from its stdout lines and from the log's tail into the same record, and reads the
 * finished file into memory. The Twitch path hands the window to its own pipeline and wraps the
 * result in records. Once the first "processing" record is written, each return also writes a
 * closing "completed" or "failed" record.
 */
#include "cut/cut_download.hpp"

#include "cut/cut_sources.hpp"
#include "platform/files.hpp"
#include "platform/private_folder.hpp"
#include "tools/media_tools.hpp"
#include "tools/tool_output.hpp"
#include "twitch/twitch_urls.hpp"

#include <algorithm>

namespace varnet {

namespace fs = std::filesystem;

namespace {

// Caps how much of yt-dlp's last log line is quoted in the 502 answer; the progress record gets a
// fixed sentence instead.
constexpr std::size_t kFailureLineChars = 300;
// yt-dlp's failure line is at the end of a log that FFmpeg may have filled.
constexpr std::size_t kLogTailBytes = 65536;
// Enough of the log's end to hold FFmpeg's latest stats line.
constexpr std::size_t kStatsTailBytes = 4096;

platform::ProcessSpec ytdlp_command(const fs::path& tools, const CutRequest& request, const fs::path& output,
                                    const fs::path& log, const std::string& source) {
  platform::ProcessSpec spec;
  spec.program = ytdlp_path(tools);
  // The format choice falls back in steps: MP4 video with M4A audio up to 1080 lines, then other
  // containers up to 1080, then the best single file at whatever height. The "*" makes yt-dlp read
  // the section as a time range and not as a chapter pattern, and forced keyframes let the clip
  // start at the asked second instead of at a nearby keyframe.
  spec.arguments = {"--ffmpeg-location", tools.string(), "-f",
                    "bv*[height<=1080][ext=mp4]+ba[ext=m4a]/bv*[height<=1080]+ba/b", "--merge-output-format", "mp4",
                    "--remux-video", "mp4", "--download-sections",
                    "*" + seconds_text(request.start_sec) + "-" + seconds_text(request.end_sec),
                    "--force-keyframes-at-cuts", "--no-playlist", "--no-warnings",
                    // One progress report per line, each as soon as it is written.
                    "--newline", "-o", output.string(), source};
  // yt-dlp reports its own progress on stdout; stderr carries its errors and FFmpeg's log.
  spec.stdout_target = platform::ToPipe{};
  // youtube_cut reads this same log twice over: its tail during the run for progress, and its last
  // line after a failed run.
  spec.stderr_target = platform::ToFile{log};
  return spec;
}

CutResult youtube_cut(const CutEnv& env, const CutRequest& request, const fs::path& tools, const std::string& source) {
  const std::string& job_id = request.cut_job_id;
  // Without a detail the record repeats the answer's text; with one, the answer keeps the
  // technical text and the record gets the detail.
  const auto fail = [&](int status, std::string text, auto... detail) {
    return failed_cut(env, job_id, status, std::move(text), detail...);
  };
  env.record(job_id, "processing", 5, "Preparando o corte com yt-dlp…");

  const auto work = platform::PrivateFolder::create(kCutWorkDirPrefix);
  if (!work) return fail(500, "não foi possível criar a pasta temporária do corte: " + work.failure().text);
  const fs::path output = work->path() / "clip.mp4";
  const fs::path log = work->path() / "yt-dlp.log";

  // Maps 0 to 100 onto 5 to 95, so 100 is left for "completed". The division drops fractions: 25
  // gives 5 + 2250 / 100 = 27.
  const auto record_percent = [&](int percent) {
    env.record(job_id, "processing", 5 + percent * 90 / 100, "Baixando o corte… " + std::to_string(percent) + "%");
  };
  const auto on_line = [&](std::string_view line) {
    if (const auto percent = ytdlp_download_percent(line)) record_percent(*percent);
  };
  // A section download is FFmpeg's work, and yt-dlp reports it only once
  // done: FFmpeg's own "time=" in the log, against the section's length,
  // is what moves meanwhile.
  const double section = request.end_sec - request.start_sec;
  // Highest percentage taken from the log so far. Only `poll` touches it, so `on_line` can run on
  // the reader thread without a lock.
  int section_percent = 0;
  const auto poll = [&] {
    if (const auto seconds = ffmpeg_stats_seconds(platform::read_file_tail(log, kStatsTailBytes))) {
      // window_refusal has made sure that the section is longer than zero, so the division holds.
      // In a 40 s section, "time=" at 10 s gives 25; the clamp covers FFmpeg times outside the
      // section.
      const int percent = static_cast<int>(std::clamp(*seconds / section * 100, 0.0, 100.0));
      if (percent > section_percent) {
        section_percent = percent;
        record_percent(percent);
      }
    }
    return platform::PollVerdict::go_on;
  };
  const auto ran = run_cut_program(env.settings, env.settings.ytdlp_poll_ms,
                                   ytdlp_command(tools, request, output, log, source), on_line, poll);
  if (!ran) return fail(500, ran.failure().answer("não foi possível iniciar o yt-dlp: " + ran.failure().text));
  if (ran->end == platform::RunOutcome::End::wait_failed) {
    return fail(500, "falha ao aguardar o yt-dlp: " + ran->wait_failure);
  }
  if (ran->end == platform::RunOutcome::End::agent_ending) return fail(503, std::string(platform::kAgentEndingText));
  if (ran->timed_out()) {
    return fail(504, "o download do corte excedeu o tempo limite.", "O download do corte excedeu o tempo limite.");
  }
  // The exit status is read only after a failed wait, an ending agent and a timeout have been
  // ruled out.
  if (!ran->status.success()) {
    const std::string line =
        last_output_line(platform::read_file_tail(log, kLogTailBytes)).value_or("yt-dlp terminou com erro");
    return fail(502, "cut download failed: " + first_characters(line, kFailureLineChars),
                "O yt-dlp terminou com erro.");
  }

  // Only the exact name is the clip: "clip.mp4.part" and the format files are unfinished pieces.
  auto read = platform::read_whole_file(output);
  if (!read) return fail(500, "não foi possível ler o MP4 gerado: " + read.failure().text);
  // Two levels of absence: the outer test is a file that could not be read, this one a run that
  // ended well but left no clip.mp4.
  if (!*read) {
    return fail(502, "cut download failed: yt-dlp não produziu o arquivo", "O yt-dlp não produziu o arquivo.");
  }
  std::string& clip = **read;
  if (clip.empty()) return fail(502, "cut download failed: arquivo vazio", "O arquivo do corte saiu vazio.");
  env.record(job_id, "completed", 100, "Corte pronto.");
  // `clip` is a reference into `read`, so returning it without the move would copy the entire MP4.
  return std::move(clip);
}

CutResult twitch_cut(const CutEnv& env, const std::string& job_id, const fs::path& tools, const Json& body,
                     const TwitchClipAccess& access) {
  env.record(job_id, "processing", 5, "Baixando o corte Twitch no Varnet…");
  // Takes the raw body, not the CutRequest that cut_download has already checked. On failure the
  // pipeline's own status and text become both the answer and the record's detail.
  auto clip = cut_twitch_window(env.settings, access.twitch, tools, body, TwitchWindowKind::video, access.caller);
  if (!clip) return failed_cut(env, job_id, clip.failure().status, clip.failure().text);
  env.record(job_id, "completed", 100, "Corte pronto.");
  return std::move(clip).value();
}

}  // namespace

CutResult cut_download(const CutEnv& env, const Json& body, const TwitchClipAccess& twitch_clip) {
  const CutRequest request = read_cut_request(body);
  if (auto refusal = window_refusal(request, env.settings)) return std::move(*refusal);

  const Settings& settings = env.settings;
  // Twitch has to be asked first: youtube_watch_url refuses a non-empty address of another site,
  // and would accept a short all-digit identifier sent with no address.
  const bool twitch = is_twitch_vod(settings, request.canonical_url, request.external_id);
  std::optional<std::string> source;
  if (!twitch) source = youtube_watch_url(settings, request.external_id, request.canonical_url);
  if (!twitch && !source) return Failure{"URL ou identidade do vídeo inválida.", 400};

  const auto tools = media_tools_dir(env.data_folder, settings.media_tools_folder);
  if (!tools) return Failure{tools.failure().text, 500};
  if (!cut_tools_present(*tools)) return Failure{"media tools unavailable", 503};

  if (twitch) return twitch_cut(env, request.cut_job_id, *tools, body, twitch_clip);
  return youtube_cut(env, request, *tools, *source);
}

}  // namespace varnet
