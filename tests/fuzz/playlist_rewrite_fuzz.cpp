// Any text as a Kick playlist fetched from an allowed address, rewritten
// for the local proxy.

#include "kick/playlist_rewrite.hpp"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const varnet::Settings settings;
  static const std::string prefix = varnet::kick_proxy_prefix(settings, settings.api_port);
  varnet::LearnedHostSet learned(settings.kick_learned_hosts_max);
  const varnet::KickEnv env{settings, learned};
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  static_cast<void>(
      varnet::rewrite_kick_playlist(env, text, "https://stream.kick.com/ivs/v1/acct/vod/media/index.m3u8", prefix));
  return 0;
}
