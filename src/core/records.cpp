/*
 * Writes queued commands and pairing records as JSON. One template fills both command forms, so
 * they carry the same members and differ only in key order.
 */
#include "core/records.hpp"

namespace varnet {

namespace {

template <class J>
J site_command_members(const SiteCommand& command) {
  J out = J::object();
  out["projectFingerprint"] = command.project_fingerprint;
  out["sessionId"] = command.session_id;
  // A command without an origin still carries the key, as null.
  out["siteOrigin"] = command.site_origin ? J(*command.site_origin) : J(nullptr);
  out["job"] = J(command.job);
  return out;
}

}  // namespace

OrderedJson direct_form(const SiteCommand& command) { return site_command_members<OrderedJson>(command); }

Json value_form(const SiteCommand& command) { return site_command_members<Json>(command); }

Json value_form(const HandshakeRecord& record) {
  return Json{{"token", record.token}, {"siteOrigin", record.site_origin}, {"received_at", record.received_at}};
}

}  // namespace varnet
