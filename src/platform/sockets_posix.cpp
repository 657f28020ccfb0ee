#include "platform/sockets.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/uio.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <limits>
#include <vector>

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

PeerState peer_state(NativeSocket socket) {
  pollfd watched{socket, POLLIN | POLLRDHUP, 0};
  if (::poll(&watched, 1, 0) <= 0) return PeerState::present;
  // A reset, or both ways shut, gives POLLHUP; a FIN alone only POLLRDHUP.
  if (watched.revents & (POLLERR | POLLHUP | POLLNVAL)) return PeerState::left;
  return watched.revents & POLLRDHUP ? PeerState::sending_ended : PeerState::present;
}

void stop_accepting(NativeSocket listener) { ::shutdown(listener, SHUT_RDWR); }

namespace {

// Whether the connection became ready for `events` before the deadline.
bool wait_until(NativeSocket connection, short events, Deadline deadline) {
  for (;;) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd watched{connection, events, 0};
    const int waited = ::poll(&watched, 1, static_cast<int>(std::min<std::int64_t>(left.count(), 60 * 60 * 1000)));
    if (waited > 0) return true;
    if (waited < 0 && errno != EINTR) return true;  // the transfer itself reports the failure
  }
}

// One transfer without blocking, repeated while the connection is not ready.
template <class Transfer>
Transferred transfer(NativeSocket connection, short events, Deadline deadline, Transfer&& attempt) {
  for (;;) {
    const auto moved = attempt();
    if (moved > 0) return {static_cast<std::size_t>(moved)};
    if (moved == 0) return {0, TransferEnd::peer_closed};
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return {0, TransferEnd::failed};
    if (!wait_until(connection, events, deadline)) return {0, TransferEnd::deadline};
  }
}

}  // namespace

Transferred receive_some(NativeSocket connection, std::span<char> into, Deadline deadline) {
  if (into.empty()) return {};
  return transfer(connection, POLLIN, deadline,
                  [&] { return ::recv(connection, into.data(), into.size(), MSG_DONTWAIT); });
}

Transferred send_some(NativeSocket connection, std::span<const Piece> pieces, Deadline deadline) {
  std::vector<iovec> vectors;
  for (const auto& piece : pieces) {
    if (!piece.empty()) vectors.push_back({const_cast<char*>(piece.data()), piece.size()});
  }
  if (vectors.empty()) return {};
  msghdr message{};
  message.msg_iov = vectors.data();
  message.msg_iovlen = vectors.size();
  return transfer(connection, POLLOUT, deadline,
                  [&] { return ::sendmsg(connection, &message, MSG_DONTWAIT | MSG_NOSIGNAL); });
}

void stop_sending(NativeSocket connection) { ::shutdown(connection, SHUT_WR); }

void end_connection(NativeSocket connection) { ::shutdown(connection, SHUT_RDWR); }

void send_and_close(UniqueFd connection, std::string_view bytes) {
  static_cast<void>(::send(connection.get(), bytes.data(), bytes.size(), MSG_DONTWAIT | MSG_NOSIGNAL));
  stop_sending(connection.get());
  char dropped[4096];
  while (::recv(connection.get(), dropped, sizeof dropped, MSG_DONTWAIT) > 0) {
  }
}

void raise_descriptor_limit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == limit.rlim_max) return;
  limit.rlim_cur = limit.rlim_max;
  ::setrlimit(RLIMIT_NOFILE, &limit);
}

std::uint64_t descriptor_limit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) {
    return std::numeric_limits<std::uint64_t>::max();
  }
  return limit.rlim_cur;
}

}  // namespace varnet::platform
