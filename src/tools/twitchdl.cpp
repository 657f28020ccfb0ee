#include "tools/twitchdl.hpp"

#include "core/json_text.hpp"
#include "platform/process.hpp"
#include "platform/script_runner.hpp"
#include "tools/media_tools.hpp"
#include "tools/twitchdl_script.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <charconv>
#include <cstdio>
#include <fstream>
#include <tuple>
#include <vector>

namespace varnet {

namespace {

struct ToolFile {
  std::string name;
  std::uint64_t smallest;
};

std::array<ToolFile, 3> tool_files() {
  return {ToolFile{platform::executable_name("TwitchDownloaderCLI"), 65536},
          ToolFile{"COPYRIGHT.txt", 1}, ToolFile{"THIRD-PARTY-LICENSES.txt", 1}};
}

constexpr const char* kBusy = "A instalação Twitch está em andamento. Aguarde e tente novamente.";
constexpr const char* kMarkerText = "worker exit not confirmed";

// A plain folder: not a link, read without following one.
bool is_plain_folder(const fs::path& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

std::vector<std::string> receipt_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    auto end = text.find('\n', start);
    std::string line = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (end != std::string::npos && line.ends_with('\r')) line.pop_back();
    lines.push_back(std::move(line));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return lines;
}

bool file_matches(const fs::path& file, std::uint64_t size) {
  struct stat info {};
  return ::lstat(file.c_str(), &info) == 0 && S_ISREG(info.st_mode) && static_cast<std::uint64_t>(info.st_size) == size;
}

bool create_new_file(const fs::path& path, std::string_view content) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  const bool written = content.empty() || ::write(fd, content.data(), content.size()) == static_cast<ssize_t>(content.size());
  return ::close(fd) == 0 && written;
}

std::string read_prefix(const fs::path& file, std::size_t limit) {
  std::ifstream in(file, std::ios::binary);
  std::string text(limit, '\0');
  in.read(text.data(), static_cast<std::streamsize>(limit));
  text.resize(static_cast<std::size_t>(in.gcount()));
  return text;
}


}  // namespace

fs::path twitchdl_folder(const fs::path& tools) { return tools / ("twitchdownloader-" + std::string(kTwitchdlVersion)); }

fs::path twitchdl_exe_path(const fs::path& tools) { return twitchdl_folder(tools) / tool_files()[0].name; }

