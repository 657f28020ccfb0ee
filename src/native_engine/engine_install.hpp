#pragma once
// Installs or repairs the engine in the data folder's engine folder: stops a
// server running from it, copies the server that ships beside the program,
// downloads the pinned model, then starts the engine. Files count as
// installed only once checked and renamed into place.

#include "core/result.hpp"
#include "core/settings.hpp"
#include "native_engine/engine_layout.hpp"
#include "native_engine/engine_server.hpp"
#include "native_engine/engine_status.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace varnet {

// What a downloaded file must be before it is put in place.
struct DownloadPin {
  std::string url;
  std::uint64_t min_bytes = 0;
  std::optional<std::uint64_t> bytes;
  std::optional<std::string> sha256;
};

// Up to the settings' number of attempts, each into a partial file beside
// `destination` that is renamed over it only once it matches the pin.
Result<void> download_engine_file(const Settings& settings, const DownloadPin& pin,
                                  const std::filesystem::path& destination);

Result<void> install_native_engine(const Settings& settings, const EngineRoots& roots, EngineState& state);

// The installation, then the engine located and started: its available status.
Result<NativeEngineStatus> run_native_install(const Settings& settings, const EngineRoots& roots, EngineState& state);

}  // namespace varnet
