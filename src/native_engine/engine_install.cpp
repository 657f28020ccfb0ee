#include "native_engine/engine_install.hpp"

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
  for (const char* name : {"whisper-server-cuda", "whisper-server"}) {
    auto found = find_file_recursive(folder, platform::executable_name(name));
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

// The failure of one attempt, or nothing once the file is in place.
Result<void> download_attempt(const Settings& settings, const DownloadPin& pin, const fs::path& destination, int n) {
  const fs::path partial = destination.string() + "." + platform::unique_suffix() + ".part";
  auto done =
      platform::run_shell_script(platform::kDownloadScript, {{"OL_URL", pin.url}, {"OL_DEST", partial.string()}},
                                 std::chrono::seconds(settings.native_download_time_limit_s));
  const std::string attempt = " na tentativa " + std::to_string(n);
  if (done && !is_whole_file(partial, pin.min_bytes)) done = Failure{"download incompleto" + attempt};
  if (done && pin.bytes && !platform::is_plain_file_of_size(partial, *pin.bytes)) {
    done = Failure{"download com tamanho divergente" + attempt};
  }
  if (done && pin.sha256 && file_sha256(partial) != *pin.sha256) done = Failure{"SHA-256 divergente" + attempt};
  std::error_code error;
  if (done) {
    fs::rename(partial, destination, error);
    if (error) done = Failure{"não foi possível pôr o download no lugar: " + error.message()};
  }
  fs::remove(partial, error);
  return done;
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
  const fs::path model = folder / settings.native_model_file;
  if (is_whole_file(model, settings.native_model_min_bytes)) return {};
  return download_engine_file(settings,
                              {settings.native_model_url, settings.native_model_min_bytes, settings.native_model_bytes,
                               settings.native_model_sha256},
                              model);
}

}  // namespace

Result<void> download_engine_file(const Settings& settings, const DownloadPin& pin, const fs::path& destination) {
  if (!destination.has_parent_path()) return Failure{"destino do download nativo inválido"};
  std::error_code error;
  fs::create_directories(destination.parent_path(), error);
  if (error) return Failure{"não foi possível preparar o download nativo: " + error.message()};
  const int attempts = settings.native_download_attempts;
  std::string last;
  for (int n = 1; n <= attempts; ++n) {
    auto done = download_attempt(settings, pin, destination, n);
    if (done) return {};
    last = done.failure().text;
    if (n < attempts) std::this_thread::sleep_for(milliseconds(settings.native_retry_pause_ms * n));
  }
  return Failure{"não foi possível baixar o whisper.cpp após " + std::to_string(attempts) + " tentativas: " + last};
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
