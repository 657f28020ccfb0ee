// The origin classes and the Host header check on any text.

#include "api/origins.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const varnet::Settings settings;
  static const varnet::OriginRules rules(settings);
  const varnet::RequestOrigin origin = std::string(reinterpret_cast<const char*>(data), size);
  const bool web = rules.is_allowed_web_origin(origin);
  const bool app_or_web = rules.is_app_or_web_origin(origin);
  const bool local_ui = rules.is_local_ui_origin(origin);
  const bool allowed = rules.request_origin_allowed(origin);
  // The classes nest: a web origin is an app origin, and only those pass.
  if ((web && !app_or_web) || allowed != app_or_web) std::abort();
  static_cast<void>(local_ui);
  static_cast<void>(varnet::host_header_allowed(origin, settings.api_port));
  return 0;
}
