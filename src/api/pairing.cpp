#include "api/pairing.hpp"

#include "core/epoch_time.hpp"
#include "core/text.hpp"
#include "net/form_encoding.hpp"
#include "net/http_url.hpp"

#include <algorithm>
#include <tuple>

namespace varnet {

namespace {

struct LinkParts {
  std::string scheme;  // lower case
  std::string host;    // as written: the host of a custom scheme is opaque
  std::string query;
};

// Reads scheme://[user@]host[:port][/path][?query][#fragment] of a custom
// scheme, which a browser's parser leaves unnormalised.
std::optional<LinkParts> split_link(std::string_view text) {
  if (!has_url_scheme(text)) return std::nullopt;
  const auto colon = text.find(':');
  LinkParts parts;
  parts.scheme = ascii_lower(text.substr(0, colon));
  auto rest = text.substr(colon + 1);
  if (!rest.starts_with("//")) return std::nullopt;
  rest.remove_prefix(2);

  const auto authority_end = rest.find_first_of("/?#");
  auto authority = rest.substr(0, authority_end);
  rest = authority_end == std::string_view::npos ? std::string_view{} : rest.substr(authority_end);
  if (const auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  if (const auto port_colon = authority.find(':'); port_colon != std::string_view::npos) {
    const auto port = authority.substr(port_colon + 1);
    if (port.size() > 5 || !is_ascii_digits(port) || (!port.empty() && std::stoul(std::string(port)) > 65535)) {
      return std::nullopt;
    }
    authority = authority.substr(0, port_colon);
  }
  parts.host = std::string(authority);

  const auto fragment = rest.find('#');
  const auto before_fragment = rest.substr(0, fragment);
  if (const auto question = before_fragment.find('?'); question != std::string_view::npos) {
    parts.query = std::string(before_fragment.substr(question + 1));
  }
  return parts;
}

bool valid_token(std::string_view token) {
  return token.size() >= 32 && token.size() <= 128 &&
         std::all_of(token.begin(), token.end(), [](char c) { return is_ascii_alnum(c) || c == '-' || c == '_'; });
}

std::optional<HandshakeRecord> read_handshake(LocalState& state) {
  std::optional<HandshakeRecord> record;
  if (!state.pairing.with([&](std::optional<HandshakeRecord>& stored) { record = stored; })) return std::nullopt;
  return record;
}

// An http(s) origin without credentials, query text, fragment or path, with
// its trailing "/" removed; letter case and port stay as written.
std::optional<std::string> normalize_site_origin(std::string_view text) {
  const auto url = parse_http_url(text);
  if (!url || url->host.empty() || !url->username.empty() || !url->password.empty()) return std::nullopt;
  if ((url->query && !url->query->empty()) || url->fragment || url->path != "/") return std::nullopt;
  std::string normalized(text);
  while (normalized.ends_with('/')) normalized.pop_back();
  return normalized;
}

// The decoded value of the first "token" parameter of a query.
std::optional<std::string> query_token(std::string_view query) {
  for (auto& [name, value] : form_pairs(query)) {
    if (name == "token") return std::move(value);
  }
  return std::nullopt;
}

}  // namespace

std::optional<PairingLink> parse_pairing_link(const Settings& settings, std::string_view text) {
  const auto parts = split_link(text);
  if (!parts || parts->scheme != settings.deep_link_scheme || parts->host != "connect") return std::nullopt;
  std::optional<std::string> token;
  std::optional<std::string> origin;
  for (auto& [name, value] : form_pairs(parts->query)) {
    if (name == "token") token = std::move(value);
    else if (name == "origin") origin = std::move(value);
  }
  if (!token || !valid_token(*token) || !origin) return std::nullopt;
  auto site_origin = normalize_site_origin(*origin);
  if (!site_origin) return std::nullopt;
  return PairingLink{std::move(*token), std::move(*site_origin)};
}

bool accept_pairing_link(const PairingContext& context, std::string_view text) {
  auto link = parse_pairing_link(context.settings, text);
  if (!link) return false;
  // A broken record keeps the link from being stored; the window still comes forward.
  std::ignore = context.state.pairing.with([&](std::optional<HandshakeRecord>& record) {
    record = HandshakeRecord{std::move(link->token), std::move(link->site_origin), now_epoch_text()};
  });
  if (context.focus_main_window) context.focus_main_window();
  return true;
}

Answer handshake_status_answer(LocalState& state, std::string_view query, const RequestOrigin& origin) {
  const auto token = query_token(query);
  const auto record = read_handshake(state);
  if (token && record && *token == record->token) {
    return json_answer(
        200, Json{{"connected", true}, {"receivedAt", record->received_at}, {"siteOrigin", record->site_origin}},
        origin);
  }
  return json_answer(200, Json{{"connected", false}}, origin);
}

Answer handshake_ingest_answer(const PairingContext& context, const Json& body, const RequestOrigin& origin) {
  const auto url = body.is_object() ? body.find("url") : body.end();
  if (url != body.end() && url->is_string() && accept_pairing_link(context, url->get_ref<const std::string&>())) {
    return json_answer(200, Json{{"connected", true}}, origin);
  }
  return json_answer(400, Json{{"connected", false}, {"error", "Handshake inválido."}}, origin);
}

}  // namespace varnet
