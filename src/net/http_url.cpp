#include "net/http_url.hpp"

#include "core/text.hpp"
#include "platform/ip_address.hpp"

#include <algorithm>
#include <charconv>
#include <vector>

namespace varnet {

namespace {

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
  const auto address = platform::canonical_ipv6(inside);
  if (!address) return std::nullopt;
  return "[" + *address + "]";
}

bool ends_in_number(std::string_view host) {
  if (!host.empty() && host.back() == '.') host.remove_suffix(1);
  const auto dot = host.rfind('.');
  const auto last = dot == std::string_view::npos ? host : host.substr(dot + 1);
  if (last.empty()) return false;
  if (is_ascii_digits(last)) return true;
  return last.size() >= 2 && last[0] == '0' && (last[1] == 'x' || last[1] == 'X');
}

// Hosts such as "127.1" or "0x7f.0.0.1" are IPv4 addresses to a browser.
std::optional<std::string> ipv4_host(const std::string& host) { return platform::canonical_ipv4(host); }

std::optional<std::string> parse_host(std::string_view text) {
  if (text.empty()) return std::nullopt;
  if (text.front() == '[') {
    if (text.back() != ']') return std::nullopt;
    return ipv6_host(text.substr(1, text.size() - 2));
  }
  constexpr std::string_view forbidden = " #%/:<>?@[\\]^|";
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x21 || byte > 0x7E || forbidden.find(c) != std::string_view::npos) return std::nullopt;
  }
  std::string host = ascii_lower(text);
  if (ends_in_number(host)) return ipv4_host(host);
  return host;
}

bool is_single_dot(std::string_view segment) { return segment == "." || ascii_iequals(segment, "%2e"); }

bool is_double_dot(std::string_view segment) {
  return segment == ".." || ascii_iequals(segment, ".%2e") || ascii_iequals(segment, "%2e.") ||
         ascii_iequals(segment, "%2e%2e");
}

// Resolves "." and ".." segments and percent-encodes what a browser would.
std::string normalized_path(std::string_view raw) {
  std::vector<std::string> segments;
  bool trailing_slash = true;
  std::size_t start = raw.empty() ? std::string_view::npos : 1;  // the path begins with its separator
  while (start != std::string_view::npos && start <= raw.size()) {
    const auto end = raw.find_first_of("/\\", start);
    const auto segment = raw.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    const bool last = end == std::string_view::npos;
    if (is_double_dot(segment)) {
      if (!segments.empty()) segments.pop_back();
      trailing_slash = true;
    } else if (is_single_dot(segment)) {
      trailing_slash = true;
    } else {
      segments.emplace_back(segment);
      trailing_slash = false;
    }
    if (last) break;
    start = end + 1;
  }
  constexpr std::string_view encode = " \"<>`{}";
  std::string out;
  for (const auto& segment : segments) {
    out.push_back('/');
    for (const char c : segment) {
      const auto byte = static_cast<unsigned char>(c);
      if (byte < 0x21 || byte > 0x7E || encode.find(c) != std::string_view::npos) {
        constexpr char hex[] = "0123456789ABCDEF";
        out += {'%', hex[byte >> 4], hex[byte & 0xF]};
      } else {
        out.push_back(c);
      }
    }
  }
  if (out.empty() || trailing_slash) out.push_back('/');
  return out;
}

}  // namespace

std::optional<HttpUrl> parse_http_url(std::string_view raw) {
  const std::string text = cleaned(raw);
  std::string_view rest = text;

  const auto colon = rest.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  HttpUrl url;
  url.scheme = ascii_lower(rest.substr(0, colon));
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
    if (error != std::errc{} || end != port_text.data() + port_text.size() || value > 65535) return std::nullopt;
    const unsigned default_port = url.scheme == "https" ? 443 : 80;
    if (value != default_port) url.port = static_cast<std::uint16_t>(value);
  }

  const auto fragment = rest.find('#');
  if (fragment != std::string_view::npos) url.fragment = std::string(rest.substr(fragment + 1));
  const auto before_fragment = rest.substr(0, fragment);
  const auto query = before_fragment.find('?');
  if (query != std::string_view::npos) url.query = std::string(before_fragment.substr(query + 1));
  url.path = normalized_path(before_fragment.substr(0, query));
  return url;
}

bool has_url_scheme(std::string_view text) {
  const auto colon = text.find(':');
  if (colon == 0 || colon == std::string_view::npos) return false;
  const auto scheme = text.substr(0, colon);
  return is_ascii_alpha(scheme.front()) && std::all_of(scheme.begin(), scheme.end(), [](char c) {
           return is_ascii_alnum(c) || c == '+' || c == '-' || c == '.';
         });
}

std::string serialize(const HttpUrl& url) {
  std::string out = url.scheme + "://";
  if (!url.username.empty() || !url.password.empty()) {
    out += url.username;
    if (!url.password.empty()) out += ":" + url.password;
    out += "@";
  }
  out += url.host;
  if (url.port) out += ":" + std::to_string(*url.port);
  out += url.path;
  if (url.query) out += "?" + *url.query;
  if (url.fragment) out += "#" + *url.fragment;
  return out;
}

}  // namespace varnet
