/*
 * Cuts a Kick VOD by resolving its playlist, letting FFmpeg re-encode the window through the
 * agent's own proxy, and reading the MP4 back from a private folder. One stderr pipe carries both
 * progress fields and errors, which the line handler sorts into records and a bounded error text.
 * A fetch watch opened before the run ties segment failures in the proxy to this cut, through the
 * token in FFmpeg's headers. A successful exit is therefore not enough: the watch and the file are
 * checked too before "completed" is recorded.
 */
#include "cut/kick_cut.hpp"

#include "kick/kick_playback.hpp"
#include "kick/kick_urls.hpp"
#include "platform/files.hpp"
#include "platform/private_folder.hpp"
#include "tools/media_tools.hpp"
#include "tools/tool_output.hpp"

namespace varnet {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kFailureLineChars = 300;
// Only the end of FFmpeg's error output is ever reported.
constexpr std::size_t kCollectedTailBytes = 65536;
// Shared by the records made during the run, so that only their percentage changes.
constexpr std::string_view kCutting = "Recortando com FFmpeg local…";
constexpr std::string_view kFfmpegFailed = "O FFmpeg não conseguiu gerar o corte da Kick.";

// The site's Origin and Referer let FFmpeg through the proxy's web-origin
// gate; the watch token lets the cut learn of segments the proxy failed.
std::string ffmpeg_headers(const Settings& settings, const std::string& watch_token) {
  const std::string site = "https://" + settings.site_apex_domain;
  // FFmpeg puts this text into its HTTP requests as it stands, so each header needs its own CRLF,
  // the last one included.
  return "Origin: " + site + "\r\nReferer: " + site + "/\r\nUser-Agent: " + settings.kick_user_agent + "\r\n" +
         settings.kick_watch_header + ": " + watch_token + "\r\n";
}

platform::ProcessSpec ffmpeg_command(const fs::path& tools, const std::string& headers, const CutRequest& request,
                                     const std::string& playlist, const fs::path& output) {
  platform::ProcessSpec spec;
  spec.program = ffmpeg_path(tools);
  // "-ss" before "-i" seeks in the input, and "-t" is a length, not an end time: a cut from 90 to
  // 120 passes 90 and 30. The "?" in the maps lets a VOD without video or without audio still give
  // a clip. "-progress pipe:2" sends the progress fields to stderr, and "+faststart" moves the
  // MP4's index to the front.
  spec.arguments = {"-hide_banner",
                    "-nostdin",
                    "-loglevel",
                    "error",
                    "-progress",
                    "pipe:2",
                    "-headers",
                    headers,
                    "-ss",
                    seconds_text(request.start_sec),
                    "-i",
                    playlist,
                    "-t",
                    seconds_text(request.end_sec - request.start_sec),
                    "-map",
                    "0:v:0?",
                    "-map",
                    "0:a:0?",
                    "-c:v",
                    "libx264",
                    "-preset",
                    "veryfast",
                    "-c:a",
                    "aac",
                    "-avoid_negative_ts",
                    "make_zero",
                    "-movflags",
                    "+faststart",
                    "-y",
                    output.string()};
  // The only piped stream, so `on_line` sees progress fields and error lines mixed together.
  spec.stderr_target = platform::ToPipe{};
  return spec;
}

}  // namespace

std::string local_kick_proxy_url(const Settings& settings, std::uint16_t api_port, std::string_view playback_url) {
  return kick_proxy_address(kick_proxy_prefix(settings, api_port), playback_url);
}

