#pragma once
// The records that LocalState keeps and their written forms.

#include "core/json_text.hpp"

#include <optional>
#include <string>

namespace varnet {

// One job envelope queued for the window's interface.
struct SiteCommand {
  std::string project_fingerprint;
  std::string session_id;
  std::optional<std::string> site_origin;
  Json job;
};

// Members in field order; the reply of the window's take command uses it.
OrderedJson direct_form(const SiteCommand& command);
// Members in sorted key order, as every value built at run time.
Json value_form(const SiteCommand& command);

// The last accepted pairing with the service.
struct HandshakeRecord {
  std::string token;
  std::string site_origin;
  std::string received_at;
};

Json value_form(const HandshakeRecord& record);

}  // namespace varnet
