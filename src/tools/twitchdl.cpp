/*
 * Installs one fixed version of TwitchDownloaderCLI by running a Python script in a child process
 * and trusting its result only after a check here. `install_twitchdl` takes the lock and keeps the
 * last error, `install_locked` returns early if a good copy exists and otherwise makes a work
 * folder, and `run_twitchdl_installer` fills, checks and publishes it. The same `twitchdl_ready`
 * judges both the installed folder and the new one before it is published. A marker file in the
 * work folder decides whether cleanup may delete it.
 */
#include "tools/twitchdl.hpp"

#include "core/text.hpp"
#include "platform/child_run.hpp"
#include "platform/files.hpp"
#include "platform/installer_scripts.hpp"
#include "platform/process.hpp"
#include "platform/script_runner.hpp"
#include "tools/media_tools.hpp"

#include <array>
#include <charconv>
#include <cstdint>
#include <tuple>

namespace varnet {

namespace fs = std::filesystem;

namespace {

using namespace std::chrono_literals;

// `largest` only reaches the script through `tool_files_text`; `smallest` is also enforced by
// `twitchdl_ready`.
struct ToolFile {
  std::string name;
  std::uint64_t smallest;
  std::uint64_t largest;
};

// The program first; the installer script gets this list, the receipt check reads it back.
std::array<ToolFile, 3> tool_files() {
  // Index 0 is used as the program by `twitchdl_exe_path` and by the executable check, and the
  // order is also that of the receipt's lines. The limits are 64 KiB to 256 MiB for the program
  // and 1 byte to 8 MiB for each text.
  return {ToolFile{platform::executable_name("TwitchDownloaderCLI"), 65536, 268435456},
          ToolFile{"COPYRIGHT.txt", 1, 8388608}, ToolFile{"THIRD-PARTY-LICENSES.txt", 1, 8388608}};
}

// "name|smallest|largest" a line, as the installer script reads OL_TD_FILES.
std::string tool_files_text() {
  std::string text;
  for (const auto& file : tool_files()) {
    text += file.name + "|" + std::to_string(file.smallest) + "|" + std::to_string(file.largest) + "\n";
  }
  return text;
}

std::string receipt_head() { return "TwitchDownloaderCLI/" + std::string(kTwitchdlVersion); }

platform::ProcessSpec installer_spec(const fs::path& python, const Settings& settings, const fs::path& work,
                                     const fs::path& error_log) {
  platform::ProcessSpec spec;
  spec.program = python;
  // `-I` runs Python isolated: PYTHON* variables and the user's site folder are ignored and the
  // working directory is not searched for modules. That matters because the child works inside the
  // folder it unpacks into.
  spec.arguments = {"-I", "-c", std::string(platform::kTwitchdlInstallerScript)};
  spec.environment = {{"OL_TD_STAGE", work.string()},
                      {"OL_TD_URL", settings.twitchdl_archive_url},
                      {"OL_TD_SHA256", settings.twitchdl_archive_sha256},
                      {"OL_TD_ARCHIVE", ""},
                      {"OL_TD_VERSION", std::string(kTwitchdlVersion)},
                      {"OL_TD_FILES", tool_files_text()}};
  spec.working_directory = work;
  // Errors go to a file so that they can be read after the child has ended; this must happen
  // before the work folder is removed.
  spec.stderr_target = platform::ToFile{error_log};
  return spec;
}

constexpr const char* kBusy = "A instalação Twitch está em andamento. Aguarde e tente novamente.";
constexpr const char* kMarkerText = "worker exit not confirmed";
constexpr auto kInstallerPoll = 25ms;
// Only the start of the installer's error output is reported.
constexpr std::size_t kErrorLogBytes = 8192;
constexpr std::uint64_t kReceiptMaxBytes = 1024;

}  // namespace

// The parent may be the tools folder or a work folder, which lets one check serve both. With the
// version in the name, a new version never takes an old folder for its own.
fs::path twitchdl_folder(const fs::path& tools) {
  return tools / ("twitchdownloader-" + std::string(kTwitchdlVersion));
}

fs::path twitchdl_exe_path(const fs::path& tools) { return twitchdl_folder(tools) / tool_files()[0].name; }

bool twitchdl_ready(const fs::path& tools, std::string_view expected_digest) {
  const fs::path folder = twitchdl_folder(tools);
  // Both levels are checked, so a link in place of either folder counts as not installed.
  if (!platform::is_plain_folder(tools) || !platform::is_plain_folder(folder)) return false;

  const fs::path receipt = folder / "ready.txt";
  const auto info = platform::entry_info(receipt);
  if (!info || info->kind != platform::FileInfo::Kind::regular || info->size > kReceiptMaxBytes) return false;
  const std::string text = platform::read_file_head(receipt, kReceiptMaxBytes);
  // A text shorter or longer than the size just looked up means the file changed or was not fully
  // read, and counts as not ready.
  if (text.size() != info->size || !is_valid_utf8(text)) return false;

  const auto lines = split_lines(text);
  const auto files = tool_files();
  // Five lines in all: the head, the archive digest, then one for each of the three files.
  if (lines.size() != 2 + files.size()) return false;
  if (lines[0].content != receipt_head() || lines[1].content != expected_digest) return false;
  for (std::size_t i = 0; i < files.size(); ++i) {
    const std::string_view line = lines[2 + i].content;
    const auto bar = line.find('|');
    if (bar == std::string_view::npos || line.substr(0, bar) != files[i].name) return false;
    const std::string_view size_text = line.substr(bar + 1);
    std::uint64_t size = 0;
    const auto [end, error] = std::from_chars(size_text.data(), size_text.data() + size_text.size(), size);
    // The number must fill the rest of the line: "70000x" stops early and is refused, as is a
    // minus sign.
    if (size_text.empty() || error != std::errc{} || end != size_text.data() + size_text.size()) return false;
    // The recorded size must reach the minimum and equal the file's real size. A program line
    // ending in "|100" fails at once, being under 65536; one ending in "|70000" passes only if the
    // file has exactly 70000 bytes.
    if (size < files[i].smallest || !platform::is_plain_file_of_size(folder / files[i].name, size)) return false;
  }
  return platform::has_executable_magic(folder / files[0].name);
}

void remove_install_temp(const fs::path& canonical_tools, const fs::path& work) {
  std::error_code error;
  // The marker stays behind when the installer's exit was not confirmed; deleting then would pull
  // files from under a process that may still write them.
  if (fs::exists(work / "installer-error.running", error)) return;
  if (!platform::is_plain_folder(work)) return;
  // The recursive delete goes ahead only for a direct child of the tools folder, compared after
  // links are resolved. `canonical_tools` must therefore be canonical already, or nothing is
  // removed.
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

Result<fs::path> TwitchdlInstaller::install_twitchdl(const fs::path& tools) {
  // The busy answer returns before `last_error_` is touched, so a rejected second caller does not
  // replace the kept error. A success below clears it.
  std::unique_lock lock(install_lock_, std::try_to_lock);
  if (!lock.owns_lock()) return Failure{kBusy};
  auto result = install_locked(tools);
  std::ignore = last_error_.with([&](std::optional<std::string>& error) {  // broken: the failure goes unkept
    if (result) {
      error.reset();
    } else {
      error = result.failure().text;
    }
  });
  return result;
}

Result<fs::path> TwitchdlInstaller::install_locked(const fs::path& tools) {
  // A good installation returns here without starting a process or creating a folder.
  if (twitchdl_ready(tools, settings_.twitchdl_archive_sha256)) return twitchdl_exe_path(tools);

  // The steps sit in a lambda so that every failure, whichever step it comes from, gets the one
  // wrapping below.
  const auto inner = [&]() -> Result<void> {
    std::error_code error;
    fs::create_directories(tools, error);
    if (error) return Failure{"Não foi possível criar a pasta media-tools."};
    // Checked before `canonical`, which would resolve a link and hide that there was one.
    if (!platform::is_plain_folder(tools)) return Failure{"A pasta media-tools não pode ser um link ou junction."};
    const fs::path canonical = fs::canonical(tools, error);
    if (error) return Failure{"Não foi possível validar a pasta media-tools."};
    const std::string suffix = platform::unique_suffix();
    const fs::path work = canonical / (".twitchdownloader-install-" + suffix);
    if (!platform::create_new_folder(work)) return Failure{"Não foi possível criar uma pasta temporária exclusiva."};
    auto installed = run_twitchdl_installer(canonical, work, suffix);
    // Runs after success too: by then the payload has been moved out, and only the installer's
    // leftovers remain. It keeps the folder if the marker is still there.
    remove_install_temp(canonical, work);
    return installed;
  }();

  if (!inner) {
    return Failure{"Não foi possível preparar TwitchDownloaderCLI " + std::string(kTwitchdlVersion) + ": " +
                   inner.failure().text +
                   " Reinicie o Varnet para tentar novamente; verifique rede, espaço em disco e permissões da pasta "
                   "media-tools."};
  }
  return twitchdl_exe_path(tools);
}

Result<void> TwitchdlInstaller::run_twitchdl_installer(const fs::path& canonical, const fs::path& work,
                                                       const std::string& suffix) {
  const fs::path target = twitchdl_folder(canonical);
  // `twitchdl_ready` has already refused whatever is here, so a folder is incomplete or has
  // another digest. It is moved aside, not deleted, and stays under that name if a later step
  // fails; the move frees the target name for the final rename.
  if (const auto existing = platform::entry_info(target)) {
    if (existing->kind != platform::FileInfo::Kind::folder) {
      return Failure{"O destino TwitchDownloader não é uma pasta regular. Remova o link/arquivo e tente novamente."};
    }
    std::error_code error;
    fs::rename(target, canonical / (".twitchdownloader-incomplete-" + suffix), error);
    if (error) {
      return Failure{
          "Não foi possível isolar a instalação incompleta; feche processos TwitchDownloader e tente novamente."};
    }
  }
  if (!platform::create_new_folder(work / "payload")) {
    return Failure{"Não foi possível preparar a extração Twitch."};
  }
  const fs::path error_log = work / "installer-error.txt";
  if (!platform::create_new_file(error_log, {})) {
    return Failure{"Não foi possível registrar o diagnóstico da instalação Twitch."};
  }
  // Must exist before the child starts, so that the work folder is protected for as long as the
  // child may run.
  const fs::path marker = work / "installer-error.running";
  if (!platform::create_new_file(marker, kMarkerText)) {
    return Failure{"Não foi possível proteger a pasta temporária do instalador."};
  }
  const auto drop_marker = [&] {
    std::error_code ignored;
    fs::remove(marker, ignored);
  };

  // Starts as the failure for a missing Python and is replaced only when one is found, so both
  // cases share the start-failure branch.
  Result<platform::RunOutcome, platform::StartFailure> ran = platform::StartFailure{"python3 not found"};
  if (const auto python = platform::python3_path()) {
    ran = platform::run_child(installer_spec(*python, settings_, work, error_log),
                              {.time_limit = std::chrono::milliseconds(settings_.twitchdl_install_time_limit_ms),
                               .poll_interval = kInstallerPoll,
                               .kill_confirm = std::chrono::milliseconds(settings_.twitchdl_kill_confirm_ms)});
  }
  if (!ran) {
    drop_marker();
    return Failure{ran.failure().answer("PowerShell indisponível; repare o Windows PowerShell e tente novamente.")};
  }
  if (ran->end == platform::RunOutcome::End::agent_ending) {
    drop_marker();
    return Failure{std::string(platform::kAgentEndingText)};
  }
  if (ran->timed_out() || ran->end == platform::RunOutcome::End::wait_failed) {
    const std::string reason = ran->timed_out() ? "Instalação Twitch excedeu o limite de tempo (" +
                                                      std::to_string(Settings::twitchdl_install_time_limit_s) +
                                                      " segundos no máximo)."
                                                : "Não foi possível acompanhar o instalador Twitch.";
    // The marker is left on purpose: `remove_install_temp` sees it and keeps the work folder for a
    // process that may still be alive.
    if (!ran->tree_gone) {
      return Failure{reason +
                     " A saída do processo não foi confirmada; a pasta temporária foi preservada. Reinicie o Varnet "
                     "antes de tentar novamente."};
    }
    drop_marker();
    return Failure{reason};
  }
  // The child has ended by now, so from here each return, good or bad, lets the work folder be
  // removed.
  drop_marker();
  if (!ran->status.success()) {
    // The log is cut at 8192 bytes, which can split a UTF-8 character; the lossy conversion keeps
    // the text valid.
    return Failure{"Instalador recusou o pacote: " +
                   std::string(trim_blank(utf8_lossy(platform::read_file_head(error_log, kErrorLogBytes))))};
  }

  std::error_code error;
  // The payload takes its final folder name inside the work folder, so `twitchdl_ready` can be
  // asked with `work` in the place of the tools folder. Nothing appears under the real target
  // until that check passes.
  const fs::path extracted = twitchdl_folder(work);
  fs::rename(work / "payload", extracted, error);
  if (error) return Failure{"Não foi possível concluir a pasta extraída."};
  if (!twitchdl_ready(work, settings_.twitchdl_archive_sha256)) {
    return Failure{"Pacote Twitch incompleto após extração verificada."};
  }
  // Never publish over a folder that appeared meanwhile.
  if (!platform::rename_without_replace(extracted, target)) {
    return Failure{"Não foi possível publicar a instalação Twitch; tente novamente."};
  }
  return {};
}

}  // namespace varnet
