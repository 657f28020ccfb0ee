#pragma once
// Installs or repairs the engine in the data folder's engine folder: stops a
// server running from it, copies the server that ships beside the program,
// downloads the pinned model (a kept one is checked against its pin), then
// starts the engine. Files count as installed only once checked and renamed
// into place.

#include "core/result.hpp"
#include "core/settings.hpp"
#include "native_engine/engine_layout.hpp"
#include "native_engine/engine_server.hpp"
#include "native_engine/engine_status.hpp"
#include "tools/pinned_download.hpp"

#include <filesystem>

namespace varnet {

// The pinned download with the engine's attempts and failure texts.
Result<void> download_engine_file(const Settings& settings, const DownloadPin& pin,
                                  const std::filesystem::path& destination);

Result<void> install_native_engine(const Settings& settings, const EngineRoots& roots, EngineState& state);

// The installation, then the engine located and started: its available status.
Result<NativeEngineStatus> run_native_install(const Settings& settings, const EngineRoots& roots, EngineState& state);

}  // namespace varnet
