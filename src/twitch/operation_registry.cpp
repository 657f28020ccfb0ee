#include "twitch/operation_registry.hpp"

#include "twitch/twitch_request.hpp"

#include <algorithm>
#include <optional>
#include <tuple>
#include <utility>

namespace varnet {

namespace {

Failure registry_unavailable() { return Failure{"Registro Twitch indisponível.", 500}; }
Failure registry_full() { return Failure{"Limite de operações Twitch atingido.", 429}; }

bool same_key(const TwitchOperation& entry, std::string_view origin, std::string_view request_id) {
  return entry.origin == origin && entry.request_id == request_id;
}

}  // namespace

TwitchOperationRegistry::TwitchOperationRegistry(std::size_t capacity, std::chrono::seconds marker_lifetime,
                                                 Clock clock)
    : capacity_(capacity), marker_lifetime_(marker_lifetime), clock_(std::move(clock)) {}

TwitchOperationRegistry::TwitchOperationRegistry(const Settings& settings)
    : TwitchOperationRegistry(settings.twitch_registry_capacity,
                              std::chrono::seconds(settings.twitch_marker_lifetime_s)) {}

std::vector<TwitchOperation> TwitchOperationRegistry::entries() {
  std::vector<TwitchOperation> copy;
  std::ignore = entries_.with([&](const std::vector<TwitchOperation>& entries) { copy = entries; });
  return copy;
}

std::chrono::steady_clock::time_point TwitchOperationRegistry::prune(std::vector<TwitchOperation>& entries) const {
  const auto now = clock_();
  std::erase_if(entries, [&](const TwitchOperation& entry) { return !entry.active && entry.deadline <= now; });
  return now;
}

TwitchOperationGuard::TwitchOperationGuard(TwitchOperationRegistry* registry, std::string origin,
                                           std::string request_id, CancelFlag cancel)
    : registry_(registry), origin_(std::move(origin)), request_id_(std::move(request_id)), cancel_(std::move(cancel)) {}

TwitchOperationGuard::TwitchOperationGuard(TwitchOperationGuard&& other) noexcept
    : registry_(std::exchange(other.registry_, nullptr)),
      origin_(std::move(other.origin_)),
      request_id_(std::move(other.request_id_)),
      cancel_(std::move(other.cancel_)) {}

TwitchOperationGuard::~TwitchOperationGuard() { release_twitch_operation(*this); }

Result<TwitchOperationGuard> register_twitch_operation(TwitchOperationRegistry& registry, const Json& body,
                                                       std::string_view origin) {
  CancelFlag flag = new_cancel_flag();
  if (!body.is_object() || !body.contains("requestId")) {
    return TwitchOperationGuard(nullptr, {}, {}, std::move(flag));
  }
  auto key = check_twitch_request(body, origin);
  if (!key) return key.failure();
  std::optional<Failure> refused;
  const bool locked = registry.entries_.with([&](std::vector<TwitchOperation>& entries) {
    const auto now = registry.prune(entries);
    const auto found = std::find_if(entries.begin(), entries.end(),
                                    [&](const auto& entry) { return same_key(entry, key->origin, key->request_id); });
    if (found != entries.end()) {
      refused = found->cancel->load() ? twitch_cancelled() : Failure{"requestId Twitch já está ativo.", 409};
    } else if (entries.size() >= registry.capacity_) {
      refused = registry_full();
    } else {
      entries.push_back({key->origin, key->request_id, now + registry.marker_lifetime_, true, flag});
    }
  });
  if (!locked) return registry_unavailable();
  if (refused) return *refused;
  return TwitchOperationGuard(&registry, std::move(key->origin), std::move(key->request_id), std::move(flag));
}

void release_twitch_operation(TwitchOperationGuard& guard) {
  TwitchOperationRegistry* registry = std::exchange(guard.registry_, nullptr);
  if (!registry) return;
  // A broken lock leaves the registry as it is.
  std::ignore = registry->entries_.with([&](std::vector<TwitchOperation>& entries) {
    const auto found = std::find_if(entries.begin(), entries.end(), [&](const auto& entry) {
      return same_key(entry, guard.origin_, guard.request_id_) && entry.cancel == guard.cancel_;
    });
    if (found == entries.end()) return;
    if (found->cancel->load()) {
      found->active = false;
      found->deadline = registry->clock_() + registry->marker_lifetime_;
    } else {
      entries.erase(found);
    }
  });
}

Result<void> cancel_twitch_operation(TwitchOperationRegistry& registry, std::string_view origin,
                                     std::string_view request_id) {
  bool full = false;
  const bool locked = registry.entries_.with([&](std::vector<TwitchOperation>& entries) {
    const auto now = registry.prune(entries);
    const auto deadline = now + registry.marker_lifetime_;
    const auto found = std::find_if(entries.begin(), entries.end(),
                                    [&](const auto& entry) { return same_key(entry, origin, request_id); });
    if (found != entries.end()) {
      found->cancel->store(true);
      found->deadline = deadline;
    } else if (entries.size() >= registry.capacity_) {
      full = true;
    } else {
      entries.push_back({std::string(origin), std::string(request_id), deadline, false, new_cancel_flag(true)});
    }
  });
  if (!locked) return registry_unavailable();
  if (full) return registry_full();
  return {};
}

}  // namespace varnet
