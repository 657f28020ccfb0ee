/*
 * Carries out the window's commands on the shared state, one guarded field at a time. Changes run
 * in a callback given to the field's `with`, and a false return becomes a Failure, except for the
 * poll counter.
 */
#include "core/state_commands.hpp"

#include "core/epoch_time.hpp"

#include <spdlog/spdlog.h>

#include <tuple>
#include <utility>

namespace varnet {

Result<void> publish_job(LocalState& state, const std::string& job_id, std::string record) {
  // Built before the lock is taken; a reader still holding the replaced record keeps its text.
  auto shared = std::make_shared<const std::string>(std::move(record));
  const bool stored = state.job_store.with([&](JobStore& store) { store.insert_or_assign(job_id, std::move(shared)); });
  if (!stored) return Failure{"Estado de jobs do Varnet indisponível."};
  return {};
}

Result<std::vector<SiteCommand>> poll_command_queue(LocalState& state) {
  // A broken counter only loses the count; the queue is still taken.
  std::ignore = state.command_polls.with([](std::uint64_t& polls) { ++polls; });
  std::vector<SiteCommand> taken;
  // Taking and emptying happen under one lock, so a command queued meanwhile is neither lost nor
  // delivered twice.
  if (!state.command_queue.with([&](CommandQueue& queue) { taken = std::exchange(queue, {}); })) {
    return Failure{"Fila do Varnet indisponível."};
  }
  return taken;
}

Result<std::vector<SiteCommand>> take_commands(LocalState& state) {
  auto taken = poll_command_queue(state);
  if (taken && !taken->empty()) spdlog::info("[jobs] {} comando(s) entregue(s) à WebView", taken->size());
  return taken;
}

Result<void> webview_ready(LocalState& state) {
  const bool set = state.webview_ready_at.with([](std::optional<std::string>& stamp) { stamp = now_epoch_text(); });
  if (!set) return Failure{"Estado do WebView indisponível."};
  return {};
}

}  // namespace varnet
