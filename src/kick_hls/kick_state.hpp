#pragma once
// What the Kick routes keep for the life of the process.

#include "app/settings.hpp"
#include "kick_hls/fetch_watch.hpp"
#include "kick_hls/kick_urls.hpp"

namespace varnet {

struct KickState {
  explicit KickState(const Settings& settings) : learned_hosts(settings.kick_learned_hosts_max) {}
  LearnedHostSet learned_hosts;
  KickFetchWatch fetch_watch;
};

}  // namespace varnet
