#pragma once
// Who may talk to the local API: the origin classes of the Origin header and
// the Host header check.

#include "core/settings.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace varnet {

// The Origin header as sent: absent, or a text that may be empty.
using RequestOrigin = std::optional<std::string>;

class OriginRules {
 public:
  explicit OriginRules(const Settings& settings);

  // https on the service's apex or "app." host, or http with an explicit
  // port on a loopback host; no credentials, query, fragment or path.
  bool is_allowed_web_origin(const RequestOrigin& origin) const;
  // A packaged-interface origin or a web origin.
  bool is_app_or_web_origin(const RequestOrigin& origin) const;
  // A packaged-interface origin or the interface's development server.
  bool is_local_ui_origin(const RequestOrigin& origin) const;
  // Absent passes; anything present must be an app-or-web origin.
  bool request_origin_allowed(const RequestOrigin& origin) const;

 private:
  bool is_packaged_origin(std::string_view origin) const;

  std::array<std::string, 3> packaged_origins_;
  std::string apex_host_;
  std::string app_host_;
};

// Refuses pages that reach the API through a foreign DNS name bound to
// loopback: a Host header must name a loopback host with the API's port.
bool host_header_allowed(const std::optional<std::string>& host, std::uint16_t api_port);

}  // namespace varnet
