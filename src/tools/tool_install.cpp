#include "tools/tool_install.hpp"

#include "platform/files.hpp"
#include "platform/installer_scripts.hpp"
#include "platform/script_runner.hpp"
#include "tools/file_digest.hpp"
#include "tools/media_tools.hpp"

#include <spdlog/spdlog.h>

#include <string>
#include <utility>
#include <vector>

namespace varnet {

namespace fs = std::filesystem;

namespace {

Result<void> download(const Settings& settings, const std::string& url, const fs::path& destination) {
  return platform::run_shell_script(platform::kDownloadScript, {{"OL_URL", url}, {"OL_DEST", destination.string()}},
                                    std::chrono::seconds(settings.tool_download_time_limit_s));
}

Result<void> digest_check(const fs::path& file, const std::string& expected, const std::string& what) {
  if (file_sha256(file) == expected) return {};
  return Failure{"SHA256 divergente: " + what + " recusado; nada foi instalado."};
}

Result<void> install_ytdlp(const Settings& settings, const fs::path& tools) {
  const fs::path partial = tools / (".yt-dlp-" + platform::unique_suffix() + ".part");
  auto installed = download(settings, settings.ytdlp_url, partial);
  if (installed) installed = digest_check(partial, settings.ytdlp_sha256, "yt-dlp");
  std::error_code error;
  if (installed) {
    fs::permissions(partial, platform::kProgramMode, error);
    if (!error) fs::rename(partial, ytdlp_path(tools), error);
    if (error) installed = Failure{"Não foi possível instalar yt-dlp: " + error.message() + "."};
  }
  if (!installed) fs::remove(partial, error);
  return installed;
}

Result<void> install_ffmpeg(const Settings& settings, const fs::path& tools) {
  const fs::path archive = tools / "ffmpeg-release.tar.xz";
  const fs::path unpacked = tools / "ffmpeg-extract";
  if (auto downloaded = download(settings, settings.ffmpeg_archive_url, archive); !downloaded) return downloaded;
  std::error_code ignored;
  if (auto checked = digest_check(archive, settings.ffmpeg_archive_sha256, "FFmpeg"); !checked) {
    fs::remove(archive, ignored);
    return checked;
  }
  if (auto unpacking = platform::run_shell_script(platform::kUnpackScript,
                                                  {{"OL_ARCHIVE", archive.string()}, {"OL_DEST", unpacked.string()}},
                                                  std::chrono::seconds(settings.tool_unpack_time_limit_s));
      !unpacking) {
    return unpacking;
  }
  auto installed = install_ffmpeg_binaries(tools, unpacked);
  fs::remove_all(unpacked, ignored);
  fs::remove(archive, ignored);
  return installed;
}

}  // namespace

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
  const auto twitchdl = state.twitchdl.install_twitchdl(tools);
  if (!twitchdl) spdlog::warn("[varnet] {}", twitchdl.failure().text);
  return tools;
}

}  // namespace varnet
