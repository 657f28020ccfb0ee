#include "platform/loopback.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <cerrno>

namespace varnet::platform {

namespace {

bool connect_within(int socket, std::uint16_t port, std::chrono::milliseconds limit) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const int flags = ::fcntl(socket, F_GETFL);
  ::fcntl(socket, F_SETFL, flags | O_NONBLOCK);
  int result = ::connect(socket, reinterpret_cast<sockaddr*>(&address), sizeof address);
  if (result != 0 && errno == EINPROGRESS) {
    pollfd waiting{socket, POLLOUT, 0};
    int error = 0;
    socklen_t length = sizeof error;
    result = ::poll(&waiting, 1, static_cast<int>(limit.count())) == 1 &&
                     ::getsockopt(socket, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0
                 ? 0
                 : -1;
  }
  if (result != 0) return false;
  ::fcntl(socket, F_SETFL, flags);
  return true;
}

void set_timeout(int socket, int option, std::chrono::milliseconds limit) {
  const auto ms = limit.count();
  timeval timeout{static_cast<time_t>(ms / 1000), static_cast<suseconds_t>((ms % 1000) * 1000)};
  ::setsockopt(socket, SOL_SOCKET, option, &timeout, sizeof timeout);
}

}  // namespace

bool loopback_port_accepts(std::uint16_t port, std::chrono::milliseconds limit) {
  return LoopbackConnection::open(port, limit).has_value();
}

std::optional<LoopbackConnection> LoopbackConnection::open(std::uint16_t port, std::chrono::milliseconds limit) {
  UniqueFd socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!socket || !connect_within(socket.get(), port, limit)) return std::nullopt;
  return LoopbackConnection(std::move(socket));
}

void LoopbackConnection::limit_writes(std::chrono::milliseconds limit) {
  set_timeout(socket_.get(), SO_SNDTIMEO, limit);
}

void LoopbackConnection::limit_reads(std::chrono::milliseconds limit) {
  set_timeout(socket_.get(), SO_RCVTIMEO, limit);
}

bool LoopbackConnection::write_all(std::string_view bytes) {
  while (!bytes.empty()) {
    const auto sent = ::send(socket_.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
  return true;
}

std::string LoopbackConnection::read_some(std::size_t at_most) {
  std::string bytes(at_most, '\0');
  const auto got = ::recv(socket_.get(), bytes.data(), bytes.size(), 0);
  bytes.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
  return bytes;
}

}  // namespace varnet::platform
