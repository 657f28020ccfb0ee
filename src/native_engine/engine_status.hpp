#pragma once
// The engine's status as the window's commands answer it: unavailability is
// data, never a failure.

#include "core/json_text.hpp"
#include "core/settings.hpp"
#include "native_engine/engine_layout.hpp"
#include "native_engine/engine_server.hpp"

#include <optional>
#include <string>

namespace varnet {

struct NativeEngineStatus {
  bool available = false;
  std::optional<std::string> device;
  std::optional<std::string> endpoint;
  std::optional<std::string> reason;
  std::optional<std::string> code;
};

NativeEngineStatus available_status(const Settings& settings, const NativeEngineLayout& layout);
NativeEngineStatus unavailable_status(std::string reason);

// Members in the order: available, device, engine, endpoint, reason, code.
OrderedJson status_json(const NativeEngineStatus& status);

// Locates the engine and makes sure its server answers; may wait about 10 s.
NativeEngineStatus native_transcription_status(const Settings& settings, const EngineRoots& roots, EngineState& state);

}  // namespace varnet
