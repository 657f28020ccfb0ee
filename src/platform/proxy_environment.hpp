#pragma once
// Loopback never goes through the user's proxy: the agent's API, its Kick
// proxy and the speech server listen there, and a proxy can neither reach
// them nor be trusted with what is sent to them. Outside hosts keep the
// proxy settings of the user's environment (http_proxy, https_proxy,
// all_proxy and no_proxy, in lower or upper case).

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace varnet::platform {

// An environment variable by name; absent when unset or empty.
using VariableLookup = std::function<std::optional<std::string>(std::string_view)>;

// This process's environment.
std::optional<std::string> process_variable(std::string_view name);

// The hosts that never use a proxy: what curl, FFmpeg, Python and .NET each
// match for loopback.
inline constexpr std::string_view kLoopbackNoProxy = "127.0.0.0/8,127.0.0.1,localhost,::1";

// The list libcurl would read (no_proxy, else NO_PROXY) with loopback added.
std::string loopback_no_proxy(const VariableLookup& lookup = process_variable);

// no_proxy and NO_PROXY for a child: each keeps its own list, or takes the
// other's when unset, and gains the loopback entries.
std::vector<std::pair<std::string, std::string>> loopback_no_proxy_variables(
    const VariableLookup& lookup = process_variable);

// The proxies of the environment as the web view takes them.
struct ProxyChoice {
  std::string all;                        // for every scheme without its own; empty: direct
  std::string http;                       // empty: `all`
  std::string https;                      // empty: `all`
  std::vector<std::string> ignore_hosts;  // the user's no_proxy entries and loopback
  bool any_proxy() const { return !all.empty() || !http.empty() || !https.empty(); }
};

// Absent when the environment names no proxy, so the system's own settings
// stand; a proxy without a scheme is taken as http://.
std::optional<ProxyChoice> environment_proxies(const VariableLookup& lookup = process_variable);

}  // namespace varnet::platform
