#include "tools/tool_install.hpp"

#include "platform/process.hpp"
#include "platform/script_runner.hpp"
#include "tools/file_digest.hpp"
#include "tools/media_tools.hpp"

#include <fcntl.h>
#include <spdlog/spdlog.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace varnet {

namespace {

// Inputs reach the scripts only through OL_* variables.
constexpr const char* kDownloadScript =
    "set -eu\n"
    "exec curl --fail --silent --show-error --location --proto =https --proto-redir =https "
    "--connect-timeout 30 --output \"$OL_DEST\" -- \"$OL_URL\"\n";
constexpr const char* kUnpackScript =
    "set -eu\n"
    "rm -rf -- \"$OL_DEST\"\n"
    "mkdir -p -- \"$OL_DEST\"\n"
    "exec tar -xJf \"$OL_ARCHIVE\" -C \"$OL_DEST\" --no-same-owner\n";

std::optional<std::string> run_sh(const char* script, std::vector<std::pair<std::string, std::string>> environment,
                                  int time_limit_s) {
  return platform::run_script(
      platform::ScriptRun{"/bin/sh", {}, script, std::move(environment), std::chrono::seconds(time_limit_s)});
}

std::optional<std::string> download(const Settings& settings, const std::string& url, const fs::path& destination) {
  return run_sh(kDownloadScript, {{"OL_URL", url}, {"OL_DEST", destination.string()}},
                settings.tool_download_time_limit_s);
}

std::optional<std::string> digest_refusal(const fs::path& file, const std::string& expected, const std::string& what) {
  if (file_sha256(file) == expected) return std::nullopt;
  return "SHA256 divergente: " + what + " recusado; nada foi instalado.";
}

std::optional<std::string> install_ytdlp(const Settings& settings, const fs::path& tools) {
  const fs::path partial = tools / (".yt-dlp-" + unique_suffix() + ".part");
  auto failure = download(settings, settings.ytdlp_url, partial);
  if (!failure) failure = digest_refusal(partial, settings.ytdlp_sha256, "yt-dlp");
  std::error_code error;
  if (!failure) {
    fs::permissions(partial, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                 fs::perms::others_read | fs::perms::others_exec, error);
    if (!error) fs::rename(partial, ytdlp_path(tools), error);
    if (error) failure = "Não foi possível instalar yt-dlp: " + error.message() + ".";
  }
  if (failure) fs::remove(partial, error);
  return failure;
}

std::optional<std::string> install_ffmpeg(const Settings& settings, const fs::path& tools) {
  const fs::path archive = tools / "ffmpeg-release.tar.xz";
  const fs::path unpacked = tools / "ffmpeg-extract";
  if (auto failure = download(settings, settings.ffmpeg_archive_url, archive)) return failure;
  std::error_code ignored;
  if (auto refusal = digest_refusal(archive, settings.ffmpeg_archive_sha256, "FFmpeg")) {
    fs::remove(archive, ignored);
    return refusal;
  }
  if (auto failure = run_sh(kUnpackScript, {{"OL_ARCHIVE", archive.string()}, {"OL_DEST", unpacked.string()}},
                            settings.tool_unpack_time_limit_s)) {
    return failure;
  }
  auto failure = install_ffmpeg_binaries(tools, unpacked);
  fs::remove_all(unpacked, ignored);
  fs::remove(archive, ignored);
  return failure;
}

bool usable_candidate(const fs::path& file) {
  struct stat info {};
  return ::stat(file.c_str(), &info) == 0 && !S_ISDIR(info.st_mode) && info.st_size > 0;
}

// Copies under a new temporary name, flushes, then renames over the target.
std::optional<std::string> copy_into_place(const fs::path& source, const fs::path& target) {
  const fs::path partial = target.parent_path() / ("." + target.filename().string() + "-" + unique_suffix() + ".part");
  const auto fail = [&](int code) -> std::optional<std::string> {
    std::error_code ignored;
    fs::remove(partial, ignored);
    return "Não foi possível instalar " + target.filename().string() + ": " + std::strerror(code) +
           ". Feche processos que usam a ferramenta, verifique as permissões de media-tools e tente novamente.";
  };
  const int in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return fail(errno);
  const int out = ::open(partial.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0755);
  if (out < 0) {
    const int code = errno;
    ::close(in);
    return fail(code);
  }
  char buffer[65536];
  int code = 0;
  for (;;) {
    const auto got = ::read(in, buffer, sizeof buffer);
    if (got == 0) break;
    if (got < 0 || ::write(out, buffer, static_cast<std::size_t>(got)) != got) {
      code = errno ? errno : EIO;
      break;
    }
  }
  if (code == 0 && ::fsync(out) != 0) code = errno;
  ::close(in);
  if (::close(out) != 0 && code == 0) code = errno;
  if (code == 0 && ::rename(partial.c_str(), target.c_str()) != 0) code = errno;
  if (code != 0) return fail(code);
  return std::nullopt;
}

}  // namespace

std::optional<std::string> install_ffmpeg_binaries(const fs::path& tools, const fs::path& unpacked) {
  const struct {
    fs::path target;
    bool already_good;
  } binaries[] = {
      {ffmpeg_path(tools), is_tool_file(ffmpeg_path(tools))},
      {ffprobe_path(tools), usable_candidate(ffprobe_path(tools))},
  };
  for (const auto& binary : binaries) {
    if (binary.already_good) continue;
    const std::string name = binary.target.filename().string();
    const auto candidate = find_file_recursive(unpacked, name);
    if (!candidate || !usable_candidate(*candidate)) {
      return "O pacote não contém " + name + " válido. Tente instalar as ferramentas novamente.";
    }
    if (auto failure = copy_into_place(*candidate, binary.target)) return failure;
  }
  return std::nullopt;
}

std::variant<fs::path, std::string> install_cut_tools(const Settings& settings, const fs::path& data_folder,
                                                      ToolsState& state) {
  auto located = media_tools_dir(data_folder, settings.media_tools_folder);
  if (auto* failure = std::get_if<std::string>(&located)) return *failure;
  const fs::path tools = std::get<fs::path>(located);

  const std::lock_guard serial(state.installing);
  std::error_code error;
  fs::create_directories(tools, error);
  if (error) return "não foi possível criar a pasta das ferramentas de corte: " + error.message();

  if (!is_tool_file(ytdlp_path(tools))) {
    if (auto failure = install_ytdlp(settings, tools)) return *failure;
  }
  if (ffmpeg_tools_missing(tools)) {
    if (auto failure = install_ffmpeg(settings, tools)) return *failure;
  }
  const auto twitchdl = state.twitchdl.install_twitchdl(tools);
  if (const auto* failure = std::get_if<std::string>(&twitchdl)) spdlog::warn("[varnet] {}", *failure);
  return tools;
}

}  // namespace varnet
