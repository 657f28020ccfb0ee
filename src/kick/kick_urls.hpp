#pragma once
// Which Kick addresses the agent fetches: the allow-list, the delivery
// hosts learned from Kick's own answers, and the proxy's addresses.

#include "core/guarded.hpp"
#include "core/settings.hpp"
#include "net/fetch_url.hpp"

#include <cstddef>
#include <list>
#include <optional>
#include <string>
#include <string_view>

namespace varnet {

// Process-wide, up to its capacity: a new host beyond it pushes out the one
// least recently learned or looked up, so a long session keeps learning. A
// broken lock makes every insertion a no-op and every lookup a miss.
class LearnedHostSet {
 public:
  explicit LearnedHostSet(std::size_t capacity) : capacity_(capacity) {}
  void insert(const std::string& host);
  bool contains(const std::string& host);

 private:
  std::size_t capacity_;
  Guarded<std::list<std::string>> hosts_;  // most recently used first
};

// What every Kick fetch needs besides its own arguments.
struct KickEnv {
  const Settings& settings;
  LearnedHostSet& learned_hosts;
};

// https without credentials, fragment or a port other than 443, on a Kick
// host with a path of the form that host serves.
bool is_allowed_kick_url(const Settings& settings, std::string_view address);
bool is_allowed_kick_url(const Settings& settings, const FetchUrl& url);

// True for the fixed Kick hosts and for delivery hosts already learned.
bool is_reachable_kick_host(const KickEnv& env, std::string_view host);

// Remembers the address's host when it is a content-delivery host.
void learn_kick_host(const KickEnv& env, std::string_view address);
void learn_kick_host(const KickEnv& env, const FetchUrl& url);

// Learns the host, then: prefix + "?url=" + the form-encoded address.
std::string proxied_kick_url(const KickEnv& env, std::string_view address, std::string_view proxy_prefix);
std::string proxied_kick_url(const KickEnv& env, const FetchUrl& url, std::string_view proxy_prefix);

inline constexpr std::string_view kKickHlsPath = "/v1/kick/hls";
// "http://<api host>:<port>/v1/kick/hls": the proxy as the agent's own clients reach it.
std::string kick_proxy_prefix(const Settings& settings, std::uint16_t api_port);
// The proxy's address for one upstream address.
std::string kick_proxy_address(std::string_view proxy_prefix, std::string_view address);

// The one `url` query pair of a request target; absent when missing or repeated.
std::optional<std::string> kick_url_param(std::string_view target);

// The one pair named `key` of the target's query; absent when missing or repeated.
std::optional<std::string> single_query_value(std::string_view target, std::string_view key);

// https on the Kick site's host (or "www." in front) with a path segment
// equal to the id, letter case aside.
bool is_kick_vod(const Settings& settings, std::string_view canonical_url, std::string_view external_id);

}  // namespace varnet
