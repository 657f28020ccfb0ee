#include "platform/sockets.hpp"

#include <fcntl.h>
#include <sys/socket.h>

#include <cerrno>
#include <csignal>

namespace varnet::platform {

void ignore_broken_pipes() { std::signal(SIGPIPE, SIG_IGN); }

void keep_from_children(NativeSocket socket) { ::fcntl(socket, F_SETFD, ::fcntl(socket, F_GETFD) | FD_CLOEXEC); }

Accepted accept_connection(NativeSocket listener) {
  const int connection = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
  if (connection >= 0) return {UniqueFd(connection)};
  return {UniqueFd(), errno == EINVAL || errno == EBADF};
}

bool peer_has_left(NativeSocket socket) {
  char byte = 0;
  const auto peeked = ::recv(socket, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
  return peeked == 0 || (peeked < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
}

void stop_accepting(NativeSocket listener) { ::shutdown(listener, SHUT_RDWR); }

}  // namespace varnet::platform
