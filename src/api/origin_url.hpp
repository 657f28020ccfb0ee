#pragma once
// The few parts of an http or https URL that the origin rules look at, read
// the way a browser's URL parser reads them (lower-cased scheme and host,
// default port dropped, empty path as "/"). Small and strict on purpose: a
// general URL library would accept or normalise more than these rules need.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace varnet {

struct OriginUrl {
  std::string scheme;  // "http" or "https"
  std::string username;
  std::string password;
  std::string host;  // lower case; IPv6 in brackets, IPv4 dotted
  std::optional<std::uint16_t> port;  // absent when not given or the default
  std::string path;
  bool has_query = false;
  bool has_fragment = false;
};

// Absent when the text is not an absolute http or https URL.
std::optional<OriginUrl> parse_origin_url(std::string_view text);

}  // namespace varnet
