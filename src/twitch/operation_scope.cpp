#include "twitch/operation_scope.hpp"

#include "tools/media_tools.hpp"

namespace varnet {

Failure twitch_busy() { return Failure{"Outra operação Twitch está em andamento.", 429}; }

Result<void> twitch_tools_present(const std::filesystem::path& tools) {
  if (!cut_tools_present(tools)) return Failure{"media tools unavailable", 503};
  return {};
}

Result<TwitchOperationScope> open_twitch_operation(const Settings& settings, TwitchState& state, const Json& body,
                                                   std::string_view origin) {
  auto guard = register_twitch_operation(state.registry, body, origin);
  if (!guard) return guard.failure();
  auto busy = state.busy.try_take();
  if (!busy) return twitch_busy();
  auto work_dir = create_twitch_work_dir(settings);
  if (!work_dir) return work_dir.failure();
  work_dir->use_cancel_flag(guard->cancel_flag());
  return TwitchOperationScope(std::move(guard).value(), std::move(*busy), std::move(work_dir).value());
}

}  // namespace varnet
