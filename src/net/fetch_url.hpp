#pragma once
// URLs read through libcurl's URL API, so that an address is judged exactly
// as the HTTP client will later fetch it.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace varnet {

struct FetchUrl {
  std::string text;                   // libcurl's serialisation: what the client fetches
  std::string scheme;                 // lower case
  std::string host;                   // as written; compare without regard to case
  std::optional<std::uint16_t> port;  // absent when not given or the default
  std::string path;                   // "/" at least
  bool has_credentials = false;       // a non-empty user name or password
  bool has_fragment = false;
};

// Absent when libcurl does not read the text as an absolute URL.
std::optional<FetchUrl> parse_fetch_url(std::string_view text);

// The reference resolved against the base address, as text; absent when
// either does not parse.
std::optional<std::string> resolve_relative_url(std::string_view base, std::string_view reference);

}  // namespace varnet
