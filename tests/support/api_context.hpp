#pragma once
// The pieces of a local API as tests and benchmarks build them.

#include "api/router.hpp"

#include <filesystem>
#include <functional>
#include <memory>
#include <utility>

namespace varnet::testing {

inline ApiContext test_api_context(const Settings& settings, std::shared_ptr<LocalState> state,
                                   std::function<void()> focus_main_window = {},
                                   std::filesystem::path data_folder = {}) {
  return ApiContext{.settings = settings,
                    .origins = OriginRules(settings),
                    .state = std::move(state),
                    .focus_main_window = std::move(focus_main_window),
                    .kick = std::make_shared<KickState>(settings),
                    .twitch = std::make_shared<TwitchState>(settings),
                    .data_folder = data_folder,
                    .tools = std::make_shared<ToolsState>(settings),
                    .engine_roots = {data_folder, {}},
                    .engine = std::make_shared<EngineState>()};
}

}  // namespace varnet::testing