bool twitchdl_ready(const fs::path& tools, std::string_view expected_digest) {
  const fs::path folder = twitchdl_folder(tools);
  if (!is_plain_folder(tools) || !is_plain_folder(folder)) return false;

  const fs::path receipt = folder / "ready.txt";
  struct stat info {};
  if (::lstat(receipt.c_str(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_size > 1024) return false;
  const std::string text = read_prefix(receipt, 1024);
  if (static_cast<off_t>(text.size()) != info.st_size || !is_valid_utf8(text)) return false;

  const auto lines = receipt_lines(text);
  const auto files = tool_files();
  if (lines.size() != 2 + files.size()) return false;
  if (lines[0] != "TwitchDownloaderCLI/" + std::string(kTwitchdlVersion) || lines[1] != expected_digest) return false;
  for (std::size_t i = 0; i < files.size(); ++i) {
    const std::string& line = lines[2 + i];
    const auto bar = line.find('|');
    if (bar == std::string::npos || line.substr(0, bar) != files[i].name) return false;
    const std::string_view size_text = std::string_view(line).substr(bar + 1);
    std::uint64_t size = 0;
    const auto [end, error] = std::from_chars(size_text.data(), size_text.data() + size_text.size(), size);
    if (size_text.empty() || error != std::errc{} || end != size_text.data() + size_text.size()) return false;
    if (size < files[i].smallest || !file_matches(folder / files[i].name, size)) return false;
  }
  return platform::has_executable_magic(folder / files[0].name);
}

void remove_install_temp(const fs::path& canonical_tools, const fs::path& work) {
  std::error_code error;
  if (fs::exists(work / "installer-error.running", error)) return;
  if (!is_plain_folder(work)) return;
  const fs::path canonical_work = fs::canonical(work, error);
  if (error || canonical_work.parent_path() != canonical_tools) return;
  fs::remove_all(work, error);
}

TwitchdlInstaller::TwitchdlInstaller(Settings settings) : settings_(std::move(settings)) {}

std::optional<std::string> TwitchdlInstaller::last_twitchdl_install_error() {
  std::optional<std::string> copy;
  std::ignore = last_error_.with([&](std::optional<std::string>& error) { copy = error; });  // broken: none to tell
  return copy;
}

std::variant<fs::path, std::string> TwitchdlInstaller::install_twitchdl(const fs::path& tools) {
  std::unique_lock lock(install_lock_, std::try_to_lock);
  if (!lock.owns_lock()) return std::string(kBusy);
  auto result = install_locked(tools);
  std::ignore = last_error_.with([&](std::optional<std::string>& error) {  // broken: the failure goes unkept
    if (const auto* failure = std::get_if<std::string>(&result)) {
      error = *failure;
    } else {
      error.reset();
    }
  });
  return result;
}

std::variant<fs::path, std::string> TwitchdlInstaller::install_locked(const fs::path& tools) {
  if (twitchdl_ready(tools, settings_.twitchdl_archive_sha256)) return twitchdl_exe_path(tools);

  const auto inner = [&]() -> std::optional<std::string> {
    std::error_code error;
    fs::create_directories(tools, error);
    if (error) return "Não foi possível criar a pasta media-tools.";
    if (!is_plain_folder(tools)) return "A pasta media-tools não pode ser um link ou junction.";
    const fs::path canonical = fs::canonical(tools, error);
    if (error) return "Não foi possível validar a pasta media-tools.";
    const std::string suffix = unique_suffix();
    const fs::path work = canonical / (".twitchdownloader-install-" + suffix);
    if (::mkdir(work.c_str(), 0700) != 0) return "Não foi possível criar uma pasta temporária exclusiva.";
    auto failure = run_twitchdl_installer(canonical, work, suffix);
    remove_install_temp(canonical, work);
    return failure;
  }();

  if (inner) {
    return "Não foi possível preparar TwitchDownloaderCLI " + std::string(kTwitchdlVersion) + ": " + *inner +
           " Reinicie o Varnet para tentar novamente; verifique rede, espaço em disco e permissões da pasta "
           "media-tools.";
  }
  return twitchdl_exe_path(tools);
}

std::optional<std::string> TwitchdlInstaller::run_twitchdl_installer(const fs::path& canonical, const fs::path& work,
                                                                     const std::string& suffix) {
  const fs::path target = twitchdl_folder(canonical);
  struct stat info {};
  if (::lstat(target.c_str(), &info) == 0) {
    if (!S_ISDIR(info.st_mode)) {
      return "O destino TwitchDownloader não é uma pasta regular. Remova o link/arquivo e tente novamente.";
    }
    std::error_code error;
    fs::rename(target, canonical / (".twitchdownloader-incomplete-" + suffix), error);
    if (error) {
      return "Não foi possível isolar a instalação incompleta; feche processos TwitchDownloader e tente novamente.";
    }
  }
  if (::mkdir((work / "payload").c_str(), 0700) != 0) return "Não foi possível preparar a extração Twitch.";
  const fs::path error_log = work / "installer-error.txt";
  if (!create_new_file(error_log, {})) return "Não foi possível registrar o diagnóstico da instalação Twitch.";
  const fs::path marker = work / "installer-error.running";
  if (!create_new_file(marker, kMarkerText)) return "Não foi possível proteger a pasta temporária do instalador.";
  const auto drop_marker = [&] {
    std::error_code ignored;
    fs::remove(marker, ignored);
  };

  const auto python = platform::python3_path();
  platform::ProcessSpec spec;
  spec.arguments = {"-I", "-c", std::string(kTwitchdlInstallerScript)};
  spec.environment = {{"OL_TD_STAGE", work.string()},
                      {"OL_TD_URL", settings_.twitchdl_archive_url},
                      {"OL_TD_SHA256", settings_.twitchdl_archive_sha256},
                      {"OL_TD_ARCHIVE", ""}};
  spec.working_directory = work;
  spec.stderr_target = platform::ToFile{error_log};
  if (python) spec.program = *python;
  auto started = python ? platform::Process::start(spec)
                        : std::variant<platform::Process, std::string>(std::string("python3 not found"));
  if (std::holds_alternative<std::string>(started)) {
    drop_marker();
    return "PowerShell indisponível; repare o Windows PowerShell e tente novamente.";
  }
  platform::Process& installer = std::get<platform::Process>(started);

  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(settings_.twitchdl_install_time_limit_ms);
  const auto status = installer.wait_until(deadline, std::chrono::milliseconds(25));
  if (!status) {
    const std::string reason = "Instalação Twitch excedeu o limite de tempo (150 segundos no máximo).";
    installer.kill_group();
    if (!installer.wait_group_gone(std::chrono::milliseconds(settings_.twitchdl_kill_confirm_ms))) {
      return reason +
             " A saída do processo não foi confirmada; a pasta temporária foi preservada. Reinicie o Varnet antes "
             "de tentar novamente.";
    }
    drop_marker();
    return reason;
  }
  drop_marker();
  if (!status->success()) {
    return "Instalador recusou o pacote: " + std::string(trim_blank(utf8_lossy(read_prefix(error_log, 8192))));
  }

  std::error_code error;
  const fs::path extracted = work / ("twitchdownloader-" + std::string(kTwitchdlVersion));
  fs::rename(work / "payload", extracted, error);
  if (error) return "Não foi possível concluir a pasta extraída.";
  if (!twitchdl_ready(work, settings_.twitchdl_archive_sha256)) return "Pacote Twitch incompleto após extração verificada.";
  // renameat2 with RENAME_NOREPLACE: never publish over a folder that appeared meanwhile.
  if (::renameat2(AT_FDCWD, extracted.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) != 0) {
    return "Não foi possível publicar a instalação Twitch; tente novamente.";
  }
  return std::nullopt;
}

}  // namespace varnet
