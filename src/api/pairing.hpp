#pragma once
// Pairing with the service through orlenta://connect links: the link's
// rules, the pairing record, and the two handshake routes.

#include "api/answers.hpp"
#include "core/local_state.hpp"

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace varnet {

struct PairingLink {
  std::string token;
  std::string site_origin;  // normalised
};

std::optional<PairingLink> parse_pairing_link(std::string_view text);

// An http(s) origin without credentials, query text, fragment or path, with
// its trailing "/" removed; letter case and port stay as written.
std::optional<std::string> normalize_site_origin(std::string_view text);

// The decoded value of the first "token" parameter of a query.
std::optional<std::string> query_token(std::string_view query);

// Stores the pairing and brings the window forward. False, with no effect,
// when the text is not a pairing link.
bool accept_pairing_link(const std::function<void()>& focus_main_window, LocalState& state, std::string_view text);

Answer handshake_status_answer(LocalState& state, std::string_view query, const RequestOrigin& origin);
Answer handshake_ingest_answer(const std::function<void()>& focus_main_window, LocalState& state, const Json& body,
                               const RequestOrigin& origin);

}  // namespace varnet
