#pragma once
// The speech server on its fixed loopback port: a probe, and a start that
// reuses a server of the agent's own user already listening there.

#include "core/guarded.hpp"
#include "core/result.hpp"
#include "core/settings.hpp"
#include "native_engine/engine_layout.hpp"
#include "platform/process.hpp"

#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace varnet {

// What the native engine keeps for the life of the process: the server this
// agent started, handed off so that it outlives the agent.
struct EngineState {
  Guarded<std::optional<platform::ReleasedChild>> engine_process;
  std::mutex installing;  // a second installation waits for the first, then finds the engine in place
};

// "http://127.0.0.1:17843"
std::string engine_endpoint(const Settings& settings);

// Something accepts a connection on the engine's port within the probe limit.
bool probe_engine_port(const Settings& settings);

// The server's 16 arguments.
std::vector<std::string> engine_arguments(const Settings& settings, const NativeEngineLayout& layout);

// A server of this user answers on the port once this returns; else the text
// of why not. Audio is never posted to a listener of another user.
Result<void> ensure_engine_server(const Settings& settings, EngineState& state, const NativeEngineLayout& layout);

}  // namespace varnet
