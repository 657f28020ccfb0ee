#include "bridge/browser_opening.hpp"

#include "core/text.hpp"
#include "net/http_url.hpp"

#include <spdlog/spdlog.h>

namespace varnet {

namespace {

// The failure names what could not be opened, in the page's words.
Result<void> open_named(const OpenUrl& open_url, const std::string& url, std::string_view what) {
  auto opened = open_url(url);
  if (opened) return {};
  Failure failure{"Não foi possível abrir " + std::string(what) + " no navegador: " + opened.failure().text};
  spdlog::warn("[browser] {}", failure.text);
  return failure;
}

}  // namespace

Result<void> open_orlenta_site(const OpenUrl& open_url, const Settings& settings) {
  return open_named(open_url, settings.site_page_url, "o site");
}

Result<void> open_varnet_update(const OpenUrl& open_url, const Settings& settings, std::string_view text) {
  const auto url = parse_http_url(text);
  if (!url) {
    // A URL of another scheme is still a URL, just not one we open.
    const auto scheme = text.substr(0, text.find(':'));
    const bool other_scheme = has_url_scheme(text) && !ascii_iequals(scheme, "http") && !ascii_iequals(scheme, "https");
    return Failure{other_scheme ? "URL de atualização não autorizada." : "URL de atualização inválida."};
  }
  const std::string& prefix = settings.installer_path_prefix;
  const std::string& suffix = settings.installer_path_suffix;
  const bool allowed = url->scheme == "https" && url->host == settings.release_host && url->username.empty() &&
                       url->password.empty() && !url->query && !url->fragment &&
                       url->path.size() >= prefix.size() + 1 + suffix.size() && url->path.starts_with(prefix) &&
                       url->path.ends_with(suffix);
  if (!allowed) return Failure{"URL de atualização não autorizada."};
  // The checked URL as the parser wrote it, so the browser opens what was checked.
  return open_named(open_url, serialize(*url), "a atualização");
}

}  // namespace varnet
