#pragma once
// GET /health: what the agent can do now, gathered anew for every report.

#include "api/answers.hpp"
#include "core/local_state.hpp"
#include "core/settings.hpp"
#include "native_engine/engine_layout.hpp"

#include <cstdint>
#include <filesystem>

namespace varnet {

// What the health report reads.
struct HealthRouteContext {
  const Settings& settings;
  LocalState& state;
  const std::filesystem::path& data_folder;  // where the media tools live
  const EngineRoots& engine_roots;
  std::uint16_t port;  // the API's bound port
};

Answer health_answer(const HealthRouteContext& context, const RequestOrigin& origin);

}  // namespace varnet
