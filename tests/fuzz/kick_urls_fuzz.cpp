// Kick addresses on any text: the allow-list, learned delivery hosts, the
// proxy's query and the VOD rule. Two texts are split at the first NUL.

#include "core/text.hpp"
#include "kick/kick_urls.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const varnet::Settings settings;
  static const std::string prefix = varnet::kick_proxy_prefix(settings, settings.api_port);
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t split = input.find('\0');
  const std::string_view text = input.substr(0, split);
  const std::string_view other = split == std::string_view::npos ? std::string_view{} : input.substr(split + 1);

  varnet::LearnedHostSet learned(settings.kick_learned_hosts_max);
  const varnet::KickEnv env{settings, learned};
  const bool allowed = varnet::is_allowed_kick_url(settings, text);
  const std::string proxied = varnet::proxied_kick_url(env, text, prefix);
  // The proxy's own address carries a UTF-8 address back unchanged.
  if (varnet::is_valid_utf8(text) && varnet::kick_url_param(proxied.substr(prefix.size())) != std::string(text)) {
    std::abort();
  }
  static_cast<void>(allowed);
  static_cast<void>(varnet::is_reachable_kick_host(env, text));
  static_cast<void>(varnet::kick_url_param(text));
  static_cast<void>(varnet::single_query_value(text, other));
  static_cast<void>(varnet::is_kick_vod(settings, text, other));
  return 0;
}
