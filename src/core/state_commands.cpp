#include "core/state_commands.hpp"

#include "core/epoch_time.hpp"

#include <spdlog/spdlog.h>

#include <utility>

namespace varnet {

std::optional<CommandFailure> publish_job(LocalState& state, const std::string& job_id, Json body) {
  const bool stored = state.job_store.with([&](JobStore& store) { store.insert_or_assign(job_id, std::move(body)); });
  if (!stored) return CommandFailure{"Estado de jobs do Varnet indisponível."};
  return std::nullopt;
}

std::optional<std::vector<SiteCommand>> poll_command_queue(LocalState& state) {
  state.command_polls.with([](std::uint64_t& polls) { ++polls; });
  std::vector<SiteCommand> taken;
  if (!state.command_queue.with([&](CommandQueue& queue) { taken = std::exchange(queue, {}); })) return std::nullopt;
  return taken;
}

std::variant<std::vector<SiteCommand>, CommandFailure> take_commands(LocalState& state) {
  auto taken = poll_command_queue(state);
  if (!taken) return CommandFailure{"Fila do Varnet indisponível."};
  if (!taken->empty()) spdlog::info("[jobs] {} comando(s) entregue(s) à WebView", taken->size());
  return std::move(*taken);
}

std::optional<CommandFailure> webview_ready(LocalState& state) {
  const bool set = state.webview_ready_at.with([](std::optional<std::string>& stamp) { stamp = now_epoch_text(); });
  if (!set) return CommandFailure{"Estado do WebView indisponível."};
  return std::nullopt;
}

}  // namespace varnet
