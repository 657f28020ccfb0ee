#include "native_engine/engine_install.hpp"

#include "platform/child_run.hpp"
#include "platform/files.hpp"
#include "platform/installer_scripts.hpp"
#include "platform/process.hpp"
#include "platform/script_runner.hpp"
#include "tools/file_digest.hpp"
#include "tools/media_tools.hpp"

#include <chrono>
#include <mutex>
#include <thread>

namespace varnet {

namespace fs = std::filesystem;

namespace {

using std::chrono::milliseconds;

// The stored child first, then whatever else runs from the folder: an
// earlier run's server, which this agent never stored.
void stop_servers_in(const Settings& settings, EngineState& state, const fs::path& folder) {
  static_cast<void>(state.engine_process.with([&](std::optional<platform::ReleasedChild>& child) {
    if (!child) return;
    child->kill_group();
    child->wait_ended(std::chrono::seconds(std::chrono::seconds(settings.native_stop_time_limit_s)));
    child.reset();
  }));
  static_cast<void>(platform::run_shell_script(platform::kStopProgramsUnderScript, {{"OL_ROOT", folder.string()}},
                                               std::chrono::seconds(settings.native_stop_time_limit_s)));
  std::this_thread::sleep_for(milliseconds(settings.native_stop_pause_ms));
}

bool is_complete_server_file(const Settings& settings, const fs::path& path) {
  return is_whole_file(path, settings.native_server_min_bytes) && platform::has_executable_magic(path);
}

std::optional<fs::path> installed_server(const Settings& settings, const fs::path& folder) {
  for (const auto& program : server_programs()) {
    auto found = find_file_recursive(folder, program.name);
    if (found && is_complete_server_file(settings, *found)) return found;
  }
  return std::nullopt;
}

// Checked in a staging folder beside the engine folder, where the locator
// never looks, then renamed into place.
Result<void> copy_shipped_server(const Settings& settings, const EngineRoots& roots, const fs::path& folder) {
  const std::string name = platform::executable_name("whisper-server");
  const fs::path source = engine_folder(settings, roots.resource_folder) / name;
  if (roots.resource_folder.empty() || !platform::file_info(source)) {
    return Failure{"o pacote whisper.cpp não contém " + name};
  }
  if (!is_complete_server_file(settings, source)) return Failure{"o pacote whisper.cpp trouxe um servidor incompleto"};

  const fs::path stage = roots.data_folder / ("." + settings.native_engine_folder + "-" + platform::unique_suffix());
  if (!platform::create_new_folder(stage)) return Failure{"não foi possível preparar a cópia do whisper.cpp"};
  const fs::path staged = stage / name;
  Result<void> copied = platform::copy_into_place(source, staged, platform::kProgramMode);
  if (copied && (!is_complete_server_file(settings, staged) || file_sha256(staged) != file_sha256(source))) {
    copied = Failure{"o pacote whisper.cpp trouxe um servidor incompleto"};
  }
  std::error_code error;
  if (copied) {
    fs::rename(staged, folder / name, error);
    if (error) copied = Failure{"não foi possível instalar " + name + ": " + error.message()};
  }
  fs::remove_all(stage, error);
  return copied;
}

DownloadPin model_pin(const Settings& settings) {
  return {settings.native_model_url, settings.native_model_min_bytes, settings.native_model_bytes,
          settings.native_model_sha256};
}

std::string attempt_text(const DownloadFailure& failure) {
  const std::string attempt = " na tentativa " + std::to_string(failure.attempt);
  switch (failure.kind) {
    case DownloadFailure::Kind::transfer: return failure.text;
    case DownloadFailure::Kind::too_small: return "download incompleto" + attempt;
    case DownloadFailure::Kind::wrong_size: return "download com tamanho divergente" + attempt;
    case DownloadFailure::Kind::wrong_digest: return "SHA-256 divergente" + attempt;
    case DownloadFailure::Kind::not_placed:
    case DownloadFailure::Kind::agent_ending: break;
  }
  return "não foi possível pôr o download no lugar: " + failure.text;
}

Result<void> install_locked(const Settings& settings, const EngineRoots& roots, EngineState& state) {
  if (roots.data_folder.empty()) {
    return Failure{"não foi possível localizar a pasta de dados do Varnet: pasta de dados desconhecida"};
  }
  const fs::path folder = engine_folder(settings, roots.data_folder);
  std::error_code error;
  fs::create_directories(folder, error);
  if (error) return Failure{"não foi possível criar a pasta do motor nativo: " + error.message()};

  stop_servers_in(settings, state, folder);
  if (!installed_server(settings, folder)) {
    if (auto copied = copy_shipped_server(settings, roots, folder); !copied) return copied;
  }
  // A model whole in size can still be corrupt (a power loss before its data reached the disk): the
  // locator takes it, the server cannot load it, so repair checks its digest too.
  const fs::path model = folder / settings.native_model_file;
  const DownloadPin pin = model_pin(settings);
  if (!pin_mismatch(pin, model)) return {};
  return download_engine_file(settings, pin, model);
}

}  // namespace

Result<void> download_engine_file(const Settings& settings, const DownloadPin& pin, const fs::path& destination) {
  if (!destination.has_parent_path()) return Failure{"destino do download nativo inválido"};
  std::error_code error;
  fs::create_directories(destination.parent_path(), error);
  if (error) return Failure{"não foi possível preparar o download nativo: " + error.message()};
  const int attempts = settings.native_download_attempts;
  auto downloaded =
      download_pinned_file(settings, pin, {attempts, milliseconds(settings.native_retry_pause_ms)}, destination);
  if (downloaded) return {};
  if (downloaded.failure().kind == DownloadFailure::Kind::agent_ending) {
    return Failure{std::string(platform::kAgentEndingText)};
  }
  return Failure{"não foi possível baixar o whisper.cpp após " + std::to_string(attempts) +
                 " tentativas: " + attempt_text(downloaded.failure())};
}

Result<void> install_native_engine(const Settings& settings, const EngineRoots& roots, EngineState& state) {
  const std::lock_guard serial(state.installing);
  return install_locked(settings, roots, state);
}

Result<NativeEngineStatus> run_native_install(const Settings& settings, const EngineRoots& roots, EngineState& state) {
  if (auto installed = install_native_engine(settings, roots, state); !installed) return installed.failure();
  const auto layout = locate_native_engine(settings, roots);
  if (!layout) return layout.failure();
  if (auto ensured = ensure_engine_server(settings, state, *layout); !ensured) return ensured.failure();
  return available_status(settings, *layout);
}

}  // namespace varnet
