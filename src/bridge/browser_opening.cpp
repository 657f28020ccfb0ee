#include "bridge/browser_opening.hpp"

#include "core/text.hpp"
#include "net/http_url.hpp"

namespace varnet {

std::optional<std::string> open_in_browser(const BrowserLaunch& launch, const std::string& url,
                                           std::string_view label) {
  if (auto error = launch(url)) return "Não foi possível abrir " + std::string(label) + " no navegador: " + *error;
  return std::nullopt;
}

std::optional<std::string> open_orlenta_site(const BrowserLaunch& launch, const Settings& settings) {
  return open_in_browser(launch, settings.site_page_url, "o site");
}

std::optional<std::string> open_varnet_update(const BrowserLaunch& launch, const Settings& settings,
                                              std::string_view text) {
  const auto url = parse_http_url(text);
  if (!url) {
    // A URL of another scheme is still a URL, just not one we open.
    const auto scheme = text.substr(0, text.find(':'));
    const bool other_scheme = has_url_scheme(text) && !ascii_iequals(scheme, "http") &&
                              !ascii_iequals(scheme, "https");
    return other_scheme ? "URL de atualização não autorizada." : "URL de atualização inválida.";
  }
  const std::string& prefix = settings.installer_path_prefix;
  const std::string& suffix = settings.installer_path_suffix;
  const bool allowed = url->scheme == "https" && url->host == settings.release_host && url->username.empty() &&
                       url->password.empty() && !url->query && !url->fragment &&
                       url->path.size() >= prefix.size() + 1 + suffix.size() && url->path.starts_with(prefix) &&
                       url->path.ends_with(suffix);
  if (!allowed) return "URL de atualização não autorizada.";
  // The checked URL as the parser wrote it, so the browser opens what was checked.
  return open_in_browser(launch, serialize(*url), "a atualização");
}

}  // namespace varnet
