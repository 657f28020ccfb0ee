/*
 * Splits an origin text into its URL parts in one pass from left to right: scheme, user
 * information, host, port, then path, query and fragment. Each step removes what it has read from
 * a view over the cleaned text, and the results are copied into the returned struct. A malformed
 * scheme, host or port makes the whole parse fail, while only the presence of a query or fragment
 * is kept.
 */
#include "api/origin_url.hpp"

#include <arpa/inet.h>

#include <algorithm>
#include <charconv>
#include <cctype>

namespace varnet {

namespace {

// ASCII only, so the result does not depend on the process locale.
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string lowered(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), lower);
  return out;
}

// Browsers strip leading and trailing C0 controls and spaces and drop tabs
// and line breaks anywhere before parsing.
std::string cleaned(std::string_view text) {
  while (!text.empty() && static_cast<unsigned char>(text.front()) <= 0x20) text.remove_prefix(1);
  while (!text.empty() && static_cast<unsigned char>(text.back()) <= 0x20) text.remove_suffix(1);
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    if (c != '\t' && c != '\n' && c != '\r') out.push_back(c);
  }
  return out;
}

std::optional<std::string> ipv6_host(std::string_view inside) {
  const std::string text(inside);
  // Parsing and printing again gives different spellings one form: "0:0:0:0:0:0:0:1" becomes
  // "[::1]".
  in6_addr address{};
  if (inet_pton(AF_INET6, text.c_str(), &address) != 1) return std::nullopt;
  char buffer[INET6_ADDRSTRLEN] = {};
  if (inet_ntop(AF_INET6, &address, buffer, sizeof buffer) == nullptr) return std::nullopt;
  return "[" + std::string(buffer) + "]";
}

// Decides by the last label whether the host must be an IPv4 address. "a.b.7" says yes and is then
// refused by ipv4_host, instead of passing as a name. One trailing dot is ignored here.
bool ends_in_number(std::string_view host) {
  if (!host.empty() && host.back() == '.') host.remove_suffix(1);
  const auto dot = host.rfind('.');
  const auto last = dot == std::string_view::npos ? host : host.substr(dot + 1);
  if (last.empty()) return false;
  if (std::all_of(last.begin(), last.end(), [](char c) { return c >= '0' && c <= '9'; })) return true;
  return last.size() >= 2 && last[0] == '0' && (last[1] == 'x' || last[1] == 'X');
}

// Hosts such as "127.1" or "0x7f.0.0.1" are IPv4 addresses to a browser.
std::optional<std::string> ipv4_host(const std::string& host) {
  in_addr address{};
  if (inet_aton(host.c_str(), &address) == 0) return std::nullopt;
  char buffer[INET_ADDRSTRLEN] = {};
  if (inet_ntop(AF_INET, &address, buffer, sizeof buffer) == nullptr) return std::nullopt;
  return std::string(buffer);
}

std::optional<std::string> parse_host(std::string_view text) {
  if (text.empty()) return std::nullopt;
  if (text.front() == '[') {
    if (text.back() != ']') return std::nullopt;
    return ipv6_host(text.substr(1, text.size() - 2));
  }
  // Percent signs and bytes outside printable ASCII are refused, not decoded, so an escaped or
  // non-ASCII host never matches a plain one.
  constexpr std::string_view forbidden = " #%/:<>?@[\\]^|";
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x21 || byte > 0x7E || forbidden.find(c) != std::string_view::npos) return std::nullopt;
  }
  std::string host = lowered(text);
  if (ends_in_number(host)) return ipv4_host(host);
  return host;
}

}  // namespace

std::optional<OriginUrl> parse_origin_url(std::string_view raw) {
  const std::string text = cleaned(raw);
  std::string_view rest = text;

  const auto colon = rest.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  OriginUrl url;
  url.scheme = lowered(rest.substr(0, colon));
  if (url.scheme != "http" && url.scheme != "https") return std::nullopt;
  rest.remove_prefix(colon + 1);
  while (!rest.empty() && (rest.front() == '/' || rest.front() == '\\')) rest.remove_prefix(1);

  const auto authority_end = rest.find_first_of("/\\?#");
  std::string_view authority = rest.substr(0, authority_end);
  rest = authority_end == std::string_view::npos ? std::string_view{} : rest.substr(authority_end);

  if (const auto at = authority.rfind('@'); at != std::string_view::npos) {
    const auto userinfo = authority.substr(0, at);
    const auto split = userinfo.find(':');
    url.username = std::string(userinfo.substr(0, split));
    if (split != std::string_view::npos) url.password = std::string(userinfo.substr(split + 1));
    authority.remove_prefix(at + 1);
  }

  if (authority.empty()) return std::nullopt;
  std::string_view host_text = authority;
  std::string_view port_text;
  // The search for the port starts after the bracket, since an IPv6 host has colons of its own. In
  // "[::1]:8080" the bracket is at 4 and the port colon at 5. With no closing bracket nothing is
  // split off, and parse_host refuses the text.
  const auto bracket = authority.front() == '[' ? authority.find(']') : 0;
  const auto port_colon = bracket == std::string_view::npos ? bracket : authority.find(':', bracket);
  if (port_colon != std::string_view::npos) {
    host_text = authority.substr(0, port_colon);
    port_text = authority.substr(port_colon + 1);
  }
  const auto host = parse_host(host_text);
  if (!host) return std::nullopt;
  url.host = *host;

  if (!port_text.empty()) {
    unsigned value = 0;
    const auto [end, error] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), value);
    // The whole text must be digits: "80a" stops early and is refused, as is 65536.
    if (error != std::errc{} || end != port_text.data() + port_text.size() || value > 65535) return std::nullopt;
    const unsigned default_port = url.scheme == "https" ? 443 : 80;
    if (value != default_port) url.port = static_cast<std::uint16_t>(value);
  }

  // The fragment is cut off first, so a "?" after "#" is not taken for a query: "/a#b?c" has only
  // a fragment.
  const auto fragment = rest.find('#');
  url.has_fragment = fragment != std::string_view::npos;
  const auto before_fragment = rest.substr(0, fragment);
  const auto query = before_fragment.find('?');
  url.has_query = query != std::string_view::npos;
  url.path = std::string(before_fragment.substr(0, query));
  std::replace(url.path.begin(), url.path.end(), '\\', '/');
  if (url.path.empty()) url.path = "/";
  return url;
}

}  // namespace varnet
