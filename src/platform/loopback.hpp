#pragma once
// Short exchanges of the agent with a server of its own on 127.0.0.1: the
// running instance's local API, the speech engine.

#include "platform/unique_fd.hpp"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace varnet::platform {

// True when something accepts a connection on 127.0.0.1:port within `limit`.
bool loopback_port_accepts(std::uint16_t port, std::chrono::milliseconds limit);

// The user ids owning the listening TCP sockets that take connections to
// 127.0.0.1:port (bound there, to every IPv4 address, or to every IPv6
// address), from the kernel's socket tables; empty when there is none.
std::vector<unsigned> loopback_listener_owners(std::uint16_t port);
// The same, read from one table in the form of /proc/net/tcp or /proc/net/tcp6.
std::vector<unsigned> listener_owners_in_table(std::string_view table, std::uint16_t port);
// The user this process runs as.
unsigned current_user_id();

class LoopbackConnection {
 public:
  // Connected within `limit`, or absent.
  static std::optional<LoopbackConnection> open(std::uint16_t port, std::chrono::milliseconds limit);

  // Each later write, or read, gives up once it has waited `limit`.
  void limit_writes(std::chrono::milliseconds limit);
  void limit_reads(std::chrono::milliseconds limit);

  // False when the peer went away or a write gave up.
  bool write_all(std::string_view bytes);
  // What one read brings, at most `at_most` bytes; empty at the end or on failure.
  std::string read_some(std::size_t at_most);

 private:
  explicit LoopbackConnection(UniqueFd socket) : socket_(std::move(socket)) {}
  UniqueFd socket_;
};

}  // namespace varnet::platform
