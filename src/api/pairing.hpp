#pragma once
// Pairing with the service through connect links of the agent's own scheme
// (Settings::deep_link_scheme): the link's rules, the pairing record, and the
// two handshake routes.

#include "api/answers.hpp"
#include "core/local_state.hpp"
#include "core/settings.hpp"

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace varnet {

struct PairingLink {
  std::string token;
  std::string site_origin;  // normalised
};

std::optional<PairingLink> parse_pairing_link(const Settings& settings, std::string_view text);

// What accepting a pairing link reads and changes.
struct PairingContext {
  const Settings& settings;
  LocalState& state;  // holds the pairing record
  const std::function<void()>& focus_main_window;
};

// Stores the pairing and brings the window forward. False, with no effect,
// when the text is not a pairing link.
bool accept_pairing_link(const PairingContext& context, std::string_view text);

Answer handshake_status_answer(LocalState& state, std::string_view query, const RequestOrigin& origin);
Answer handshake_ingest_answer(const PairingContext& context, const Json& body, const RequestOrigin& origin);

}  // namespace varnet
