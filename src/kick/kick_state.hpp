#pragma once
// What the Kick routes keep for the life of the process.

#include "core/settings.hpp"
#include "kick/fetch_watch.hpp"
#include "kick/kick_urls.hpp"

namespace varnet {

struct KickState {
  explicit KickState(const Settings& settings) : learned_hosts(settings.kick_learned_hosts_max) {}
  LearnedHostSet learned_hosts;
  KickFetchWatch fetch_watch;
};

}  // namespace varnet
