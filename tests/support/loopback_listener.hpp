#pragma once
// A listening socket on a loopback port, open while it lives: a stand-in peer
// for the agent's connections, or a way to find a port nothing listens on.

#include "platform/unique_fd.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdint>
#include <stdexcept>
#include <string>

namespace varnet::testing {

class LoopbackListener {
 public:
  // Port 0: one the system picks.
  explicit LoopbackListener(std::uint16_t port = 0) : socket_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(socket_.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(socket_.get(), 8) != 0 ||
        ::getsockname(socket_.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      throw std::runtime_error("cannot listen on loopback port " + std::to_string(port));
    }
    port_ = ntohs(address.sin_port);
  }

  std::uint16_t port() const { return port_; }
  int socket() const { return socket_.get(); }

 private:
  platform::UniqueFd socket_;
  std::uint16_t port_ = 0;
};

// A port nothing listens on right now.
inline std::uint16_t free_loopback_port() { return LoopbackListener().port(); }

}  // namespace varnet::testing
