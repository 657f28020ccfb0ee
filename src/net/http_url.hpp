#pragma once
// http and https URLs read the way a browser's URL parser reads them:
// lower-cased scheme and host, default port dropped, empty path as "/", dot
// segments resolved. Small and strict on purpose: the origin and update
// rules must not accept what a general URL library would normalise away.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace varnet {

struct HttpUrl {
  std::string scheme;  // "http" or "https"
  std::string username;
  std::string password;
  std::string host;                     // lower case; IPv6 in brackets, IPv4 dotted
  std::optional<std::uint16_t> port;    // absent when not given or the default
  std::string path;                     // begins with "/"; spaces and the like percent-encoded
  std::optional<std::string> query;     // text after "?", when there is one
  std::optional<std::string> fragment;  // text after "#", when there is one
};

// Absent when the text is not an absolute http or https URL.
std::optional<HttpUrl> parse_http_url(std::string_view raw);

// True when the text begins with a URL scheme ("name:"), so that a URL
// parser would read it as absolute.
bool has_url_scheme(std::string_view text);

std::string serialize(const HttpUrl& url);

}  // namespace varnet
