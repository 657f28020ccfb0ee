/*
 * Sorts callers by their Origin header and checks the Host header. Packaged and development
 * origins are compared as exact text, while web origins are parsed and judged part by part. The
 * wider classes are built from the narrower ones, so a change to the web rule also reaches the
 * app-or-web and request checks.
 */
#include "api/origins.hpp"

#include "core/text.hpp"
#include "net/http_url.hpp"

#include <algorithm>
#include <array>

namespace varnet {

namespace {

// The names of this machine that a browser on it may use for the API.
constexpr std::array<std::string_view, 3> kLoopbackHosts = {"127.0.0.1", "localhost", "[::1]"};

bool is_loopback_host(std::string_view host) {
  return std::any_of(kLoopbackHosts.begin(), kLoopbackHosts.end(),
                     [&](std::string_view name) { return ascii_iequals(host, name); });
}

}  // namespace

// The settings' texts are copied, so the rules do not depend on the settings object afterwards.
OriginRules::OriginRules(const Settings& settings)
    : packaged_origins_(settings.packaged_origins),
      apex_host_(settings.site_apex_domain),
      app_host_("app." + settings.site_apex_domain) {}

bool OriginRules::is_packaged_origin(std::string_view origin) const {
  return std::any_of(packaged_origins_.begin(), packaged_origins_.end(),
                     [&](const std::string& packaged) { return packaged == origin; });
}

bool OriginRules::is_allowed_web_origin(const RequestOrigin& origin) const {
  if (!origin) return false;
  const auto url = parse_http_url(*origin);
  if (!url) return false;
  // Anything beyond scheme, host and port disqualifies the text as an origin.
  if (!url->username.empty() || !url->password.empty() || url->query || url->fragment) return false;
  if (url->path != "/") return false;
  if (url->scheme == "https") {
    return !url->port && (ascii_iequals(url->host, apex_host_) || ascii_iequals(url->host, app_host_));
  }
  return url->port && is_loopback_host(url->host);
}

bool OriginRules::is_app_or_web_origin(const RequestOrigin& origin) const {
  if (!origin) return false;
  return is_packaged_origin(*origin) || is_allowed_web_origin(origin);
}

bool OriginRules::is_local_ui_origin(const RequestOrigin& origin) const {
  if (!origin) return false;
  constexpr std::string_view dev_servers[] = {"http://localhost:1420", "http://127.0.0.1:1420", "http://[::1]:1420"};
  return is_packaged_origin(*origin) ||
         std::find(std::begin(dev_servers), std::end(dev_servers), *origin) != std::end(dev_servers);
}

// Only an absent header passes unchecked; an empty one is present and goes through the rules.
bool OriginRules::request_origin_allowed(const RequestOrigin& origin) const {
  return !origin || is_app_or_web_origin(origin);
}

bool host_header_allowed(const std::optional<std::string>& host, std::uint16_t api_port) {
  if (!host) return true;
  const std::string port = ":" + std::to_string(api_port);
  // With port 8080, "localhost:8080" loses ":8080" and leaves "localhost". The suffix test comes
  // first, so the subtraction cannot wrap around.
  return host->ends_with(port) && is_loopback_host(std::string_view(*host).substr(0, host->size() - port.size()));
}

}  // namespace varnet
