#include "app/hand_off.hpp"

#include "api/pairing.hpp"
#include "core/json_text.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>

namespace varnet {

namespace {

class LoopbackConnection {
 public:
  // Connects to 127.0.0.1:port within the time-out, or stays unconnected.
  LoopbackConnection(std::uint16_t port, int timeout_ms) : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    if (fd_ < 0) return;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const int flags = ::fcntl(fd_, F_GETFL);
    ::fcntl(fd_, F_SETFL, flags | O_NONBLOCK);
    int result = ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    if (result != 0 && errno == EINPROGRESS) {
      pollfd waiting{fd_, POLLOUT, 0};
      int error = 0;
      socklen_t length = sizeof error;
      result = ::poll(&waiting, 1, timeout_ms) == 1 && ::getsockopt(fd_, SOL_SOCKET, SO_ERROR, &error, &length) == 0 &&
                       error == 0
                   ? 0
                   : -1;
    }
    if (result != 0) {
      ::close(fd_);
      fd_ = -1;
      return;
    }
    ::fcntl(fd_, F_SETFL, flags);
  }
  ~LoopbackConnection() {
    if (fd_ >= 0) ::close(fd_);
  }
  LoopbackConnection(const LoopbackConnection&) = delete;
  LoopbackConnection& operator=(const LoopbackConnection&) = delete;

  bool connected() const { return fd_ >= 0; }

  void set_timeout(int option, int timeout_ms) {
    timeval timeout{timeout_ms / 1000, (timeout_ms % 1000) * 1000};
    ::setsockopt(fd_, SOL_SOCKET, option, &timeout, sizeof timeout);
  }

  bool write_all(std::string_view bytes) {
    while (!bytes.empty()) {
      const auto sent = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (sent <= 0) return false;
      bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
    return true;
  }

  void read_once(std::size_t at_most) {
    char buffer[64];
    [[maybe_unused]] const auto ignored = ::recv(fd_, buffer, std::min(at_most, sizeof buffer), 0);
  }

 private:
  int fd_;
};

std::string host_line(const Settings& settings) {
  return "Host: 127.0.0.1:" + std::to_string(settings.api_port) + "\r\n";
}

}  // namespace

bool probe_local_api(const Settings& settings) {
  return LoopbackConnection(settings.api_port, settings.probe_timeout_ms).connected();
}

void forward_pairing_link(const Settings& settings, std::string_view link) {
  const std::string body = compact_json(Json{{"url", link}});
  LoopbackConnection connection(settings.api_port, settings.forward_connect_timeout_ms);
  if (!connection.connected()) return;
  connection.set_timeout(SO_SNDTIMEO, settings.forward_write_timeout_ms);
  connection.write_all("POST /v1/handshake/ingest HTTP/1.1\r\n" + host_line(settings) +
                       "Content-Type: application/json\r\n"
                       "Content-Length: " +
                       std::to_string(body.size()) +
                       "\r\n"
                       "Connection: close\r\n"
                       "\r\n" +
                       body);
}

void forward_focus(const Settings& settings) {
  LoopbackConnection connection(settings.api_port, settings.focus_connect_timeout_ms);
  if (!connection.connected()) return;
  connection.set_timeout(SO_RCVTIMEO, settings.focus_read_timeout_ms);
  if (connection.write_all("GET /v1/focus HTTP/1.1\r\n" + host_line(settings) + "Connection: close\r\n\r\n")) {
    connection.read_once(64);
  }
}

std::optional<std::string> find_link_argument(const Settings& settings, const std::vector<std::string>& arguments) {
  for (const auto& argument : arguments) {
    if (parse_pairing_link(settings, argument)) return argument;
  }
  return std::nullopt;
}

void hand_off_to_running_instance(const Settings& settings, const std::vector<std::string>& arguments) {
  if (const auto link = find_link_argument(settings, arguments)) forward_pairing_link(settings, *link);
  forward_focus(settings);
}

}  // namespace varnet
