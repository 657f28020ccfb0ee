/*
 * Speaks just enough HTTP to reach the running instance, writing each request by hand on a
 * loopback connection of its own. Connecting has a time limit, and so has the write of the link or
 * the read after the focus request. A failed connection or write is dropped silently, so the focus
 * request follows whether or not a link was found or delivered.
 */
#include "app/hand_off.hpp"

#include "api/pairing.hpp"
#include "core/json_text.hpp"
#include "platform/loopback.hpp"

#include <chrono>

namespace varnet {

namespace {

using std::chrono::milliseconds;

std::string host_line(const Settings& settings) {
  return "Host: 127.0.0.1:" + std::to_string(settings.api_port) + "\r\n";
}

}  // namespace

bool probe_local_api(const Settings& settings) {
  return platform::loopback_port_accepts(settings.api_port, milliseconds(settings.probe_timeout_ms));
}

void forward_pairing_link(const Settings& settings, std::string_view link) {
  const std::string body = compact_json(Json{{"url", link}});
  auto connection =
      platform::LoopbackConnection::open(settings.api_port, milliseconds(settings.forward_connect_timeout_ms));
  if (!connection) return;
  connection->limit_writes(milliseconds(settings.forward_write_timeout_ms));
  // Content-Length counts bytes, as body.size() does, so a link with multi-byte characters is
  // still framed correctly.
  connection->write_all("POST /v1/handshake/ingest HTTP/1.1\r\n" + host_line(settings) +
                        "Content-Type: application/json\r\n"
                        "Content-Length: " +
                        std::to_string(body.size()) +
                        "\r\n"
                        "Connection: close\r\n"
                        "\r\n" +
                        body);
}

void forward_focus(const Settings& settings) {
  auto connection =
      platform::LoopbackConnection::open(settings.api_port, milliseconds(settings.focus_connect_timeout_ms));
  if (!connection) return;
  connection->limit_reads(milliseconds(settings.focus_read_timeout_ms));
  // The answer is awaited only if the request went out whole.
  if (connection->write_all("GET /v1/focus HTTP/1.1\r\n" + host_line(settings) + "Connection: close\r\n\r\n")) {
    connection->read_some(64);
  }
}

std::optional<std::string> find_link_argument(const Settings& settings, const std::vector<std::string>& arguments) {
  for (const auto& argument : arguments) {
    // Parsing serves only as the test; the argument is returned as it was given.
    if (parse_pairing_link(settings, argument)) return argument;
  }
  return std::nullopt;
}

void hand_off_to_running_instance(const Settings& settings, const std::vector<std::string>& arguments) {
  if (const auto link = find_link_argument(settings, arguments)) forward_pairing_link(settings, *link);
  forward_focus(settings);
}

}  // namespace varnet
