/*
 * Fills the media-tools folder one tool at a time, skipping what is already there. A file goes
 * from a pinned download either straight to its final name (yt-dlp) or through an archive that is
 * unpacked and picked over (FFmpeg). `install_media_tools` holds `state.installing` from before
 * the first check to the end, so the fixed archive and unpacking names are used by one install at
 * a time. The first failure of yt-dlp or FFmpeg ends the call.
 */
#include "tools/tool_install.hpp"

#include "platform/child_run.hpp"
#include "platform/files.hpp"
#include "platform/installer_scripts.hpp"
#include "platform/script_runner.hpp"
#include "tools/media_tools.hpp"
#include "tools/pinned_download.hpp"

#include <spdlog/spdlog.h>

#include <string>
#include <utility>
#include <vector>

namespace varnet {

namespace fs = std::filesystem;

namespace {

// The pinned download with the tools' attempts and failure texts.
Result<void> download(const Settings& settings, const DownloadPin& pin, const fs::path& destination,
                      const std::string& what) {
  // The pause grows with each failure: a setting of 500 ms waits 500 ms after the first failed
  // attempt and 1000 ms after the second.
  const auto downloaded = download_pinned_file(
      settings, pin, {settings.tool_download_attempts, std::chrono::milliseconds(settings.tool_retry_pause_ms)},
      destination);
  if (downloaded) return {};
  const DownloadFailure& failure = downloaded.failure();
  switch (failure.kind) {
    case DownloadFailure::Kind::transfer: return Failure{failure.text};
    case DownloadFailure::Kind::agent_ending: return Failure{std::string(platform::kAgentEndingText)};
    case DownloadFailure::Kind::wrong_digest:
      return Failure{"SHA256 divergente: " + what + " recusado; nada foi instalado."};
    case DownloadFailure::Kind::not_placed:
      return Failure{"Não foi possível instalar " + what + ": " + failure.text + "."};
    // Both size mismatches leave the switch and share the incomplete-download text below it.
    case DownloadFailure::Kind::too_small:
    case DownloadFailure::Kind::wrong_size: break;
  }
  return Failure{"download incompleto: " + what};
}

Result<void> install_ytdlp(const Settings& settings, const fs::path& tools) {
  // With a minimum of 0 and no exact size, the digest carries the whole check. The file is the
  // program itself, so it gets the program mode at once; the FFmpeg archive keeps the default
  // mode.
  return download(settings, {settings.ytdlp_url, 0, std::nullopt, settings.ytdlp_sha256, platform::kProgramMode},
                  ytdlp_path(tools), "yt-dlp");
}

Result<void> install_ffmpeg(const Settings& settings, const fs::path& tools) {
  const fs::path archive = tools / "ffmpeg-release.tar.xz";
  const fs::path unpacked = tools / "ffmpeg-extract";
  if (auto downloaded = download(
          settings, {settings.ffmpeg_archive_url, 0, std::nullopt, settings.ffmpeg_archive_sha256}, archive, "FFmpeg");
      !downloaded) {
    return downloaded;
  }
  std::error_code ignored;
  // The paths go in as named values, not spliced into the script's text, so a space or quote in a
  // folder name needs no escaping there.
  if (auto unpacking = platform::run_shell_script(platform::kUnpackScript,
                                                  {{"OL_ARCHIVE", archive.string()}, {"OL_DEST", unpacked.string()}},
                                                  std::chrono::seconds(settings.tool_unpack_time_limit_s));
      !unpacking) {
    return unpacking;
  }
  // The result is held while the archive and the unpacked tree are removed, so both go whether or
  // not the copy worked. Removal errors are ignored and do not change the answer.
  auto installed = install_ffmpeg_binaries(tools, unpacked);
  fs::remove_all(unpacked, ignored);
  fs::remove(archive, ignored);
  return installed;
}

}  // namespace

// Both checks are made before the first copy, and a good binary is left untouched: with only
// ffprobe missing, ffmpeg is not replaced. If ffprobe fails after ffmpeg was copied, ffmpeg stays.
Result<void> install_ffmpeg_binaries(const fs::path& tools, const fs::path& unpacked) {
  const struct {
    fs::path target;
    bool already_good;
  } binaries[] = {
      {ffmpeg_path(tools), is_tool_file(ffmpeg_path(tools))},
      {ffprobe_path(tools), is_nonempty_tool_file(ffprobe_path(tools))},
  };
  for (const auto& binary : binaries) {
    if (binary.already_good) continue;
    const std::string name = binary.target.filename().string();
    const auto candidate = find_file_recursive(unpacked, name);
    if (!candidate || !is_nonempty_tool_file(*candidate)) {
      return Failure{"O pacote não contém " + name + " válido. Tente instalar as ferramentas novamente."};
    }
    if (auto copied = platform::copy_into_place(*candidate, binary.target, platform::kProgramMode); !copied) {
      return Failure{"Não foi possível instalar " + name + ": " + copied.failure().text +
                     ". Feche processos que usam a ferramenta, verifique as permissões de media-tools e tente "
                     "novamente."};
    }
  }
  return {};
}

Result<fs::path> install_media_tools(const Settings& settings, const fs::path& data_folder, ToolsState& state) {
  auto located = media_tools_dir(data_folder, settings.media_tools_folder);
  if (!located) return located;
  const fs::path tools = *located;

  // Must come before the presence checks: two installs at once would otherwise both see a tool
  // missing and write the same archive.
  const std::lock_guard serial(state.installing);
  std::error_code error;
  fs::create_directories(tools, error);
  if (error) return Failure{"não foi possível criar a pasta das ferramentas de corte: " + error.message()};

  if (!is_tool_file(ytdlp_path(tools))) {
    if (auto installed = install_ytdlp(settings, tools); !installed) return installed.failure();
  }
  if (ffmpeg_tools_missing(tools)) {
    if (auto installed = install_ffmpeg(settings, tools); !installed) return installed.failure();
  }
  // Called on every install, even when the other tools were present. It comes last and is only
  // logged on failure, so the folder is still returned.
  const auto twitchdl = state.twitchdl.install_twitchdl(tools);
  if (!twitchdl) spdlog::warn("[varnet] {}", twitchdl.failure().text);
  return tools;
}

}  // namespace varnet