CutResult kick_cut_download(const CutEnv& env, KickState& kick, std::uint16_t api_port, const Json& body) {
  const Settings& settings = env.settings;
  const CutRequest request = read_cut_request(body);
  if (auto refusal = window_refusal(request, settings)) return std::move(*refusal);
  // The identifier is tested on its own as well, because it alone is what gets resolved below.
  if (!is_kick_vod(settings, request.canonical_url, request.external_id) || !is_kick_vod_id(request.external_id)) {
    return Failure{"URL do VOD da Kick inválida.", 400};
  }
  const auto tools = media_tools_dir(env.data_folder, settings.media_tools_folder);
  if (!tools) return Failure{tools.failure().text, 500};
  if (!cut_tools_present(*tools)) return Failure{"media tools unavailable", 503};

  const std::string& job_id = request.cut_job_id;
  const auto fail = [&](int status, std::string text, auto... detail) {
    return failed_cut(env, job_id, status, std::move(text), detail...);
  };
  // Refusals above this line leave no progress record; from here on each failure goes through
  // `fail` and is recorded.
  env.record(job_id, "processing", 5, "Resolvendo o VOD da Kick…");
  auto playback = resolve_kick_playback(KickEnv{settings, kick.learned_hosts}, request.external_id);
  if (!playback) {
    return fail(playback.failure().status, "não foi possível resolver o VOD da Kick: " + playback.failure().text);
  }
  // Made only once the playlist is known, so a VOD that cannot be resolved creates no folder.
  const auto work = platform::PrivateFolder::create(kCutWorkDirPrefix);
  if (!work) return fail(500, "não foi possível criar a pasta temporária do corte: " + work.failure().text);
  const fs::path output = work->path() / "clip.mp4";
  const std::string playlist = local_kick_proxy_url(settings, api_port, *playback);
  env.record(job_id, "processing", 12, kCutting);

  const double window = request.end_sec - request.start_sec;
  // Filled on the reader thread and read here only after run_cut_program has returned, so it needs
  // no lock.
  std::string collected;
  const auto on_line = [&](std::string_view line) {
    if (const auto percent = ffmpeg_cut_percent(line, window)) {
      env.record(job_id, "processing", *percent, kCutting);
    } else if (!is_ffmpeg_progress_field(line)) {
      // What is neither a percentage nor another progress field is taken as error text.
      collected.append(line).append("\n");
      // Drops the oldest bytes: at 65600 the first 64 go. That may split the first kept line,
      // which does no harm because only the last line is reported.
      if (collected.size() > kCollectedTailBytes) collected.erase(0, collected.size() - kCollectedTailBytes);
    }
  };
  // Must be open before the command is built, because its token goes into the headers, and must
  // live until failed() is read: its destructor erases the entry, and note_failure ignores tokens
  // it does not find.
  const auto watch = kick.fetch_watch.open();
  const auto ran = run_cut_program(
      settings, settings.kick_cut_poll_ms,
      ffmpeg_command(*tools, ffmpeg_headers(settings, watch.token()), request, playlist, output), on_line);
  if (!ran) return fail(500, ran.failure().answer("não foi possível iniciar o FFmpeg local: " + ran.failure().text));
  if (ran->end == platform::RunOutcome::End::wait_failed) {
    return fail(500, "falha ao aguardar o FFmpeg local: " + ran->wait_failure);
  }
  if (ran->end == platform::RunOutcome::End::agent_ending) return fail(503, std::string(platform::kAgentEndingText));
  if (ran->timed_out()) {
    return fail(504, "o corte da Kick excedeu o tempo limite.", "O corte da Kick excedeu o tempo limite.");
  }
  if (!ran->status.success()) {
    const std::string line = last_output_line(collected).value_or("FFmpeg terminou com erro");
    // URLs are redacted before the text is shortened, so that redact_urls sees them whole and not
    // cut off in the middle.
    return fail(502, "kick cut failed: " + first_characters(redact_urls(line), kFailureLineChars), kFfmpegFailed);
  }
  // FFmpeg skips a segment it cannot read and goes on; the clip would have a hole.
  if (watch.failed()) {
    // Also reached when the watch's map cannot be read: failed() then answers true, so a clip that
    // cannot be vouched for is refused.
    return fail(502, "kick cut failed: o proxy local não conseguiu ler todos os segmentos do VOD", kFfmpegFailed);
  }

  auto read = platform::read_whole_file(output);
  if (!read) return fail(500, "não foi possível ler o MP4 da Kick: " + read.failure().text);
  // No file at the path, although FFmpeg reported success; it is answered like a failed read, with
  // the system's wording for a missing file.
  if (!*read) return fail(500, "não foi possível ler o MP4 da Kick: No such file or directory");
  std::string& clip = **read;
  if (clip.empty()) return fail(502, "kick cut failed: arquivo vazio", "O arquivo do corte saiu vazio.");
  env.record(job_id, "completed", 100, "Corte pronto.");
  return std::move(clip);
}

}  // namespace varnet
